#pragma once
// Whole-file rewrites that survive crashes and a second Korvel process on the same files.
//
// - `FolderLock`: an exclusive `flock` on "<folder>/.korvel.lock", held across processes (and across
//   threads of one process: every lock opens the file anew). Every whole-file rewrite in a folder
//   holds its folder's lock from reading the current file to the rename of the new one, so that
//   a merge sees what another process wrote and no temporary file of ours is half-written while
//   the lock is free.
// - `temp_sibling`: a temporary name of its own for each write (".<name>.<uuid>.tmp").
// - `replace_file`: bytes into a temporary sibling, flushed, renamed over the target; on any
//   failure the temporary file is removed at once.
// - `remove_stale_temps`: at start, with the folder's lock held, the temporary files that a killed
//   or failed write of ours left behind.
// - `crash_point`: in debug builds, KORVEL_TEST_CRASH_AT=<name> kills the process (SIGKILL) when it
//   reaches the point of that name: how the tests stop a start or a write between two steps
//   ("before-rename:<file name>" is the point inside every `replace_file`).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::utils::files {

class FolderLock {
public:
    // Waits up to `wait` for the lock; throws korvel::Error ("cannot lock {}: {}") when it cannot be
    // had. The folder must exist.
    explicit FolderLock(const std::filesystem::path& folder,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(15000),
                        std::string_view lock_name = ".korvel.lock");
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// The lock file's name in every folder that has one.
inline constexpr std::string_view kLockFileName = ".korvel.lock";

// "<folder of target>/.<name of target>.<new uuid>.tmp"
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Why a write failed: the step ("create", "write", "flush", "rename") and the errno.
struct WriteFailure {
    std::string step;
    int error = 0;
    std::string message() const;  // the system's text for `error`
};

// Writes `bytes` to a fresh temporary sibling of `target` (mode 0666 before the umask, or exactly
// `mode` when given), flushes it to disk and renames it over `target`. The temporary file never
// outlives a failure. The caller holds the folder's lock where other writers may run.
std::optional<WriteFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                         std::optional<mode_t> mode = std::nullopt);

// For the name of a temporary file that this program's writes use (or used), the name of the file
// it was made for (".session.json.<uuid>.tmp" → "session.json", ".session-<uuid>.tmp" → "session",
// "config.toml.tmp" → "config.toml"); none for any other name.
std::optional<std::string> temp_target(std::string_view name);

// Removes the regular files in `folder` that are temporary files of ours made for a file that
// `ours` accepts; returns their names, sorted. A missing folder and failing removals are skipped.
// Call with the lock that the writers of that folder hold.
std::vector<std::string> remove_stale_temps(const std::filesystem::path& folder,
                                            const std::function<bool(std::string_view target)>& ours);

// Reads the whole file at `p` into `out` (interrupted reads are resumed); 0, or the errno of the open
// or read that failed.
int read_whole(const std::filesystem::path& p, std::string& out);

// Debug builds: kills the process when KORVEL_TEST_CRASH_AT names this point. Release: nothing.
void crash_point(std::string_view name);

}  // namespace korvel::utils::files
