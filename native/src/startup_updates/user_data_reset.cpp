/*
 * Splits a user-data reset into a small request file written now and a wipe done at a later start.
 * The file's whole content is the home path, which ties the request to one tree. The request is
 * removed only after the wipe returns, so an interrupted or failed wipe is tried again at the next
 * start.
 */
#include "startup_updates/user_data_reset.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "paths/paths.hpp"
#include "startup_updates/jobs/hard_profile_reset.hpp"
#include "startup_updates/support.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::startup_updates {

namespace fs = std::filesystem;
namespace reset = jobs::hard_profile_reset;

fs::path reset_request_file() {
    try {
        return paths::app_data_dir() / "user-data-reset-request";
    } catch (const std::exception& e) {
        throw Error::format("Failed to resolve application data directory: {}", e.what());
    }
}

void request_user_data_reset(const fs::path& home, const std::vector<fs::path>& cache_roots) {
    // Runs first so that targets the check refuses by throwing leave no request behind.
    reset::check_wipe_targets(home, cache_roots);
    const fs::path file = reset_request_file();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw Error::format("Failed to record the user-data reset: {}", ec.message());
    const fs::path tmp = file.parent_path() / fmt::format(".user-data-reset-{}.tmp", support::new_uuid_v4());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw Error::format("Failed to record the user-data reset: {}", support::os_error(errno));
    // The chain stops at the first failing step, and the request appears under its real name only
    // once its bytes are written and synced. errno is saved right after, since close and unlink
    // may overwrite it.
    bool ok = support::write_all(fd, home.native()) && ::fsync(fd) == 0 && std::rename(tmp.c_str(), file.c_str()) == 0;
    int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        throw Error::format("Failed to record the user-data reset: {}", support::os_error(err));
    }
}

bool carry_out_pending_user_data_reset(const StartupUpdateContext& context) {
    const fs::path file = reset_request_file();
    if (!support::is_regular_file(file)) return false;
    auto read = support::read_file(file);
    if (!read.bytes) throw Error::format("Failed to read the user-data reset request: {}", read.error);
    // The comparison is byte for byte against what request_user_data_reset wrote: "/data/a" and
    // "/data/a/" count as different homes, and a line feed added to the file would stop every
    // match.
    const bool ours = *read.bytes == context.home.native();
    if (ours) {
        // Checked before anything is deleted: the environment may differ from the one of the request.
        reset::check_wipe_targets(context.home, context.cache_roots);
        reset::wipe(context.home, context.cache_roots);
    } else {
        log::warn("dropping a user-data reset recorded for {} (the home folder now is {})", *read.bytes,
                  context.home.string());
    }
    // This also clears a request for another home, which would otherwise be met at each start. A
    // file already gone is no error.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw Error::format("Failed to clear the user-data reset request: {}", support::os_error(errno));
    // False covers both no request and a dropped one; run_startup_updates rebuilds the tree early
    // only on true.
    return ours;
}

}  // namespace korvel::startup_updates
