#pragma once
// Debug information for the settings window's Debug Info section, and two development aids.
//
// `get_debug_info_cmd` only reads: every database is opened read-only (never created), nothing is
// written or kept between calls. Answers are ordered JSON, keys in the order the section shows them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace korvel::framework {
class AppHandle;
}
namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::commands::debug {

using ordered_json = nlohmann::ordered_json;

// Invalid UTF-8 becomes U+FFFD.
std::string path_to_string(const std::filesystem::path& p);

struct TableStat {
    std::string name;
    std::optional<int64_t> row_count;
    std::optional<std::string> error;
};

struct DbInfo {
    std::string name;
    std::string path;
    bool exists = false;
    std::optional<uint64_t> size_bytes;
    std::vector<TableStat> tables;
    std::optional<std::string> error;
};

struct DirStat {
    std::string path;
    bool exists = false;
    uint64_t size_bytes = 0;
    uint64_t file_count = 0;
    std::optional<std::string> error;
};

// The view of one registered workspace that `inspect_workspace` reads.
struct WorkspaceView {
    std::string workspace_id;
    std::string root_path;
    std::string storage_root;
    std::string storage_mode;     // "local" or "portable"
    std::string registry_status;  // "active" or "missing"
    bool developer_hidden = false;
};

ordered_json to_json(const TableStat& t);
ordered_json to_json(const DbInfo& d);
ordered_json to_json(const DirStat& d);

ordered_json runtime_info(framework::AppHandle& app);
std::vector<DbInfo> app_dbs(framework::AppHandle& app);
ordered_json cache_info(framework::AppHandle& app);
DbInfo inspect_db(const std::string& label, const std::filesystem::path& path);
TableStat count_rows(sqlite3* db, const std::string& table);
DirStat dir_stat(const std::filesystem::path& path);
ordered_json inspect_workspace(const WorkspaceView& view);
// The schema.json "version" when the file is a JSON object whose "version" is an integer in 0..2^32-1.
std::optional<uint32_t> schema_version_of(const std::string& text);

// The whole snapshot (the work of get_debug_info_cmd, run on the caller's thread).
ordered_json gather_debug_info(framework::AppHandle& app, folder_store::FolderStoreState& store);

ordered_json get_debug_info_cmd(framework::AppHandle& app, folder_store::FolderStoreState& store);
void debug_emit_drives_changed_cmd(framework::AppHandle& app, const std::optional<std::string>& reason,
                                   const std::optional<std::string>& platform);
void debug_socket_reply_cmd(const std::string& id, const std::string& payload);

}  // namespace korvel::commands::debug
