#pragma once
// The start-up log: `startup-log.json` in the application's data directory (outside the home tree,
// so no reset touches it). It records which one-time start-up jobs completed, native and interface
// jobs alike, and which application version last ran the start-up command.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::startup_updates {

struct StartupLog {
    uint32_t format_version = 1;
    std::optional<std::string> last_app_version;
    std::vector<std::string> completed_job_ids;  // first-recorded order, no id twice

    bool operator==(const StartupLog&) const = default;
};

// The log's written form: two-space indented JSON, keys in the order formatVersion,
// lastAppVersion, completedJobIds, and a final line feed.
std::string encode(const StartupLog& log);

// The path of `startup-log.json`; "Failed to resolve application data directory: {}".
std::filesystem::path log_file(framework::AppHandle& app);

// The log at `path`; the empty log when nothing (or a folder) is there. Nothing is created.
StartupLog load(const std::filesystem::path& path);

// Adds the ids not yet recorded (exact comparison, in order), sets the version when one is given,
// and rewrites the whole file through a uniquely named temporary sibling and one rename. Returns
// the log as written.
StartupLog record_completed(const std::filesystem::path& path, const std::vector<std::string>& job_ids,
                            const std::optional<std::string>& app_version);

}  // namespace korvel::startup_updates
