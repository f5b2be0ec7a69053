// A workspace's member files: the full list of the open snapshot, the quick listing of what the
// folder holds, the members of one directory, making a file a member, and the backlinks of a file.
#include <optional>

#include "commands/workspace/folders.hpp"
#include "services/workspace/file_rows.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "services/workspace/relations.hpp"
#include "services/workspace/catalog.hpp"

namespace korvel::commands::workspace {

namespace ws = services::workspace;
using folder_store::FolderStoreState;
using services::workspace::WorkspaceDescriptor;

namespace {

template <typename Rows>
ordered_json rows_json(const Rows& rows) {
    ordered_json out = ordered_json::array();
    for (const auto& r : rows) out.push_back(types::to_ordered(r));
    return out;
}

}  // namespace

ordered_json get_workspace_files_cmd(FolderStoreState& store, const std::string& path) {
    return rows_json(clone_workspace_access(store)->files_for_path(path));
}

ordered_json get_workspace_files_brief_cmd(FolderStoreState& store, const std::string& path) {
    const auto briefs = clone_workspace_access(store)->with_workspace_read_for_path(
        path, [](SQLite::Database& db, const WorkspaceDescriptor& d) {
            return ws::catalog::get_workspace_files_brief_with_conn(db, d);
        });
    ordered_json out = ordered_json::array();
    for (const auto& b : briefs) out.push_back(ws::to_json(b));
    return out;
}

ordered_json get_workspace_files_for_dir_cmd(FolderStoreState& store, const std::string& workspace_path,
                                             const std::string& dir_path) {
    return rows_json(clone_workspace_access(store)->with_workspace_read_for_path(
        workspace_path, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            return ws::catalog::get_workspace_files_for_dir_with_conn(db, d, dir_path);
        }));
}

std::string add_file_to_workspace_cmd(FolderStoreState& store, const std::string& workspace_path,
                                      const std::string& file_path, const std::string& filename) {
    return folder_store::workspace_access::closures::add_file_to_workspace(*clone_workspace_access(store),
                                                                           workspace_path, file_path, filename);
}

ordered_json get_backlinks_cmd(FolderStoreState& store, const std::string& workspace_path,
                               const std::string& target_collection, const std::string& target_file_id) {
    auto access = clone_workspace_access(store);
    // A registered target workspace is matched by its id (edges made before it moved still match);
    // otherwise by the edges' stored root path.
    std::optional<std::string> target_workspace_id;
    try {
        target_workspace_id = access->descriptor_for_path(target_collection).workspace_id;
    } catch (const Error&) {}
    return rows_json(access->with_workspace_read_for_path(workspace_path, [&](SQLite::Database& db,
                                                                              const WorkspaceDescriptor& d) {
        return ws::relations::get_backlinks_with_conn(db, d, target_collection, target_workspace_id, target_file_id);
    }));
}

}  // namespace korvel::commands::workspace
