#pragma once
// The start-up command's work: pending user-data reset, one-time jobs, the start-up log, the home
// tree and service activation, serialised process-wide so that two windows starting at once never
// run the jobs or open a store twice.
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::startup_updates {

// The folders a wipe of user data also deletes: exactly the application's cache directory.
std::vector<std::filesystem::path> cache_roots(framework::AppHandle& app);

// Brings the process from started to ready; returns every id recorded in the start-up log.
std::vector<std::string> run_startup_updates(framework::AppHandle& app);

// Records the interface's own job ids in the start-up log (the version stays).
void record_completed_startup_updates(framework::AppHandle& app, const std::vector<std::string>& job_ids);

// Records a user-data reset for the next start (see user_data_reset.hpp).
void reset_user_data(framework::AppHandle& app);

}  // namespace korvel::startup_updates
