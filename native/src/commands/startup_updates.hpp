#pragma once
// The start-up commands: the first command of every window, the interface's own job record, and
// the user-data reset of the settings window.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::startup_updates {

// Starts the start-up's work on the blocking pool before any window asks for it; the first
// run_startup_updates_cmd then answers with its outcome. Once per application.
void begin_startup_updates(framework::AppHandle& app);

// {"completedJobIds": [...]}
nlohmann::json run_startup_updates_cmd(framework::AppHandle& app);
void record_completed_startup_updates_cmd(framework::AppHandle& app, const std::vector<std::string>& job_ids);
void reset_user_data_cmd(framework::AppHandle& app);

}  // namespace korvel::commands::startup_updates
