#pragma once
// The work environment commands: Layout catalog, Layout snapshots, atomic Layout commits, the dock
// arrangement and the app.db backup. All synchronous; all need the registered AppDatabaseState.
#include <string>

#include <nlohmann/json.hpp>

#include "app_store/app_database.hpp"
#include "app_store/work_environment.hpp"

namespace korvel::commands::work_environment {

app_store::WorkEnvironmentCatalog list_work_environment_catalog_cmd(app_store::AppDatabaseState& app_db);
nlohmann::json get_layout_snapshot_cmd(app_store::AppDatabaseState& app_db, const std::string& layout_id);
void commit_layout_cmd(app_store::AppDatabaseState& app_db, const app_store::LayoutCommit& commit);
nlohmann::json get_dock_arrangement_cmd(app_store::AppDatabaseState& app_db);
void set_dock_arrangement_cmd(app_store::AppDatabaseState& app_db, const std::string& snapshot_json);
std::string backup_app_database_cmd(app_store::AppDatabaseState& app_db);

}  // namespace korvel::commands::work_environment
