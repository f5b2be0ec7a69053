#pragma once
// The work environment as the interface sees it: the Layout catalog with the active Layout, one
// Layout's snapshot, one atomic change of the catalog, the dock arrangement, and an online backup of
// the whole app.db. Each operation runs inside one AppDatabaseState::with call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_store/app_database.hpp"

namespace korvel::app_store {

// A catalog entry without its snapshot; every key is present, absent values as null.
struct LayoutIdentityRecord {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::optional<std::string> color_json;
    int64_t created_at_unix_ms = 0;
    int64_t updated_at_unix_ms = 0;
};
void to_json(nlohmann::json& j, const LayoutIdentityRecord& r);

struct WorkEnvironmentCatalog {
    std::optional<std::string> active_layout_id;
    std::vector<LayoutIdentityRecord> layouts;  // by creation time, then id
};
void to_json(nlohmann::json& j, const WorkEnvironmentCatalog& c);

// The last state of the Layout being left.
struct LayoutOutgoingCapture {
    std::string id;
    std::string snapshot_json;
    int64_t updated_at_unix_ms = 0;
    static LayoutOutgoingCapture decode_json(const nlohmann::json& v);
};

// One change of the work environment; absent parts are not part of the commit.
struct LayoutCommit {
    std::optional<LayoutOutgoingCapture> outgoing;
    std::optional<LayoutRecord> upsert;
    std::optional<std::string> delete_id;
    std::optional<std::string> active_layout_id;
    static LayoutCommit decode_json(const nlohmann::json& v);
};

WorkEnvironmentCatalog list_work_environment_catalog(AppDatabase& db);
std::optional<std::string> layout_snapshot(AppDatabase& db, const std::string& layout_id);
std::optional<std::string> dock_arrangement(AppDatabase& db);

// The largest dock arrangement text that is stored.
inline constexpr size_t kMaxDockArrangementBytes = 1024 * 1024;
// Stores the dock arrangement the interface sends: one JSON object that the shared reader reads back
// (nesting bounded), of at most kMaxDockArrangementBytes. Anything else fails with "Failed to save
// Dock Arrangement: {}" and the stored arrangement stays.
void save_dock_arrangement(AppDatabase& db, const std::string& snapshot_json);

// One transaction, always in the order outgoing, upsert, delete, active; all or nothing. The active
// Layout as stored before the commit cannot be deleted by it.
void commit_layout(AppDatabase& db, const LayoutCommit& commit);

// Copies `db` into `destination` (missing, or an empty file claimed for it) with SQLite's online
// backup, 5 pages per step and 25 ms between steps. On failure nothing is left at `destination`.
void backup_database_to(AppDatabase& db, const std::filesystem::path& destination);

// Backs up the registered app.db into the home tree's `state` folder as
// "app-layout-recovery-{ms}.db" (or "-{ms}-{n}.db" when taken) and returns its path as text.
std::string backup_app_database(AppDatabaseState& state);

}  // namespace korvel::app_store
