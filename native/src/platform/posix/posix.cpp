/*
 * Wraps file system and random-number calls so that callers get an optional, an errno number or a
 * filled record instead of raw results. The exclusive renames try the kernel's atomic operation
 * first and step down only when it is unsupported. Temporary names get their uniqueness from
 * `random_uuid`, the one function here that keeps state between calls: a pool of random bytes per
 * thread and a fork counter shared by the process.
 */
#include "platform/posix/posix.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "utils/utf8.hpp"

namespace korvel::platform::posix {

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

std::optional<struct stat> lstat_path(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::optional<struct stat> stat_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// `not_regular` is tested first because `error` is still 0 in that case and would give the text
// for success.
std::string RegularFile::cause() const { return not_regular ? std::string("not a regular file") : os_error(error); }

RegularFile open_regular_for_read(const std::string& path) {
    RegularFile f;
    auto check = [&f](const struct stat& st) {
        if (S_ISDIR(st.st_mode))
            f.error = EISDIR;
        else if (!S_ISREG(st.st_mode))
            f.not_regular = true;
        return f.error == 0 && !f.not_regular;
    };
    // Looking before opening matters because opening a device can have effects of its own, even if
    // nothing is read.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        f.error = errno;
        return f;
    }
    if (!check(before)) return f;
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of waiting.
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        f.error = errno;
        return f;
    }
    if (::fstat(fd, &f.st) != 0) {
        // Saved before `close`, which may overwrite errno.
        f.error = errno;
        ::close(fd);
        return f;
    }
    if (!check(f.st)) {
        ::close(fd);
        return f;
    }
    // Stored only after both checks, so `fd` stays -1 on every failure and the caller has nothing
    // to close.
    f.fd = fd;
    return f;
}

int rename_noreplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // EINVAL also means moving a folder into itself. That case takes the fallback too, where the
    // plain rename reports EINVAL again if the target does not exist.
    if (err != EINVAL && err != ENOSYS) return err;
    // The file system does not know the flag: check, then rename (the best this file system allows).
    if (entry_exists(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // With flags 0 a symbolic link is linked itself, not its target. Folders cannot be
    // hard-linked, so they fail here and go on to the checked rename.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
        (void)::unlinkat(from_dir, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Neither the flag nor hard links: check, then rename (the best this file system allows).
    struct stat st {};
    // Not following links makes a dangling link at the target count as an existing entry.
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

std::string temp_sibling_name(const std::string& name, const std::string& tag) {
    const size_t fixed = 1 + 1 + tag.size() + 1 + 36 + 4;  // ".", ".", tag, "-", uuid, ".tmp"
    // With the tag "save", `fixed` is 1+1+4+1+36+4 = 47, so a 255-byte name keeps at most 208
    // bytes and the result is again 255.
    size_t keep = std::min(name.size(), kMaxNameBytes > fixed ? kMaxNameBytes - fixed : 0);
    // Never cut a multi-byte character: back up to the start of the sequence that would be split.
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + "." + tag + "-" + random_uuid() + ".tmp";
}

void sync_directory(const std::string& dir) {
    // An empty `dir` means the current folder, which matches what `parent_of` returns for a bare
    // name such as "a".
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Both "/" and a bare "a" give "", while "/a" gives "/".
std::string parent_of(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_relative_path()) return {};
    // A trailing separator names the same item: "/a/b/" has the parent "/a".
    if (!p.has_filename()) p = p.parent_path();
    auto parent = p.parent_path();
    if (parent == p) return {};
    return parent.string();
}

std::string file_name_of(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

std::string join_path(const std::string& dir, const std::string& name) {
    // An absolute `name` replaces `dir` altogether: "/a" joined with "/b" is "/b".
    return (std::filesystem::path(dir) / name).string();
}

std::string lossy_utf8(const std::string& s) {
    if (utils::is_valid_utf8(s)) return s;
    std::string out;
    out.reserve(s.size() + 8);
    std::string_view rest(s);
    while (!rest.empty()) {
        auto bad = utils::invalid_utf8_at(rest);
        if (!bad) {
            out.append(rest);
            break;
        }
        out.append(rest.substr(0, *bad));
        out.append("\xEF\xBF\xBD");
        // Skip one byte and any continuation bytes that follow it.
        size_t skip = 1;
        // For the bytes 61 E2 82 7A the bad sequence starts at 1. 82 is skipped with E2, 7A stops
        // the loop, and the result is "a", one U+FFFD, "z". The limit of 4 makes a longer run of
        // stray bytes yield several marks.
        while (*bad + skip < rest.size() && (static_cast<unsigned char>(rest[*bad + skip]) & 0xC0) == 0x80 && skip < 4)
            ++skip;
        rest.remove_prefix(*bad + skip);
    }
    return out;
}

namespace {
// A forked child must never reuse the random bytes its parent still holds.
std::atomic<unsigned> g_fork_generation{0};
// Registered during static initialisation. The handler is the child one, so the parent's count
// stays unchanged and its pools remain usable.
const bool g_atfork = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
    return true;
}();
}  // namespace

std::string random_uuid() {
    (void)g_atfork;
    thread_local unsigned char pool[4096];
    thread_local size_t used = sizeof pool;
    thread_local unsigned generation = 0;
    // `used` starts at the pool size, so a thread's first call fills the pool. One filling serves
    // 4096 / 16 = 256 UUIDs; the next call refills, as does the first call after a fork.
    if (used + 16 > sizeof pool || generation != g_fork_generation.load()) {
        generation = g_fork_generation.load();
        size_t got = 0;
        while (got < sizeof pool) {
            // A request this large may return fewer bytes than asked, or be interrupted by a
            // signal, hence the loop.
            const ssize_t n = ::getrandom(pool + got, sizeof pool - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            got += static_cast<size_t>(n);
        }
        used = 0;
    }
    unsigned char b[16];
    std::memcpy(b, pool + used, 16);
    used += 16;
    // Bytes 6 and 8 carry the version and variant bits: FF becomes 4F in the first and BF in the
    // second.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

std::optional<std::string> canonical_path(const std::string& path) {
    // `realpath` allocates the result, which must be freed here. It fails when a component of the
    // path does not exist.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    ::free(r);
    return out;
}

}  // namespace korvel::platform::posix
