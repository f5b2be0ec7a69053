/*
 * Holds an flock on a named file for as long as an object owns its open descriptor. create() and
 * try_take() hand out objects already locked, a move passes the descriptor on, and closing it in
 * remove() or the destructor ends the lock.
 */
#include "services/filesystem/owned_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/posix.hpp"
#include "utils/error.hpp"

namespace korvel::services::filesystem {

using platform::posix::os_error;
using platform::posix::rename_noreplace;
using platform::posix::sync_directory;
using platform::posix::temp_sibling_name;

namespace fs = std::filesystem;

OwnedLock OwnedLock::create(const fs::path& path) {
    const fs::path hidden = path.parent_path() / temp_sibling_name(path.filename().string(), "korvel-lock");
    const int fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Error(os_error(errno));
    int err = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) err = errno;
    // The flock belongs to the open file, not to its name, so it survives the rename. An existing
    // path makes this step fail.
    if (!err) err = rename_noreplace(hidden.string(), path.string());
    if (err) {
        ::unlink(hidden.c_str());
        ::close(fd);
        throw Error(os_error(err));
    }
    return OwnedLock(fd, path);
}

std::optional<OwnedLock> OwnedLock::try_take(const fs::path& path, bool create_missing) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT || !create_missing) return std::nullopt;
        try {
            return create(path);
        } catch (const std::exception&) {
            return std::nullopt;  // made by someone else meanwhile
        }
    }
    // From here the object owns the descriptor, so each early return below closes it.
    OwnedLock lock(fd, path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    // The file may have been removed (its work done) between the open and the lock.
    struct stat held {
    }, now{};
    // Without this comparison, one process could lock the deleted file while another locks a new
    // one under the same name, and both would believe they own the work.
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &now) != 0 || held.st_dev != now.st_dev ||
        held.st_ino != now.st_ino)
        return std::nullopt;
    return lock;
}

// The -1 marks the moved-from object as empty, so its destructor closes nothing.
OwnedLock::OwnedLock(OwnedLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

OwnedLock& OwnedLock::operator=(OwnedLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

OwnedLock::~OwnedLock() {
    if (fd_ >= 0) ::close(fd_);
}

void OwnedLock::remove() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    // Syncing the folder makes the removal last through a system crash.
    sync_directory(path_.parent_path().string());
    ::close(std::exchange(fd_, -1));
}

}  // namespace korvel::services::filesystem
