#pragma once
// Small POSIX helpers under the file operations and the guarded writes: error texts, link-safe
// existence tests, exclusive renames and directory flushes. Paths are byte strings as the kernel sees them.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace korvel::platform::posix {

// The system's text for an errno value ("No such file or directory").
std::string os_error(int err);

// lstat: the entry itself, never its link target. A dangling link exists.
std::optional<struct stat> lstat_path(const std::string& path);
// stat: through links. A dangling link gives nothing.
std::optional<struct stat> stat_path(const std::string& path);
inline bool entry_exists(const std::string& path) { return lstat_path(path).has_value(); }

// rename that never replaces an existing entry (renameat2 RENAME_NOREPLACE). Where the file system
// lacks the flag it falls back to a checked plain rename. Returns 0 or an errno value.
int rename_noreplace(const std::string& from, const std::string& to);
// The same between two entries named relative to folder descriptors (AT_FDCWD allowed). Where the
// flag is missing a hard link and an unlink stand in (a link never replaces either).
int rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

// The longest name a folder entry can have on the volumes we write to (NAME_MAX).
inline constexpr size_t kMaxNameBytes = 255;

// A hidden temporary sibling name ".{name}.{tag}-{uuid}.tmp" that stays within kMaxNameBytes: a
// long name is shortened (never inside a UTF-8 sequence) so that the whole fits.
std::string temp_sibling_name(const std::string& name, const std::string& tag);

// fsync of a directory, so that a rename or creation in it survives a crash. Errors are ignored.
void sync_directory(const std::string& dir);

// The parent folder of a path as text ("" when it has none), and its last component.
std::string parent_of(const std::string& path);
std::string file_name_of(const std::string& path);
std::string join_path(const std::string& dir, const std::string& name);

// Lossy UTF-8: invalid sequences become U+FFFD.
std::string lossy_utf8(const std::string& s);

// A random version 4 UUID in its lower-case hyphenated form, for temporary names. The randomness comes
// from the kernel (getrandom), drawn in batches so that thousands of names cost few system calls.
std::string random_uuid();

// An owned file descriptor, closed when it goes (-1: none).
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// A file opened for reading that can never make the reader wait: the path (links followed) must name
// a regular file, checked before the open and again on the open descriptor, and the open uses
// O_NONBLOCK, so a FIFO, a device or a socket (also one swapped in between) is refused, never read.
struct RegularFile {
    int fd = -1;               // open on success; the caller closes it
    int error = 0;             // errno of the failed stat or open; EISDIR for a folder
    bool not_regular = false;  // the path names something other than a regular file or a folder
    struct stat st {};
    // The failure's text: the system's, or "not a regular file".
    std::string cause() const;
};
RegularFile open_regular_for_read(const std::string& path);

// The canonical absolute path (every link and "."/".." resolved), or nothing.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace korvel::platform::posix
