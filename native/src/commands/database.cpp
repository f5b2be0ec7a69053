#include "commands/database.hpp"

#include <chrono>

#include "commands/registry.hpp"
#include "folder_store/state.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/decode.hpp"
#include "utils/clock.hpp"

namespace korvel::commands {

namespace database {

using folder_store::FolderStoreState;
using json = nlohmann::json;

namespace {

uint64_t now_ms() { return static_cast<uint64_t>(utils::now_unix_ms()); }

bool has_id(const json& view, const std::string& id) {
    if (!view.is_object()) return false;
    auto it = view.find("id");
    return it != view.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

}  // namespace

json get_scope_saved_views_cmd(FolderStoreState& store, const std::string& scope_path) {
    auto text = store.ordinary_saved_views_json(scope_path);
    return text ? json(*text) : json(nullptr);
}

void set_scope_saved_views_cmd(FolderStoreState& store, const std::string& scope_path, const std::string& views_json) {
    const uint64_t now = now_ms();
    store.set_ordinary_saved_views_json(scope_path, views_json, now);
}

// The read, the change and the write happen in one hold of the store's lock, so two windows saving
// views of the same folder at once keep both.
void upsert_scope_saved_view_cmd(FolderStoreState& store, const std::string& scope_path, const std::string& view_json) {
    const uint64_t now = now_ms();
    store.update_ordinary_saved_views(scope_path, now, [&](json list, bool) {
        json view;
        try {
            view = decode::parse(view_json);
        } catch (const std::exception& e) {
            throw Error::format("Invalid view JSON: {}", e.what());
        }
        auto id = view.is_object() ? view.find("id") : view.end();
        if (!view.is_object() || id == view.end() || !id->is_string()) throw Error("View JSON must include id");
        const std::string view_id = id->get<std::string>();
        for (auto& existing : list)
            if (has_id(existing, view_id)) {
                existing = std::move(view);
                return list;
            }
        list.push_back(std::move(view));
        return list;
    });
}

void delete_scope_saved_view_cmd(FolderStoreState& store, const std::string& scope_path, const std::string& view_id) {
    const uint64_t now = now_ms();
    store.update_ordinary_saved_views(scope_path, now, [&](json list, bool stored) {
        if (!stored) throw Error::format("View with ID '{}' not found", excerpt(view_id));
        json kept = json::array();
        for (auto& v : list)
            if (!has_id(v, view_id)) kept.push_back(std::move(v));
        if (kept.size() == list.size()) throw Error::format("View with ID '{}' not found", excerpt(view_id));
        return kept;
    });
}

json get_directory_column_layout_cmd(FolderStoreState& store, const std::string& directory_path) {
    auto text = store.ordinary_column_layout_json(directory_path);
    return text ? json(*text) : json(nullptr);
}

void set_directory_column_layout_cmd(FolderStoreState& store, const std::string& directory_path,
                                     const std::string& column_config_json) {
    const uint64_t now = now_ms();
    store.set_ordinary_column_layout_json(directory_path, column_config_json, now);
}

}  // namespace database

// One lane for every read and write of these folder settings: they run one at a time in the order the
// page sent them, so a layout written after another is the one kept, and a read sees every earlier
// write. (On the task pool two writes sent a moment apart could reach the store in either order.)
constexpr const char* kFolderSettingsLane = "folder-settings";

void register_database_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using folder_store::FolderStoreState;
    namespace db = database;
    const auto store = state<FolderStoreState>("folderStore");
    t.sync_on_lane(kFolderSettingsLane, "get_scope_saved_views_cmd", &db::get_scope_saved_views_cmd, store,
                   path_text("scopePath"));
    t.sync_on_lane(kFolderSettingsLane, "set_scope_saved_views_cmd", &db::set_scope_saved_views_cmd, store,
                   path_text("scopePath"), arg<std::string>("viewsJson"));
    t.sync_on_lane(kFolderSettingsLane, "upsert_scope_saved_view_cmd", &db::upsert_scope_saved_view_cmd, store,
                   path_text("scopePath"), arg<std::string>("viewJson"));
    t.sync_on_lane(kFolderSettingsLane, "delete_scope_saved_view_cmd", &db::delete_scope_saved_view_cmd, store,
                   path_text("scopePath"), arg<std::string>("viewId"));
    t.sync_on_lane(kFolderSettingsLane, "get_directory_column_layout_cmd", &db::get_directory_column_layout_cmd, store,
                   path_text("directoryPath"));
    t.sync_on_lane(kFolderSettingsLane, "set_directory_column_layout_cmd", &db::set_directory_column_layout_cmd, store,
                   path_text("directoryPath"), arg<std::string>("columnConfigJson"));
}

}  // namespace korvel::commands
