#pragma once
// A lock file that names a piece of work one process owns for as long as it runs (a bulk-rename
// journal, a ledger of copy temporaries). The file appears under its name already locked (it is
// made under a hidden name, locked with flock, then renamed into place), so whoever finds the lock
// free knows that its owner has ended: the kernel drops an flock when its process dies, however it
// dies. Descriptors are close-on-exec, so a child program never keeps a lock alive.
#include <filesystem>
#include <optional>

namespace korvel::services::filesystem {

class OwnedLock {
public:
    // Creates path, locked by this process. Throws korvel::Error with the system's text (also when
    // path exists).
    static OwnedLock create(const std::filesystem::path& path);
    // Takes the lock of path when no live process holds it. A missing file is created (locked) when
    // create_missing is set; otherwise, or when the lock is held, gives nothing.
    static std::optional<OwnedLock> try_take(const std::filesystem::path& path, bool create_missing);

    OwnedLock(OwnedLock&& o) noexcept;
    OwnedLock& operator=(OwnedLock&& o) noexcept;
    OwnedLock(const OwnedLock&) = delete;
    OwnedLock& operator=(const OwnedLock&) = delete;
    // Releases the lock; the file stays.
    ~OwnedLock();

    // The work is done: the file goes, then the lock.
    void remove();
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    OwnedLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace korvel::services::filesystem
