/*
 * Rewrites whole files through a hidden sibling and clears up what killed writes leave behind. A
 * caller takes a FolderLock, reads the current file with read_whole and hands the new bytes to
 * replace_file, which gets its working name from temp_sibling. temp_target reads such names
 * backwards, and remove_stale_temps relies on it to tell leftovers from other files, so the naming
 * must change in both places together. A lock that cannot be had is an exception; failed reads and
 * writes come back as values.
 */
#include "utils/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "utils/error.hpp"
#include "utils/uuid.hpp"

namespace korvel::utils::files {

namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::system_category().message(err); }

std::string new_uuid() { return new_uuid_v4(); }

bool is_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// The lock is polled because flock itself has no timeout. A throw from here skips the destructor,
// so each failing path after the open closes the descriptor itself.
FolderLock::FolderLock(const fs::path& folder, std::chrono::milliseconds wait, std::string_view lock_name) {
    const fs::path file = folder / lock_name;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw Error::format("cannot lock {}: {}", folder.string(), os_text(errno));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            ::close(fd_);
            throw Error::format("cannot lock {}: {}", folder.string(), os_text(err));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            throw Error::format("cannot lock {}: another Korvel process has held it for over {} s", folder.string(),
                                wait.count() / 1000);
        }
        std::this_thread::sleep_for(pause);
        // The sleeps are 1, 2, 4, 8 and then 16 ms each: a short hold is noticed fast and a long
        // one costs few wake-ups.
        if (pause < std::chrono::milliseconds(16)) pause *= 2;
    }
}

// The lock file stays on disk: if it were unlinked, one process could hold the old inode while
// another locks a new file of the same name.
FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

fs::path temp_sibling(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + "." + new_uuid() + ".tmp");
}

std::string WriteFailure::message() const { return os_text(error); }

std::optional<WriteFailure> replace_file(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
    const fs::path tmp = temp_sibling(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return WriteFailure{"create", errno};
    auto fail = [&](const char* step) {
        // errno is read before close and unlink can overwrite it.
        WriteFailure f{step, errno};
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return f;
    };
    // The umask trims the mode given to open but not the one given to fchmod.
    if (mode && ::fchmod(fd, *mode) != 0) return fail("write");
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Without a flush before the rename, a power loss could leave the target's name on a file
    // whose data never reached the disk.
    if (::fsync(fd) != 0) return fail("flush");
    crash_point("before-rename:" + target.filename().string());
    int closed = ::close(fd);
    // Marks the descriptor as closed, so that `fail` does not close a number another thread may
    // have been given since.
    fd = -1;
    if (closed != 0) return fail("write");
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename");
    return std::nullopt;
}

std::optional<std::string> temp_target(std::string_view name) {
    if (name == "config.toml.tmp") return std::string("config.toml");  // the fixed name of earlier versions
    if (name.size() < 2 || name.front() != '.') return std::nullopt;
    std::string_view stem = name.substr(1);
    // SQLite names a rollback journal after its database plus "-journal", so the journal of a
    // temporary database maps to the same target.
    if (stem.ends_with(".tmp-journal")) stem.remove_suffix(std::string_view("-journal").size());
    if (!stem.ends_with(".tmp")) return std::nullopt;
    stem.remove_suffix(4);
    // "<name>.<uuid>", and "session-<uuid>", "startup-log-<uuid>", "user-data-reset-<uuid>"
    if (stem.size() > 37 && is_uuid(stem.substr(stem.size() - 36))) {
        char sep = stem[stem.size() - 37];
        if (sep == '.' || sep == '-') return std::string(stem.substr(0, stem.size() - 37));
        return std::nullopt;
    }
    // "<name>.<pid>-<n>" of earlier versions of the key-value store
    size_t dot = stem.rfind('.');
    // For ".a.json.12-3.tmp" the stem is "a.json.12-3": its last dot is at 6, the tail "12-3" has
    // digits on both sides of the dash, and the answer is "a.json".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view tail = stem.substr(dot + 1);
    size_t dash = tail.find('-');
    if (dash != std::string_view::npos && all_digits(tail.substr(0, dash)) && all_digits(tail.substr(dash + 1)))
        return std::string(stem.substr(0, dot));
    return std::nullopt;
}

std::vector<std::string> remove_stale_temps(const fs::path& folder,
                                            const std::function<bool(std::string_view target)>& ours) {
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return removed;
    while (dirent* e = ::readdir(dir)) {
        auto target = temp_target(e->d_name);
        if (!target || !ours(*target)) continue;
        const fs::path p = folder / e->d_name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a matching name is left alone, as
        // is a folder.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(p.c_str()) == 0) removed.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(removed.begin(), removed.end());
    return removed;
}

void crash_point([[maybe_unused]] std::string_view name) {
#ifdef KORVEL_DEBUG_BUILD
    const char* at = std::getenv("KORVEL_TEST_CRASH_AT");
    // SIGKILL cannot be caught, so no destructor or cleanup runs, as in a real crash.
    if (at && name == at) ::kill(::getpid(), SIGKILL);
#endif
}

// Appends to `out` without clearing it; after a failed read `out` keeps the part already read.
int read_whole(const fs::path& p, std::string& out) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
}

}  // namespace korvel::utils::files
