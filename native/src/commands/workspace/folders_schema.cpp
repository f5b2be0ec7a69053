// A workspace's authored presentation: the schema (display, page settings, default view, saved views),
// the saved-view list and the page settings. The reads go to the folder store; every write runs in
// the workspace's writer frame (kind Schema), so a read-modify-write of the view list never
// interleaves with another write of the same workspace.
#include <map>

#include "commands/workspace/folders.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/db_schema.hpp"

namespace korvel::commands::workspace {

namespace db = services::workspace::db;
using folder_store::FolderStoreState;
using folder_store::workspace_access::WorkspaceChangeKind;
using types::SavedWorkspaceView;
using types::WorkspaceSchema;

namespace {

ordered_json views_json(const std::vector<SavedWorkspaceView>& views) {
    ordered_json out = ordered_json::array();
    for (const auto& v : views) out.push_back(types::to_ordered(v));
    return out;
}

// `edit(schema)` on the loaded schema inside the writer frame, then the save.
template <typename F>
void edit_schema(FolderStoreState& store, const std::string& path, F&& edit) {
    clone_workspace_access(store)->with_writer_for_path(path, WorkspaceChangeKind::Schema, [&] {
        WorkspaceSchema schema = db::get_schema_from_folder_store(store, path);
        edit(schema);
        db::save_schema_to_folder_store(store, path, schema);
    });
}

Error view_not_found(const std::string& id) { return Error::format("View with ID '{}' not found", excerpt(id)); }

}  // namespace

ordered_json get_workspace_schema_cmd(FolderStoreState& store, const std::string& path) {
    WorkspaceSchema schema = db::get_schema_from_folder_store(store, path);
    // The presentation holds no definitions: the list is the open snapshot's (slots first), so that
    // callers that read properties from the schema see the workspace's real ones.
    schema.properties = clone_workspace_access(store)->properties_for_path(path);
    return types::to_ordered(schema);
}

ordered_json get_saved_views_cmd(FolderStoreState& store, const std::string& path) {
    return views_json(db::get_schema_from_folder_store(store, path).saved_views);
}

void save_workspace_schema_cmd(FolderStoreState& store, const std::string& path, const WorkspaceSchema& schema) {
    clone_workspace_access(store)->with_writer_for_path(path, WorkspaceChangeKind::Schema,
                                                        [&] { db::save_schema_to_folder_store(store, path, schema); });
}

ordered_json save_workspace_view_cmd(FolderStoreState& store, const std::string& path, const SavedWorkspaceView& view) {
    edit_schema(store, path, [&](WorkspaceSchema& schema) {
        for (auto& stored : schema.saved_views) {
            if (stored.id == view.id) {
                stored = view;
                return;
            }
        }
        schema.saved_views.push_back(view);
    });
    return types::to_ordered(view);
}

void delete_workspace_view_cmd(FolderStoreState& store, const std::string& path, const std::string& view_id) {
    edit_schema(store, path, [&](WorkspaceSchema& schema) {
        const auto removed =
            std::erase_if(schema.saved_views, [&](const SavedWorkspaceView& v) { return v.id == view_id; });
        if (removed == 0) throw view_not_found(view_id);
    });
}

void reorder_saved_views_cmd(FolderStoreState& store, const std::string& path,
                             const std::vector<std::string>& view_ids) {
    edit_schema(store, path, [&](WorkspaceSchema& schema) {
        // Keyed by id; of two stored views with one id the later is kept.
        std::map<std::string, SavedWorkspaceView> by_id;
        for (auto& v : schema.saved_views) by_id.insert_or_assign(v.id, std::move(v));
        if (by_id.size() != view_ids.size()) throw Error("Reorder must include every saved view id");
        std::vector<SavedWorkspaceView> ordered;
        ordered.reserve(view_ids.size());
        for (const auto& id : view_ids) {
            auto it = by_id.find(id);
            if (it == by_id.end()) throw view_not_found(id);  // unknown, or named twice
            ordered.push_back(std::move(it->second));
            by_id.erase(it);
        }
        schema.saved_views = std::move(ordered);
    });
}

void update_workspace_page_config_cmd(FolderStoreState& store, const std::string& path,
                                      const types::WorkspacePageConfig& page) {
    clone_workspace_access(store)->with_writer_for_path(
        path, WorkspaceChangeKind::Schema, [&] { db::update_page_config_in_folder_store(store, path, page); });
}

}  // namespace korvel::commands::workspace
