/*
 * Supplies the locking, file and transaction steps from which journaled bundle writes are built. A
 * writer takes the directory lock first, then records its operation in the database, writes files
 * and closes the operation, with named stop points between steps. File helpers report errno values
 * to the caller, while lock and timestamp failures are thrown.
 */
#include "folder_store/structured/bundle_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "folder_store/structured/sql_util.hpp"
#include "utils/safe_file.hpp"

namespace korvel::folder_store::structured {

namespace fs = std::filesystem;
using Err = StructuredFolderStoreError;

// Polls with a non-blocking flock because a blocking one has no timeout.
BundleWriteLock::BundleWriteLock(const fs::path& bundle_root) {
    constexpr std::string_view kContext = "failed to lock Structured Folder bundle";
    fd_ = ::open(bundle_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) throw Err::io(kContext, std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        // Only contention is worth waiting for; any other error ends the wait at once. errno was
        // saved because close may overwrite it.
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            throw Err::io(kContext,
                          err == EWOULDBLOCK ? std::string(kBundleHeldCause) : std::string(std::strerror(err)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A lock that was waited for may be that of a directory moved away meanwhile (a storage conversion
    // sets its source aside before it lets the lock go): the path must still name what is locked.
    struct stat held {
    }, now{};
    // Device and inode together identify a directory, so a replacement at the same path is
    // noticed. The caller then gets ENOENT instead of a lock on the wrong directory.
    if (::fstat(fd_, &held) != 0 || ::lstat(bundle_root.c_str(), &now) != 0 || held.st_dev != now.st_dev ||
        held.st_ino != now.st_ino) {
        ::close(fd_);
        fd_ = -1;
        throw Err::io(kContext, std::strerror(ENOENT));
    }
}

// flock belongs to the open descriptor, so a lock held elsewhere in this same process also
// conflicts. The probe briefly holds a shared lock itself; a writer that meets it simply retries
// after 5 ms.
bool bundle_write_lock_is_held(const fs::path& bundle_root) {
    const int fd = ::open(bundle_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

BundleWriteLock::~BundleWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

bool names_held_bundle(std::string_view why) {
    return why.find("database is locked") != std::string_view::npos ||
           why.find(kBundleHeldCause) != std::string_view::npos;
}

void write_step([[maybe_unused]] std::string_view name) {
    utils::files::crash_point(name);
#ifdef KORVEL_DEBUG_BUILD
    const char* at = std::getenv("KORVEL_TEST_PAUSE_AT");
    if (at && name == at) ::raise(SIGSTOP);
#endif
}

// After a failure past the create step, the partial file stays on disk, and a retry at that path
// fails with EEXIST until it is removed.
std::optional<NewFileFailure> write_new_file(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode,
                                             std::string_view created_point) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return NewFileFailure{"create", errno};
    if (!created_point.empty()) write_step(created_point);
    auto fail = [&](const char* step) {
        const int err = errno;
        ::close(fd);
        return NewFileFailure{step, err};
    };
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop goes on from done; empty input skips it
    // and leaves an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        done += static_cast<size_t>(n);
    }
    // fchmod ignores the umask: with umask 022 the file starts as 0644, and a mode of 0666 really
    // gives 0666. It precedes fsync so that the bits are flushed too.
    if (mode && ::fchmod(fd, *mode) != 0) return fail("mode");
    if (::fsync(fd) != 0) return fail("flush");
    if (::close(fd) != 0) return NewFileFailure{"flush", errno};
    return std::nullopt;
}

// An empty result with error 0 means absent, a link or not a regular file; an empty file gives an
// empty string instead.
std::optional<std::string> read_regular_file(const fs::path& path, int& error) {
    error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ELOOP) error = errno;
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return std::nullopt;
    }
    // Checked on the open descriptor, so the file tested is the file read, even if the path is
    // replaced meanwhile.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void begin_write(SQLite::Database& db, std::string_view context) {
    // The context is one of this module's fixed phrases; the SQL text is fixed.
    sql::exec(db, "BEGIN IMMEDIATE", context);
}

// Closing twice is harmless: the second call matches no row and returns 0. With a stored time of
// 500 and t of 400, max keeps 500, so the time never falls below created_at_unix_ms and breaks the
// table's CHECK.
int close_operation(SQLite::Database& db, const std::string& operation_id, std::string_view kind,
                    std::string_view state, int64_t t) {
    SQLite::Statement q(db,
                        "UPDATE workspace_operations SET phase = ?4, terminal_state = ?4, "
                        "updated_at_unix_ms = max(updated_at_unix_ms, ?1) "
                        "WHERE operation_id = ?2 AND kind = ?3 AND terminal_state IS NULL");
    q.bind(1, t);
    q.bind(2, operation_id);
    q.bind(3, std::string(kind));
    q.bind(4, std::string(state));
    return q.exec();
}

void check_timestamp(uint64_t now) {
    if (!sql::fits_i64(now)) throw Err::invalid_data("Structured Folder timestamp exceeds SQLite range");
}

}  // namespace korvel::folder_store::structured
