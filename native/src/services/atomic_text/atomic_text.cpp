#include "services/atomic_text/atomic_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include <blake3.h>

#include "platform/posix/posix.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::atomic_text {

namespace posix = platform::posix;

namespace {

std::string hex_digest(blake3_hasher& h) {
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    static const char* hex = "0123456789abcdef";
    std::string text(2 * BLAKE3_OUT_LEN, '0');
    for (size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
        text[2 * i] = hex[out[i] >> 4];
        text[2 * i + 1] = hex[out[i] & 15];
    }
    return text;
}

using Fd = posix::Fd;

// The file a write lands on, as the kernel finds it: the folder that holds it (a descriptor, so that
// every later step acts on that very folder) and its own name there. A symbolic link is followed to
// its final target, also when that target does not exist yet, so the link keeps pointing at the
// edited file. Each link is read relative to the folder the kernel found it in (never by joining
// texts: "dir/../x" through a linked "dir" is not "x").
struct Target {
    Fd dir;
    std::string name;
    int error = 0;  // the folder of the target cannot be reached
};

Target resolve_target(const std::string& path) {
    Target t;
    const std::string parent = posix::parent_of(path);
    t.name = posix::file_name_of(path);
    t.dir = Fd(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (t.dir.fd < 0) {
        t.error = errno;
        return t;
    }
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::fstatat(t.dir.fd, t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return t;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(t.dir.fd, t.name.c_str(), link.data(), link.size());
        if (n <= 0) return t;
        link.resize(static_cast<size_t>(n));
        const bool absolute = link.front() == '/';
        const std::string link_dir = posix::parent_of(link);
        const char* where = !link_dir.empty() ? link_dir.c_str() : absolute ? "/" : ".";
        Fd next(::openat(absolute ? AT_FDCWD : t.dir.fd, where, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (next.fd < 0) {
            t.error = errno;
            return t;
        }
        t.dir = std::move(next);
        t.name = posix::file_name_of(link);
    }
    t.error = ELOOP;
    return t;
}

bool valid_name(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The checks made before anything touches the disk.
void check_path(const std::string& path) {
    if (path.empty() || (posix::parent_of(path).empty() && !std::filesystem::path(path).has_relative_path()))
        throw Error::format("File '{}' has no parent directory", excerpt(path));
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    if (!p.has_filename() || !valid_name(name) || !utils::is_valid_utf8(name))
        throw Error::format("File '{}' has an invalid name", excerpt(path));
}

// One replacement step failed: which one and why.
struct StepFailure {
    const char* step;  // "create", "write", "sync", "mode", "rename", "in-place"
    std::string cause;
};

// How a replacement may end when the file cannot be swapped for a new one as it was.
enum class Fallback {
    None,     // the steps' failures are the answer (revision-guarded writes)
    InPlace,  // the plain writes: where no sibling can be made, or the file's owner or group could
              // not be kept, or the folder refuses the swap, the file is rewritten in place
};

bool refused(int err) { return err == EACCES || err == EPERM; }

bool write_all(int fd, std::string_view bytes, int& err) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file itself truncated and written (not atomic: a failure part way leaves a partial file).
std::optional<StepFailure> write_in_place(const Target& t, std::string_view bytes) {
    Fd fd(::openat(t.dir.fd, t.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.fd < 0) return StepFailure{"in-place", posix::os_error(errno)};
    int err = 0;
    if (!write_all(fd.fd, bytes, err)) return StepFailure{"in-place", posix::os_error(err)};
    if (::close(std::exchange(fd.fd, -1)) != 0) return StepFailure{"in-place", posix::os_error(errno)};
    return std::nullopt;
}

constexpr const char* kTempTag = "korvel-autosave";
constexpr size_t kUuidChars = 36;

// The temporaries of a target all start like this (the name shortened as temp_sibling_name does).
std::string temp_prefix(const std::string& name) {
    std::string one = posix::temp_sibling_name(name, kTempTag);
    return one.substr(0, one.size() - kUuidChars - 4);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Our temporaries of this target that a crash left behind are removed. Each writer holds an exclusive
// lock on its temporary from its creation to its rename, so one that is still being written (by this
// process or another) is spared: only a temporary whose lock can be taken at once goes.
void sweep_stale_temps(const Target& t) {
    const std::string prefix = temp_prefix(t.name);
    const int dfd = ::openat(t.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return;
    }
    std::vector<std::string> found;
    while (struct dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n.size() == prefix.size() + kUuidChars + 4 && n.substr(0, prefix.size()) == prefix &&
            n.substr(n.size() - 4) == ".tmp")
            found.emplace_back(n);
    }
    ::closedir(d);
    for (const auto& n : found) {
        Fd fd(::openat(t.dir.fd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.fd < 0) continue;
        struct stat st {};
        if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) continue;  // a writer holds it
        struct stat now {};
        if (::fstatat(t.dir.fd, n.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, now))
            ::unlinkat(t.dir.fd, n.c_str(), 0);
    }
}

// Creates and locks a fresh temporary sibling. A sweep that took the new file's lock between its
// creation and the lock may have removed it; then another one is made.
Fd create_locked_temp(const Target& t, mode_t create_mode, std::string& temp, int& err) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        temp = posix::temp_sibling_name(t.name, kTempTag);
        Fd fd(::openat(t.dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
        if (fd.fd < 0) {
            err = errno;
            return fd;
        }
        while (::flock(fd.fd, LOCK_EX) != 0 && errno == EINTR) {}
        struct stat mine {
        }, there{};
        if (::fstat(fd.fd, &mine) == 0 && ::fstatat(t.dir.fd, temp.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(mine, there))
            return fd;
    }
    err = EAGAIN;
    return Fd();
}

enum class Mode {
    Replace,     // the target is replaced (or created)
    CreateOnly,  // the target must not exist: an existing one is left alone
};

// Moves the temporary into place; for CreateOnly an existing target makes it fail with EEXIST.
int move_into_place(const Target& t, const std::string& temp, Mode mode) {
    if (mode == Mode::Replace) return ::renameat(t.dir.fd, temp.c_str(), t.dir.fd, t.name.c_str()) == 0 ? 0 : errno;
    if (::renameat2(t.dir.fd, temp.c_str(), t.dir.fd, t.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a hard link is refused just as atomically.
    if (::linkat(t.dir.fd, temp.c_str(), t.dir.fd, t.name.c_str(), 0) != 0) return errno;
    ::unlinkat(t.dir.fd, temp.c_str(), 0);
    return 0;
}

// Steps 4 to 10 of the replacement; nothing is left behind on failure.
std::optional<StepFailure> replace(const Target& t, std::string_view bytes, Fallback fallback,
                                   Mode how = Mode::Replace) {
    if (t.error) return StepFailure{"create", posix::os_error(t.error)};
    sweep_stale_temps(t);
    std::optional<struct stat> old;
    if (struct stat st{}; ::fstatat(t.dir.fd, t.name.c_str(), &st, 0) == 0) old = st;
    if (how == Mode::CreateOnly && old) return StepFailure{"exists", posix::os_error(EEXIST)};
    const std::optional<mode_t> mode = old ? std::optional<mode_t>(old->st_mode & 07777) : std::nullopt;
    std::string temp;
    // The temporary file never has more permissions than the file it replaces.
    const mode_t create_mode = mode ? (*mode & 0666) : 0666;
    int cerr = 0;
    Fd fd = create_locked_temp(t, create_mode, temp, cerr);
    if (fd.fd < 0) {
        if (fallback == Fallback::InPlace && refused(cerr)) return write_in_place(t, bytes);
        return StepFailure{"create", posix::os_error(cerr)};
    }
    auto discard = [&] {
        // Unlinked before its lock goes with the descriptor, so no sweep can meet a half-removed file.
        ::unlinkat(t.dir.fd, temp.c_str(), 0);
        if (fd.fd >= 0) ::close(std::exchange(fd.fd, -1));
    };
    auto fail = [&](const char* step, int err) {
        discard();
        return StepFailure{step, posix::os_error(err)};
    };
    utils::files::crash_point("atomic-replace:created");
    // Owner and group stay where the process may keep them (the group alone when only that is allowed).
    if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
        if (::fchown(fd.fd, old->st_uid, old->st_gid) != 0) (void)!::fchown(fd.fd, static_cast<uid_t>(-1), old->st_gid);
        struct stat now {};
        const bool kept = ::fstat(fd.fd, &now) == 0 && now.st_uid == old->st_uid && now.st_gid == old->st_gid;
        if (!kept && fallback == Fallback::InPlace) {
            discard();
            return write_in_place(t, bytes);
        }
    }
    int err = 0;
    if (!write_all(fd.fd, bytes, err)) return fail("write", err);
    utils::files::crash_point("atomic-replace:written");
    if (mode && ::fchmod(fd.fd, *mode) != 0) return fail("mode", errno);
    if (::fsync(fd.fd) != 0) return fail("sync", errno);
    utils::files::crash_point("atomic-replace:synced");
    // The lock is held through the rename: the temporary is never free for a sweep while it is ours.
    if (const int rerr = move_into_place(t, temp, how); rerr != 0) {
        discard();
        if (how == Mode::CreateOnly && rerr == EEXIST) return StepFailure{"exists", posix::os_error(rerr)};
        // A sticky folder lets only the file's owner replace it; writing it stays allowed.
        if (fallback == Fallback::InPlace && refused(rerr)) return write_in_place(t, bytes);
        return StepFailure{"rename", posix::os_error(rerr)};
    }
    ::close(std::exchange(fd.fd, -1));
    utils::files::crash_point("atomic-replace:renamed");
    if (Fd sync(::openat(t.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); sync.fd >= 0) (void)::fsync(sync.fd);
    return std::nullopt;
}

[[noreturn]] void throw_guarded(const StepFailure& f) {
    const std::string_view step = f.step;
    if (step == "create") throw Error::format("Failed to create autosave temp file: {}", f.cause);
    if (step == "write") throw Error::format("Failed to write autosave temp file: {}", f.cause);
    if (step == "sync") throw Error::format("Failed to sync autosave temp file: {}", f.cause);
    if (step == "mode") throw Error::format("Failed to preserve file permissions: {}", f.cause);
    throw Error::format("Failed to finalize autosave: {}", f.cause);
}

}  // namespace

std::string revision(std::string_view bytes) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, bytes.data(), bytes.size());
    return hex_digest(h);
}

std::string too_large_cause(uint64_t size, size_t max_bytes) {
    return fmt::format("the file is too large to read ({} bytes; the limit is {} bytes)", size, max_bytes);
}

ReadResult read_whole_file(const std::string& path, size_t max_bytes) {
    const auto file = posix::open_regular_for_read(path);
    if (file.fd < 0) return {std::nullopt, file.error, file.cause()};
    const int fd = file.fd;
    if (static_cast<uint64_t>(file.st.st_size) > max_bytes) {
        ::close(fd);
        return {std::nullopt, 0, too_large_cause(static_cast<uint64_t>(file.st.st_size), max_bytes)};
    }
    std::string out;
    if (file.st.st_size > 0) out.reserve(static_cast<size_t>(file.st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return {std::nullopt, err, posix::os_error(err)};
        }
        if (n == 0) break;
        // A file that grows while it is read (or one whose size the system does not report) stops
        // at the limit too.
        if (out.size() + static_cast<size_t>(n) > max_bytes) {
            ::close(fd);
            return {std::nullopt, 0, too_large_cause(out.size() + static_cast<size_t>(n), max_bytes)};
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return {std::move(out), 0, {}};
}

ReadResult read_file_prefix(const std::string& path, size_t max_bytes) {
    const auto file = posix::open_regular_for_read(path);
    if (file.fd < 0) return {std::nullopt, file.error, file.cause()};
    std::string out(max_bytes, '\0');
    size_t done = 0;
    while (done < max_bytes) {
        const ssize_t n = ::read(file.fd, out.data() + done, max_bytes - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(file.fd);
            return {std::nullopt, err, posix::os_error(err)};
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(file.fd);
    out.resize(done);
    return {std::move(out), 0, {}};
}

std::optional<std::string> current_revision(const std::string& path) {
    const auto file = posix::open_regular_for_read(path);
    if (file.fd < 0) {
        if (file.error == ENOENT) return std::nullopt;
        throw Error::format("Failed to read file '{}' for revision check: {}", excerpt(path), file.cause());
    }
    blake3_hasher h;
    blake3_hasher_init(&h);
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(file.fd);
            throw Error::format("Failed to read file '{}' for revision check: {}", excerpt(path), posix::os_error(err));
        }
        if (n == 0) break;
        blake3_hasher_update(&h, buf, static_cast<size_t>(n));
    }
    ::close(file.fd);
    return hex_digest(h);
}

TextSnapshot read_utf8(const std::string& path, size_t max_bytes) {
    auto r = read_whole_file(path, max_bytes);
    if (!r.bytes) throw Error::format("Failed to read file '{}': {}", excerpt(path), r.cause);
    std::string rev = revision(*r.bytes);
    if (auto bad = utils::invalid_utf8_at(*r.bytes))
        throw Error::format("File '{}' is not valid UTF-8: invalid utf-8 sequence at byte offset {}", excerpt(path),
                            *bad);
    return {std::move(*r.bytes), std::move(rev)};
}

std::string atomic_replace(const std::string& path, std::string_view bytes) {
    check_path(path);
    const Target t = resolve_target(path);
    if (t.error == 0 && !valid_name(t.name)) throw Error::format("File '{}' has an invalid name", excerpt(path));
    if (auto f = replace(t, bytes, Fallback::None)) throw_guarded(*f);
    return revision(bytes);
}

std::optional<std::string> atomic_create(const std::string& path, std::string_view bytes) {
    check_path(path);
    const Target t = resolve_target(path);
    if (t.error == 0 && !valid_name(t.name)) throw Error::format("File '{}' has an invalid name", excerpt(path));
    if (auto f = replace(t, bytes, Fallback::None, Mode::CreateOnly)) {
        if (std::string_view(f->step) == "exists") return std::nullopt;
        throw_guarded(*f);
    }
    return revision(bytes);
}

void replace_file(const std::string& path, std::string_view bytes) {
    try {
        check_path(path);
    } catch (const Error&) {
        throw Error::format("Failed to write file '{}': {}", excerpt(path), posix::os_error(EINVAL));
    }
    const Target t = resolve_target(path);
    if (t.error) throw Error::format("Failed to write file '{}': {}", excerpt(path), posix::os_error(t.error));
    if (!valid_name(t.name))
        throw Error::format("Failed to write file '{}': {}", excerpt(path), posix::os_error(EINVAL));
    // A folder at the path is no file to replace.
    if (struct stat st{}; ::fstatat(t.dir.fd, t.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
        throw Error::format("Failed to write file '{}': {}", excerpt(path), posix::os_error(EISDIR));
    if (auto f = replace(t, bytes, Fallback::InPlace))
        throw Error::format("Failed to write file '{}': {}", excerpt(path), f->cause);
}

}  // namespace korvel::services::atomic_text
