#include "commands/work_environment.hpp"

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"

namespace korvel::commands {

namespace work_environment {

using app_store::AppDatabase;
using app_store::AppDatabaseState;

app_store::WorkEnvironmentCatalog list_work_environment_catalog_cmd(AppDatabaseState& app_db) {
    return app_db.with([](AppDatabase& db) { return app_store::list_work_environment_catalog(db); });
}

nlohmann::json get_layout_snapshot_cmd(AppDatabaseState& app_db, const std::string& layout_id) {
    auto text = app_db.with([&](AppDatabase& db) { return app_store::layout_snapshot(db, layout_id); });
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

void commit_layout_cmd(AppDatabaseState& app_db, const app_store::LayoutCommit& commit) {
    app_db.with([&](AppDatabase& db) { app_store::commit_layout(db, commit); });
}

nlohmann::json get_dock_arrangement_cmd(AppDatabaseState& app_db) {
    auto text = app_db.with([](AppDatabase& db) { return app_store::dock_arrangement(db); });
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

void set_dock_arrangement_cmd(AppDatabaseState& app_db, const std::string& snapshot_json) {
    app_db.with([&](AppDatabase& db) { app_store::save_dock_arrangement(db, snapshot_json); });
}

std::string backup_app_database_cmd(AppDatabaseState& app_db) { return app_store::backup_app_database(app_db); }

}  // namespace work_environment

void register_work_environment_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using app_store::AppDatabaseState;
    namespace we = work_environment;
    t.sync("list_work_environment_catalog_cmd", &we::list_work_environment_catalog_cmd,
           state<AppDatabaseState>("appDb"));
    t.sync("get_layout_snapshot_cmd", &we::get_layout_snapshot_cmd, state<AppDatabaseState>("appDb"),
           arg<std::string>("layoutId"));
    t.sync("commit_layout_cmd", &we::commit_layout_cmd, state<AppDatabaseState>("appDb"),
           arg<app_store::LayoutCommit>("commit"));
    t.sync("get_dock_arrangement_cmd", &we::get_dock_arrangement_cmd, state<AppDatabaseState>("appDb"));
    t.sync("set_dock_arrangement_cmd", &we::set_dock_arrangement_cmd, state<AppDatabaseState>("appDb"),
           arg<std::string>("snapshotJson"));
    // A backup copies the whole app.db: on a lane of its own, off the command thread.
    t.sync_on_lane("app-database-backup", "backup_app_database_cmd", &we::backup_app_database_cmd,
                   state<AppDatabaseState>("appDb"));
}

}  // namespace korvel::commands
