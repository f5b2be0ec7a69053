#pragma once
// Moves the work environment that older interfaces kept in `state/session.json` ("layoutState",
// or the loose "layouts", "loadedLayoutId" and "session-main", and "layoutConfig") into app.db
// once, and rewrites session.json without those members.
//
// What cannot be moved (a layout store that is malformed or newer than this version, Layout
// entries that are skipped) is kept in a backup file next to session.json,
// "session-legacy-layouts-{ms}.json", before anything is dropped; the job then goes on, so a bad
// member never blocks the start for good.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_store/app_database.hpp"
#include "startup_updates/runner.hpp"

namespace korvel::startup_updates::jobs::work_environment_session {

class WorkEnvironmentSessionToAppDb final : public StartupUpdateJob {
public:
    std::string id() const override { return "work-environment-session-to-app-db"; }
    void run(const StartupUpdateContext& context) const override;
};

// The Layout records of a "layouts" array: entries that are not objects, lack a required member,
// or carry times app.db would refuse are skipped; of entries with the same id the first wins.
struct Salvaged {
    std::vector<app_store::LayoutRecord> records;
    bool all_taken = true;  // false when something of the value was not taken
};
Salvaged salvage(const nlohmann::json& value);
std::vector<app_store::LayoutRecord> salvage_layouts(const nlohmann::json& value);

// Trimmed, non-empty, unique names (compared in lower case): "Work", " work ", "Work" become
// "Work", "work 2", "Work 3"; an empty name becomes "Layout".
void normalize_layout_names(std::vector<app_store::LayoutRecord>& records);

// A Layout "Default" with a new id, created and updated now, holding `snapshot_json`.
app_store::LayoutRecord default_layout_from_snapshot(std::string snapshot_json);

// Compact JSON text (no white space, object members in byte order).
std::string value_to_string(const nlohmann::json& value);

// Writes `members` as session.json (two-space indent, members in byte order, final line feed)
// through a temporary sibling and one rename.
void write_session_object(const std::filesystem::path& path, const nlohmann::json& members);

}  // namespace korvel::startup_updates::jobs::work_environment_session
