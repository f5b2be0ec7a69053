#include "services/atomic_text/atomic_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <blake3.h>

#include "services/filesystem/crash_point.hpp"
#include "services/filesystem/posix.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::atomic_text {

namespace fsx = services::filesystem;

namespace {

std::string new_uuid() { return services::filesystem::random_uuid(); }

// The file a write lands on: a symbolic link is followed to its final target (also when that target
// does not exist yet), so the link keeps pointing at the edited file.
std::string write_target(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        auto st = fsx::lstat_path(current);
        if (!st || !S_ISLNK(st->st_mode)) return current;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return current;
        link.resize(static_cast<size_t>(n));
        if (!link.empty() && link.front() == '/') {
            current = link;
        } else {
            const std::string dir = fsx::parent_of(current);
            current = (std::filesystem::path(dir.empty() ? "." : dir) / link).lexically_normal().string();
        }
    }
    return current;  // a loop of links: the open below reports it
}

// One replacement step failed: which one and why.
struct StepFailure {
    const char* step;  // "create", "write", "sync", "mode", "rename"
    std::string cause;
};

struct Replacement {
    std::string target;
    std::string temp;
};

Replacement plan(const std::string& path) {
    const std::string target = write_target(path);
    const std::string parent = fsx::parent_of(target);
    if (parent.empty() && !std::filesystem::path(target).has_relative_path())
        throw Error::format("File '{}' has no parent directory", excerpt(path));
    if (target.empty()) throw Error::format("File '{}' has no parent directory", excerpt(path));
    std::filesystem::path p(target);
    if (!p.has_filename() || p.filename() == ".." || p.filename() == ".")
        throw Error::format("File '{}' has an invalid name", excerpt(path));
    const std::string name = p.filename().string();
    if (!utils::is_valid_utf8(name)) throw Error::format("File '{}' has an invalid name", excerpt(path));
    const std::string dir = parent.empty() ? "." : parent;
    return {target, fsx::join_path(dir, "." + name + ".korvel-autosave-" + new_uuid() + ".tmp")};
}

// Steps 4 to 10 of the replacement; nothing is left behind on failure.
std::optional<StepFailure> replace(const Replacement& r, std::string_view bytes) {
    std::optional<mode_t> mode;
    std::optional<std::pair<uid_t, gid_t>> owner;
    if (auto st = fsx::stat_path(r.target)) {
        mode = st->st_mode & 07777;
        owner = std::make_pair(st->st_uid, st->st_gid);
    }
    // The temporary file never has more permissions than the file it replaces.
    const mode_t create_mode = mode ? (*mode & 0666) : 0666;
    const int fd = ::open(r.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0) return StepFailure{"create", fsx::os_error(errno)};
    auto fail = [&](const char* step, int err) {
        ::close(fd);
        ::unlink(r.temp.c_str());
        return StepFailure{step, fsx::os_error(err)};
    };
    fsx::crash_point("atomic-replace:created");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", errno);
        }
        done += static_cast<size_t>(n);
    }
    fsx::crash_point("atomic-replace:written");
    if (owner) (void)!::fchown(fd, owner->first, owner->second);  // keeps the owner where allowed
    if (mode && ::fchmod(fd, *mode) != 0) return fail("mode", errno);
    if (::fsync(fd) != 0) return fail("sync", errno);
    fsx::crash_point("atomic-replace:synced");
    ::close(fd);
    if (::rename(r.temp.c_str(), r.target.c_str()) != 0) {
        const int err = errno;
        ::unlink(r.temp.c_str());
        return StepFailure{"rename", fsx::os_error(err)};
    }
    fsx::crash_point("atomic-replace:renamed");
    fsx::sync_directory(fsx::parent_of(r.target));
    return std::nullopt;
}

}  // namespace

std::string revision(std::string_view bytes) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, bytes.data(), bytes.size());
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

ReadResult read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {std::nullopt, errno};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {std::nullopt, EISDIR};
    }
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return {std::nullopt, err};
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return {std::move(out), 0};
}

std::optional<std::string> current_revision(const std::string& path) {
    auto r = read_whole_file(path);
    if (!r.bytes) {
        if (r.error == ENOENT) return std::nullopt;
        throw Error::format("Failed to read file '{}' for revision check: {}", excerpt(path), fsx::os_error(r.error));
    }
    return revision(*r.bytes);
}

TextSnapshot read_utf8(const std::string& path) {
    auto r = read_whole_file(path);
    if (!r.bytes) throw Error::format("Failed to read file '{}': {}", excerpt(path), fsx::os_error(r.error));
    std::string rev = revision(*r.bytes);
    if (auto bad = utils::invalid_utf8_at(*r.bytes))
        throw Error::format("File '{}' is not valid UTF-8: invalid utf-8 sequence at byte offset {}", excerpt(path), *bad);
    return {std::move(*r.bytes), std::move(rev)};
}

std::string atomic_replace(const std::string& path, std::string_view bytes) {
    const Replacement r = plan(path);
    if (auto f = replace(r, bytes)) {
        const std::string_view step = f->step;
        if (step == "create") throw Error::format("Failed to create autosave temp file: {}", f->cause);
        if (step == "write") throw Error::format("Failed to write autosave temp file: {}", f->cause);
        if (step == "sync") throw Error::format("Failed to sync autosave temp file: {}", f->cause);
        if (step == "mode") throw Error::format("Failed to preserve file permissions: {}", f->cause);
        throw Error::format("Failed to finalize autosave: {}", f->cause);
    }
    return revision(bytes);
}

void replace_file(const std::string& path, std::string_view bytes) {
    Replacement r;
    try {
        r = plan(path);
    } catch (const Error&) {
        throw Error::format("Failed to write file '{}': {}", excerpt(path), fsx::os_error(EINVAL));
    }
    // A folder at the path is no file to replace.
    if (auto st = fsx::stat_path(r.target); st && S_ISDIR(st->st_mode))
        throw Error::format("Failed to write file '{}': {}", excerpt(path), fsx::os_error(EISDIR));
    if (auto f = replace(r, bytes)) throw Error::format("Failed to write file '{}': {}", excerpt(path), f->cause);
}

}  // namespace korvel::services::atomic_text
