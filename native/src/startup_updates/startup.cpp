#include "startup_updates/startup.hpp"

#include <mutex>

#include "framework/app_handle.hpp"
#include "paths/paths.hpp"
#include "startup_updates/activation.hpp"
#include "startup_updates/ensure.hpp"
#include "startup_updates/log.hpp"
#include "startup_updates/runner.hpp"
#include "startup_updates/user_data_reset.hpp"

namespace korvel::startup_updates {

namespace fs = std::filesystem;

namespace {

// One start-up (or reset, or log write) at a time in the whole process.
std::mutex& startup_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::vector<fs::path> cache_roots(framework::AppHandle&) { return {paths::cache_root()}; }

std::vector<std::string> run_startup_updates(framework::AppHandle& app) {
    std::lock_guard lock(startup_mutex());
    const fs::path home = paths::korvel_home();
    const std::vector<fs::path> roots = cache_roots(app);
    const fs::path log_path = log_file(app);
    const StartupLog log = load(log_path);
    const StartupUpdateContext context{home, roots};

    // A reset asked for in an earlier process, before anything here opens the tree; the fresh
    // tree is made at once, as the reset promises (and so that no job mistakes it for a foreign one).
    if (!activation_started(app) && carry_out_pending_user_data_reset(context))
        ensure_current_profile(home, roots.front());

    const std::vector<std::string> ran = run_pending(context, log.completed_job_ids);
    const StartupLog recorded = record_completed(log_path, ran, app.version());
    ensure_current_profile(home, roots.front());
    activate_ready_services(app);
    return recorded.completed_job_ids;
}

void record_completed_startup_updates(framework::AppHandle& app, const std::vector<std::string>& job_ids) {
    std::lock_guard lock(startup_mutex());
    record_completed(log_file(app), job_ids, std::nullopt);
}

void reset_user_data(framework::AppHandle& app) {
    std::lock_guard lock(startup_mutex());
    request_user_data_reset(paths::korvel_home(), cache_roots(app));
}

}  // namespace korvel::startup_updates
