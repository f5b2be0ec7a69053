#include "startup_updates/startup.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "framework/app_handle.hpp"
#include "paths/paths.hpp"
#include "startup_updates/activation.hpp"
#include "startup_updates/ensure.hpp"
#include "startup_updates/log.hpp"
#include "startup_updates/runner.hpp"
#include "startup_updates/user_data_reset.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"

namespace korvel::startup_updates {

namespace fs = std::filesystem;

namespace {

// One start-up (or reset, or log write) at a time in the whole process, and across processes: a
// second Korvel process on the same data waits on the lock of the application's data folder, so
// two first starts never run the jobs or make the stores at once.
std::mutex& startup_mutex() {
    static std::mutex m;
    return m;
}

struct StartupLock {
    std::lock_guard<std::mutex> in_process{startup_mutex()};
    std::optional<utils::files::FolderLock> across_processes;

    explicit StartupLock(const fs::path& log_path) {
        std::error_code ec;
        fs::create_directories(log_path.parent_path(), ec);
        try {
            across_processes.emplace(log_path.parent_path(), std::chrono::seconds(60), ".korvel-startup.lock");
        } catch (const std::exception& e) {
            throw Error::format("Failed to lock the start-up: {}", e.what());
        }
    }
};

// Temporary files that killed or failed writes of ours left behind, each folder under the lock its
// writers hold: the start-up log and reset request of the application's data folder, and the
// half-made databases of the home's data folder (made only by start-ups and resets, which hold
// the start-up lock); the key-value stores of the data folder, config.toml in the home folder and
// the state files (their folders' locks).
void remove_stale_temps(const fs::path& home, const fs::path& data_dir) {
    using utils::files::remove_stale_temps;
    remove_stale_temps(data_dir,
                       [](std::string_view target) { return target == "startup-log" || target == "user-data-reset"; });
    std::error_code ec;
    if (fs::is_directory(home / "data", ec))
        remove_stale_temps(home / "data", [](std::string_view target) { return target.ends_with(".db"); });
    try {
        {
            utils::files::FolderLock lock(data_dir);  // the framework's stores with relative paths
            remove_stale_temps(data_dir, [](std::string_view target) { return target.ends_with(".json"); });
        }
        if (fs::is_directory(home, ec)) {
            utils::files::FolderLock lock(home);
            remove_stale_temps(
                home, [](std::string_view target) { return target == "config.toml" || target == "profile.json"; });
            // A config.toml that links elsewhere is rewritten beside the file it names.
            std::error_code link_ec;
            if (fs::is_symlink(home / "config.toml", link_ec)) {
                const fs::path real = fs::canonical(home / "config.toml", link_ec);
                if (!link_ec && real.parent_path() != home) {
                    const std::string name = real.filename().string();
                    remove_stale_temps(real.parent_path(), [&](std::string_view target) { return target == name; });
                }
            }
        }
        if (fs::is_directory(home / "state", ec)) {
            utils::files::FolderLock lock(home / "state");
            remove_stale_temps(home / "state", [](std::string_view target) {
                return target.ends_with(".json") || target == "session";
            });
        }
    } catch (const std::exception&) {
        // Another process holds the folder for long: its next start clears what is left.
    }
}

}  // namespace

std::vector<fs::path> cache_roots(framework::AppHandle&) { return {paths::cache_root()}; }

std::vector<std::string> run_startup_updates(framework::AppHandle& app) {
    const fs::path home = paths::korvel_home();
    const std::vector<fs::path> roots = cache_roots(app);
    const fs::path log_path = log_file(app);
    StartupLock lock(log_path);
    if (!activation_started(app)) remove_stale_temps(home, log_path.parent_path());
    const StartupLog log = load(log_path);
    const StartupUpdateContext context{home, roots};

    // A reset asked for in an earlier process, before anything here opens the tree; the fresh
    // tree is made at once, as the reset promises (and so that no job mistakes it for a foreign one).
    if (!activation_started(app) && carry_out_pending_user_data_reset(context))
        ensure_current_profile(home, roots.front());

    const std::vector<std::string> ran = run_pending(context, log.completed_job_ids);
    utils::files::crash_point("startup:jobs-ran");
    const StartupLog recorded = record_completed(log_path, ran, app.version());
    utils::files::crash_point("startup:jobs-recorded");
    ensure_current_profile(home, roots.front());
    utils::files::crash_point("startup:tree-current");
    activate_ready_services(app);
    return recorded.completed_job_ids;
}

void record_completed_startup_updates(framework::AppHandle& app, const std::vector<std::string>& job_ids) {
    const fs::path log_path = log_file(app);
    StartupLock lock(log_path);
    record_completed(log_path, job_ids, std::nullopt);
}

void reset_user_data(framework::AppHandle& app) {
    StartupLock lock(log_file(app));
    request_user_data_reset(paths::korvel_home(), cache_roots(app));
}

}  // namespace korvel::startup_updates
