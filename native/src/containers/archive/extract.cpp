/*
 * Unpacks ZIP, tar, tar.gz and 7z archives into a destination folder while holding to entry, size,
 * ratio and free-space limits. extract_archive picks or creates the folder, and extract_into
 * chooses the pass for the format. Each pass opens a Dest, through which folders below the
 * destination are reached, and a Budget that keeps the limits; libarchive reads the entries and
 * write_entry_file stores their data. Encrypted 7z archives, and callers of extract_with_7zz, go
 * through the 7zz program and a private staging folder instead. Failures inside a pass travel as
 * StepError and leave it as Error with a prefix.
 */
#include "containers/archive/extract.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "containers/archive/format.hpp"
#include "services/filesystem/entry.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

extern char** environ;

namespace korvel::containers::archive {

namespace {

std::string os_text(int err) { return fmt::format("{} (os error {})", ::strerror(err), err); }

// A failure inside one format's pass; the pass puts its own prefix in front.
struct StepError {
    std::string text;
};

// The archive's data of an entry could not be read (as opposed to written out).
struct ReadError : StepError {};

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so the descriptor keeps a single
// owner and is closed once.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The mask is read from /proc because umask() cannot report it without changing it for the whole
// process. It is read once and kept, so a later change goes unnoticed. The digits are octal:
// "0022" gives 022, which is also the value used when the line is not found.
mode_t process_umask() {
    static const mode_t mask = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        return static_cast<mode_t>(022);
    }();
    return mask;
}

// Empty components are kept: "a//b" gives "a", "", "b", "a/" gives "a", "", and an empty string
// gives one empty component. Callers drop the empty ones themselves.
std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        out.emplace_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Joins the first `n` parts, and `n` must not exceed their number. For "a", "b", "c" and 2 the
// result is "a/b"; for 0 it is empty, which Dest::dir takes as the destination itself.
std::string join(const std::vector<std::string>& parts, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

// The destination folder, and every folder below it opened beneath it: symbolic links that stay
// inside resolve, those that leave it fail with EXDEV.
class Dest {
public:
    explicit Dest(const std::string& path) {
        // The destination must already exist. A link at this path itself is followed; the
        // restriction to paths beneath starts from the folder opened here.
        root_ = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root_.fd < 0) throw StepError{os_text(errno)};
    }
    int root() const { return root_.fd; }

    // The folder `rel` (components without "." or ".."), created with its missing ancestors when
    // `create`; the descriptor stays owned here.
    int dir(const std::string& rel, bool create) {
        if (rel.empty()) return root_.fd;
        // One folder stays open between calls. The number handed out is borrowed: a dir() call for
        // another path, or forget(), closes it, so a caller that needs two folders at once has to
        // duplicate the first.
        if (rel == cached_path_ && cached_.fd >= 0) return cached_.fd;
        Fd fd(open_beneath(rel));
        // Other errors, such as EXDEV for a link that leaves the destination, must not lead to
        // creating anything, so folders are made for ENOENT alone.
        if (fd.fd < 0 && errno == ENOENT && create) {
            auto parts = split(rel);
            int parent = root_.fd;
            Fd held;
            for (size_t i = 0; i < parts.size(); ++i) {
                // For "a/b/c" this makes "a" in the root, opens "a", makes "b" inside it, and so
                // on. EEXIST is accepted because the leading folders may already be there.
                if (::mkdirat(parent, parts[i].c_str(), 0777) != 0 && errno != EEXIST) throw StepError{os_text(errno)};
                // Each prefix is opened again from the root rather than from its parent, so that a
                // link among the existing folders is resolved under the same beneath-the-root
                // rule.
                Fd next(open_beneath(join(parts, i + 1)));
                if (next.fd < 0) throw StepError{escape_text(errno)};
                // The move closes the previous folder, which is no longer needed once the next one
                // is open; `parent` must then be set to the new number.
                held = std::move(next);
                parent = held.fd;
            }
            fd = std::move(held);
        }
        if (fd.fd < 0) throw StepError{escape_text(errno)};
        cached_ = std::move(fd);
        cached_path_ = rel;
        return cached_.fd;
    }
    void forget() {
        cached_.reset();
        cached_path_.clear();
    }

    static std::string escape_text(int err) {
        // Because of RESOLVE_BENEATH, EXDEV here means a path that leaves the root rather than a
        // second file system, so the system's own text would mislead.
        if (err == EXDEV) return "the path leads outside the destination folder";
        return os_text(err);
    }

private:
    // The kernel checks the whole resolution in one step, so no link can be swapped between a
    // check and the open. Absolute links and ".." above the root are refused as well. There is no
    // fallback: where openat2 is missing, opening a folder below the root fails.
    int open_beneath(const std::string& rel) const {
        struct open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        return static_cast<int>(::syscall(SYS_openat2, root_.fd, rel.c_str(), &how, sizeof how));
    }
    Fd root_;
    Fd cached_;
    std::string cached_path_;
};

// How much one extraction has written, against its limits and the free space of the destination.
class Budget {
public:
    // An archive size of 0, which file_size_of gives when stat fails, is raised to 1 so that the
    // ratio can be divided. The limits are kept by reference and must outlive the object.
    Budget(const ExtractLimits& l, uint64_t archive_size, int root) : l_(l), archive_size_(std::max<uint64_t>(archive_size, 1)), root_(root) {}
    void entry() {
        if (++entries_ > l_.max_entries) throw StepError{fmt::format("the archive holds more than {} entries", l_.max_entries)};
    }
    // Before an entry of `size` bytes (or a whole archive of declared sizes).
    void room_for(uint64_t size) {
        // Entries below 1 MiB skip the file system query, which would otherwise run for every
        // small file.
        if (size < (uint64_t{1} << 20)) return;
        check_free(size);
    }
    // Called before the bytes are written, so a limit stops the extraction before the block that
    // would exceed it reaches the disk.
    void add(uint64_t n) {
        total_ += n;
        since_check_ += n;
        if (total_ > l_.max_total_bytes) throw StepError{fmt::format("the archive expands to more than {} bytes", l_.max_total_bytes)};
        // The division rounds down and the comparison includes equality. With an archive of 1000
        // bytes and max_ratio 100, a total of 99999 gives 99 and passes, while 100000 gives 100
        // and fails, provided the total is above ratio_floor. The floor spares small archives that
        // merely compress well.
        if (total_ > l_.ratio_floor && total_ / archive_size_ >= l_.max_ratio)
            throw StepError{fmt::format("the archive expands to more than {} times its size", l_.max_ratio)};
        // Free space is asked for again after each 64 MiB written, since other programs may be
        // filling the disk too. With a need of 0 the check fails only when nothing is left.
        if (since_check_ >= (uint64_t{64} << 20)) {
            since_check_ = 0;
            check_free(0);
        }
    }
    uint64_t total() const { return total_; }

private:
    void check_free(uint64_t need) {
        struct statvfs v {};
        // If the free space cannot be found out, the check is passed over and a full disk shows up
        // as a write error instead.
        if (::fstatvfs(root_, &v) != 0) return;
        uint64_t avail = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
        if (need > avail || avail == 0)
            throw StepError{fmt::format("not enough free space in the destination ({} bytes needed, {} free)", need, avail)};
    }
    const ExtractLimits& l_;
    uint64_t archive_size_;
    int root_;
    uint64_t entries_ = 0, total_ = 0, since_check_ = 0;
};

// What a folder entry asks for, kept until the contents are in place. `rel` is the joined path
// that Dest::dir takes.
struct DirMeta {
    std::string rel;
    mode_t mode;
    std::optional<struct timespec> mtime;
};

// Modes and times of folders, applied at the end (deepest first) so that a read-only folder still
// receives its contents.
void apply_dir_meta(Dest& d, std::vector<DirMeta>& metas) {
    d.forget();
    // A folder's path is longer than its parent's, so "a/b" is handled before "a". The other way
    // round, a mode on "a" without search permission would keep "a/b" from being opened.
    std::sort(metas.begin(), metas.end(), [](const DirMeta& a, const DirMeta& b) { return a.rel.size() > b.rel.size(); });
    for (const auto& m : metas) {
        int fd;
        try {
            fd = d.dir(m.rel, false);
        } catch (const StepError&) {
            // A folder that can no longer be opened, for instance because a later entry replaced
            // part of its path, is skipped and does not fail the extraction.
            continue;
        }
        ::fchmod(fd, m.mode & 0777 & ~process_umask());
        if (m.mtime) {
            struct timespec ts[2] = {{0, UTIME_OMIT}, *m.mtime};
            ::futimens(fd, ts);
        }
    }
    d.forget();
}

// Removes what stands at `leaf` (not a folder) so that a new file or link can take its place.
void clear_leaf(int parent, const std::string& leaf) {
    // A missing name is fine. Without AT_REMOVEDIR the call fails on a folder, so a file entry
    // cannot replace an existing folder and the extraction stops there.
    if (::unlinkat(parent, leaf.c_str(), 0) != 0 && errno != ENOENT) throw StepError{os_text(errno)};
}

struct Reader {
    struct archive* a = archive_read_new();
    ~Reader() { archive_read_free(a); }
    std::string text() const {
        const char* s = archive_error_string(a);
        return s ? s : "unknown archive error";
    }
};

// Copies the current entry's data into `fd`; a first block is passed in when it was read already.
// With `warnings_fail`, a warning of the reader fails the copy as well (a ZIP entry's CRC mismatch
// is one: the data written is not what was stored).
void copy_data(struct archive* a, int fd, Budget& budget, const void* buf, size_t size, la_int64_t off, int first_rc, bool warnings_fail) {
    int rc = first_rc;
    la_int64_t end = 0;
    for (;;) {
        if (rc == ARCHIVE_EOF) break;
        // With `warnings_fail` off, a block that came with a warning is still written. ReadError
        // rather than StepError tells the ZIP pass that the archive, not the disk, is at fault.
        if (rc < ARCHIVE_WARN || (warnings_fail && rc == ARCHIVE_WARN)) {
            const char* s = archive_error_string(a);
            throw ReadError{{s ? s : "unknown archive error"}};
        }
        budget.add(size);
        const char* p = static_cast<const char*>(buf);
        size_t left = size;
        while (left > 0) {
            // Each block goes to its own offset, so the gaps of a sparse entry stay holes. pwrite
            // may write less than asked, hence the loop over what is left.
            ssize_t n = ::pwrite(fd, p, left, off);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw StepError{os_text(errno)};
            }
            p += n;
            off += n;
            left -= static_cast<size_t>(n);
        }
        end = std::max(end, off);
        rc = archive_read_data_block(a, &buf, &size, &off);
    }
    (void)end;
}

struct Leaf {
    std::string parent;
    std::string name;
};

// "a", "b", "c" gives parent "a/b" and name "c"; a single part gives an empty parent, the
// destination itself. `parts` must not be empty.
Leaf leaf_of(const std::vector<std::string>& parts) { return {join(parts, parts.size() - 1), parts.back()}; }

// A new regular file at `leaf` holding the current entry's data; removed again when the copy fails.
void write_entry_file(Dest& d, const Leaf& leaf, mode_t mode, struct archive* a, Budget& budget, const void* buf, size_t size, la_int64_t off, int first_rc,
                      la_int64_t declared, const std::optional<std::string>& text, std::string_view create_prefix, bool warnings_fail = false) {
    // `parent` is borrowed from the Dest. Nothing below calls dir() again, so it is still open
    // when the handler removes the file.
    int parent = d.dir(leaf.parent, true);
    clear_leaf(parent, leaf.name);
    // After clear_leaf the name has to be free. O_EXCL fails if something appears there in
    // between, and with O_NOFOLLOW the data is not written through a link. The kernel applies the
    // umask to the mode.
    Fd fd(::openat(parent, leaf.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (fd.fd < 0) throw StepError{fmt::format("{}{}", create_prefix, os_text(errno))};
    try {
        // Given a text, the file gets that text and the archive is not read. The ZIP and 7z passes
        // use this for link entries, which become regular files holding the link's target.
        if (text) {
            budget.add(text->size());
            if (::write(fd.fd, text->data(), text->size()) != static_cast<ssize_t>(text->size())) throw StepError{os_text(errno)};
        } else {
            copy_data(a, fd.fd, budget, buf, size, off, first_rc, warnings_fail);
            struct stat st {};
            // A sparse file that ends in a hole has no block for its end. If 8192 bytes are
            // declared and the last data stops at 4096, the file is extended to 8192. A declared
            // size of 0 turns this off.
            if (declared > 0 && ::fstat(fd.fd, &st) == 0 && st.st_size < declared && ::ftruncate(fd.fd, declared) != 0) throw StepError{os_text(errno)};
        }
    } catch (...) {
        ::unlinkat(parent, leaf.name.c_str(), 0);
        // The original exception goes on unchanged, so callers can still tell ReadError from
        // StepError.
        throw;
    }
}

// Components of an enclosed name with "." and ".." worked out; empty for the top itself.
std::vector<std::string> enclosed_parts(std::string_view name) {
    std::vector<std::string> out;
    for (auto& c : split(name)) {
        if (c.empty() || c == ".") continue;
        // "a/../b" gives just "b". A ".." with nothing before it is ignored here, so callers ask
        // is_enclosed first and skip such names.
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    return out;
}

uint64_t file_size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// ---- tar ------------------------------------------------------------------------------------

// A tar entry's path below the destination: root prefix and "." dropped; none when it has "..".
std::optional<std::vector<std::string>> tar_parts(std::string_view name) {
    // "/x/./y" gives "x", "y": an absolute name is placed below the destination instead of being
    // refused, unlike in the ZIP and 7z passes.
    std::vector<std::string> out;
    for (auto& c : split(name)) {
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::nullopt;
        out.push_back(c);
    }
    return out;
}

uint64_t extract_tar(const std::string& archive, const std::string& dest, bool gz, const ExtractLimits& limits) {
    const char* prefix = gz ? "Failed to extract tar.gz: " : "Failed to extract tar: ";
    // Declared before the reader and therefore closed after it; libarchive does not take over a
    // descriptor opened by the caller.
    Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw Error(fmt::format("Failed to open archive: {}", os_text(errno)));
    Reader r;
    archive_read_support_format_tar(r.a);
    archive_read_support_format_gnutar(r.a);
    if (gz) archive_read_support_filter_gzip(r.a);
    if (archive_read_open_fd(r.a, in.fd, 32 * 1024) != ARCHIVE_OK) throw Error(fmt::format("{}{}", prefix, r.text()));
    uint64_t count = 0;
    std::vector<DirMeta> metas;
    try {
        Dest d(dest);
        Budget budget(limits, file_size_of(archive), d.root());
        struct archive_entry* e = nullptr;
        for (;;) {
            int rc = archive_read_next_header(r.a, &e);
            if (rc == ARCHIVE_EOF) break;
            // A warning about a header is tolerated and the entry is still handled.
            if (rc < ARCHIVE_WARN) throw StepError{r.text()};
            budget.entry();
            const char* name = archive_entry_pathname(e);
            if (!name) continue;
            auto parts = tar_parts(name);
            // Names with ".." are skipped without an error. So is the entry for the top itself,
            // such as "./", which leaves the destination's own mode and time alone.
            if (!parts || parts->empty()) continue;
            mode_t mode = archive_entry_perm(e);
            std::optional<struct timespec> mtime;
            if (archive_entry_mtime_is_set(e)) mtime = timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
            // Applied after the content is written, since writing would set the time anew. The
            // access time is left as it is, a link gets the time itself, and a failure is ignored.
            auto set_time = [&](int parent, const std::string& leaf) {
                if (!mtime) return;
                struct timespec ts[2] = {{0, UTIME_OMIT}, *mtime};
                ::utimensat(parent, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
            };
            Leaf leaf = leaf_of(*parts);
            const char* hardlink = archive_entry_hardlink(e);
            if (hardlink) {
                // The target is a path inside the archive, so it goes through the same rules as an
                // entry's name. Its folder is not created: a link to something not yet extracted
                // is an error.
                auto target = tar_parts(hardlink);
                if (!target || target->empty()) continue;
                Leaf tl = leaf_of(*target);
                int tparent = d.dir(tl.parent, false);
                // The next dir() call may close the folder behind `tparent`, so a duplicate is
                // held for linkat.
                Fd tdup(::fcntl(tparent, F_DUPFD_CLOEXEC, 0));
                int parent = d.dir(leaf.parent, true);
                clear_leaf(parent, leaf.name);
                if (::linkat(tdup.fd, tl.name.c_str(), parent, leaf.name.c_str(), 0) != 0) throw StepError{fmt::format("cannot link {}: {}", name, os_text(errno))};
                ++count;
                continue;
            }
            switch (archive_entry_filetype(e)) {
                case AE_IFDIR:
                    d.dir(join(*parts, parts->size()), true);
                    // The folder is created with default permissions for now. Its own mode and
                    // time wait for apply_dir_meta, because adding files later would change the
                    // time.
                    metas.push_back({join(*parts, parts->size()), mode, mtime});
                    break;
                case AE_IFLNK: {
                    // The target is stored as the archive gives it. Whether the link may be passed
                    // through is decided when a later entry names a path below it and Dest::dir
                    // resolves that path.
                    const char* target = archive_entry_symlink(e);
                    int parent = d.dir(leaf.parent, true);
                    clear_leaf(parent, leaf.name);
                    if (::symlinkat(target ? target : "", parent, leaf.name.c_str()) != 0) throw StepError{fmt::format("cannot create link {}: {}", name, os_text(errno))};
                    set_time(parent, leaf.name);
                    ++count;
                    break;
                }
                case AE_IFREG: {
                    // An unset size counts as 0, and a negative one is raised to 0 for the space
                    // check, where a cast to unsigned would otherwise make it huge.
                    la_int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
                    budget.room_for(static_cast<uint64_t>(std::max<la_int64_t>(declared, 0)));
                    const void* buf = nullptr;
                    size_t size = 0;
                    la_int64_t off = 0;
                    // write_entry_file expects the first block already read. For an empty file
                    // this returns ARCHIVE_EOF, and the copy ends without writing.
                    int first = archive_read_data_block(r.a, &buf, &size, &off);
                    write_entry_file(d, leaf, mode, r.a, budget, buf, size, off, first, declared, std::nullopt, "");
                    set_time(d.dir(leaf.parent, false), leaf.name);
                    ++count;
                    break;
                }
                default:
                    // Devices, pipes and sockets are not made from an archive.
                    break;
            }
        }
        // Reached after the last entry was read without a failure; an extraction that throws
        // leaves the folders with their default modes.
        apply_dir_meta(d, metas);
    } catch (const StepError& s) {
        throw Error(fmt::format("{}{}", prefix, s.text));
    }
    return count;
}

// ---- ZIP ------------------------------------------------------------------------------------

uint64_t le(const std::string& b, size_t at, int n) {
    // Reads `n` bytes at `at`, lowest byte first: 34 12 in hex gives 0x1234. The caller must make
    // sure that the bytes are there.
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// One central directory entry. `index` is its place in the directory and appears in error
// messages, while the reading order follows `offset`.
struct ZipRecord {
    size_t index;
    std::string name;
    uint64_t offset = 0, compressed = 0, uncompressed = 0;
    unsigned made_by = 0;
    uint32_t external = 0;
};

struct ZipDirectory {
    std::vector<ZipRecord> records;  // in the directory's order
    uint64_t cd_offset = 0;
};

// The central directory, read straight from the file (the end record, ZIP64 included).
ZipDirectory read_zip_directory(int fd) {
    off_t size = ::lseek(fd, 0, SEEK_END);
    // The end record alone takes 22 bytes. Checking this first also keeps `len - 22` below from
    // wrapping around.
    if (size < 22) throw StepError{"the file is too short to be a ZIP archive"};
    // The end record is followed by a comment of at most 65535 bytes, so it has to start within
    // this much of the end.
    size_t len = static_cast<size_t>(std::min<off_t>(size, 65535 + 22));
    std::string tail(len, '\0');
    if (::pread(fd, tail.data(), len, size - static_cast<off_t>(len)) != static_cast<ssize_t>(len)) throw StepError{os_text(errno)};
    size_t eocd = std::string::npos;
    // Searches backwards from the last place where the record fits. The signature could also occur
    // inside a comment, so the comment length must reach exactly to the end of the file as well.
    for (size_t i = len - 22 + 1; i-- > 0;)
        if (tail.compare(i, 4, "PK\x05\x06") == 0 && i + 22 + le(tail, i + 20, 2) == len) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos) throw StepError{"no end of central directory record"};
    uint64_t count = le(tail, eocd + 10, 2), cd_size = le(tail, eocd + 12, 4), cd_off = le(tail, eocd + 16, 4);
    // Values too large for the old fields are stored as all ones, and the real ones are in the
    // ZIP64 end record. Its locator is 20 bytes long and stands directly before the old end
    // record; the record's offset is 8 bytes into it.
    if ((cd_size == 0xFFFFFFFF || cd_off == 0xFFFFFFFF || count == 0xFFFF) && eocd >= 20 && tail.compare(eocd - 20, 4, "PK\x06\x07") == 0) {
        std::string z(56, '\0');
        off_t at = static_cast<off_t>(le(tail, eocd - 20 + 8, 8));
        if (::pread(fd, z.data(), 56, at) != 56 || z.compare(0, 4, "PK\x06\x06") != 0) throw StepError{"damaged ZIP64 end record"};
        count = le(z, 32, 8);
        cd_size = le(z, 40, 8);
        cd_off = le(z, 48, 8);
    }
    // Compared by subtraction, because cd_off + cd_size could overflow with 64-bit values from the
    // file. The check also bounds the allocation that follows by the file's size.
    if (cd_size > static_cast<uint64_t>(size) || cd_off > static_cast<uint64_t>(size) - cd_size) throw StepError{"the central directory lies outside the file"};
    std::string cd(cd_size, '\0');
    if (cd_size && ::pread(fd, cd.data(), cd_size, static_cast<off_t>(cd_off)) != static_cast<ssize_t>(cd_size)) throw StepError{os_text(errno)};
    ZipDirectory out;
    out.cd_offset = cd_off;
    // A record has 46 fixed bytes, then name, extra fields and comment. The loop ends at the first
    // place without the signature; the count check after it catches a directory that stops early.
    for (size_t p = 0; p + 46 <= cd.size() && cd.compare(p, 4, "PK\x01\x02") == 0;) {
        size_t nlen = le(cd, p + 28, 2), xlen = le(cd, p + 30, 2), clen = le(cd, p + 32, 2);
        if (p + 46 + nlen + xlen + clen > cd.size()) throw StepError{"damaged central directory"};
        ZipRecord rec;
        rec.index = out.records.size();
        rec.name.assign(cd.data() + p + 46, nlen);
        // The upper byte of the "made by" field names the system, and zip_mode needs nothing else
        // from it.
        rec.made_by = static_cast<unsigned>(le(cd, p + 5, 1));
        rec.compressed = le(cd, p + 20, 4);
        rec.uncompressed = le(cd, p + 24, 4);
        rec.external = static_cast<uint32_t>(le(cd, p + 38, 4));
        rec.offset = le(cd, p + 42, 4);
        // Walks the extra fields, each with a 2-byte id, a 2-byte length and its data. Id 1 is
        // ZIP64.
        for (size_t x = p + 46 + nlen; x + 4 <= p + 46 + nlen + xlen;) {
            size_t id = le(cd, x, 2), sz = le(cd, x + 2, 2);
            if (id == 1) {
                size_t at = x + 4, stop = x + 4 + sz;
                // The field holds only the values that are all ones in the fixed part, in this
                // order. If just the offset is 0xFFFFFFFF, the first 8 bytes are the offset, so
                // `at` moves on only past values that were taken.
                if (rec.uncompressed == 0xFFFFFFFF && at + 8 <= stop) rec.uncompressed = le(cd, at, 8), at += 8;
                if (rec.compressed == 0xFFFFFFFF && at + 8 <= stop) rec.compressed = le(cd, at, 8), at += 8;
                if (rec.offset == 0xFFFFFFFF && at + 8 <= stop) rec.offset = le(cd, at, 8);
                break;
            }
            x += 4 + sz;
        }
        out.records.push_back(std::move(rec));
        p += 46 + nlen + xlen + clen;
    }
    if (out.records.size() != count) throw StepError{fmt::format("the central directory lists {} of {} entries", out.records.size(), count)};
    return out;
}

// Entries whose data overlap another entry's local record share their bytes: a way to make a small
// file expand many times over. Refused.
void check_no_overlap(std::vector<const ZipRecord*> sorted, uint64_t cd_offset) {
    // The list is a copy, so sorting it does not disturb the caller's order.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Counts the 30 fixed bytes of the local header, the name and the compressed data. An
        // entry at 0 with a 5-letter name and 100 bytes of data ends at 135, and the next may
        // start no earlier. The local extra field is not counted, so the real end may lie further
        // on.
        uint64_t end = sorted[i]->offset + 30 + sorted[i]->name.size() + sorted[i]->compressed;
        uint64_t next = i + 1 < sorted.size() ? sorted[i + 1]->offset : cd_offset;
        if (end > next)
            throw StepError{fmt::format("entry {} overlaps {}", sorted[i]->index, i + 1 < sorted.size() ? fmt::format("entry {}", sorted[i + 1]->index) : std::string("the central directory"))};
    }
}

// The permission bits an entry carries: Unix entries their own, MS-DOS and Windows ones from the
// folder and read-only attributes; none for other systems or empty attributes.
std::optional<mode_t> zip_mode(const ZipRecord& r, bool folder) {
    if (r.external == 0) return std::nullopt;
    // Unix keeps the file mode in the upper 16 bits: 0x81A40000 gives 0100644, and the mask leaves
    // 0644.
    if (r.made_by == 3) return static_cast<mode_t>(r.external >> 16) & 07777;
    if (r.made_by == 0 || r.made_by == 10 || r.made_by == 11 || r.made_by == 14) {
        bool dir = (r.external & 0x10) != 0 || folder;
        mode_t m = dir ? 0775 : 0664;
        // Read-only takes away the write bits: 0664 becomes 0444 and 0775 becomes 0555.
        if (r.external & 0x01) m &= 0555;
        return m;
    }
    return std::nullopt;
}

// libarchive reports password trouble with the same codes as other failures, so the ZIP pass looks
// at the words of the message to tell them apart.
bool names_password(std::string_view text) {
    std::string t = utils::to_lower(text);
    return t.find("passphrase") != std::string::npos || t.find("password") != std::string::npos || t.find("decrypt") != std::string::npos ||
           t.find("encrypt") != std::string::npos;
}

uint64_t extract_zip(const std::string& archive, const std::string& dest, const std::optional<std::string>& password, const ExtractLimits& limits) {
    Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw Error(fmt::format("Failed to open archive: {}", os_text(errno)));
    ZipDirectory dir;
    try {
        dir = read_zip_directory(in.fd);
        std::vector<const ZipRecord*> ptrs;
        for (auto& r : dir.records) ptrs.push_back(&r);
        check_no_overlap(ptrs, dir.cd_offset);
    } catch (const StepError& s) {
        throw Error(fmt::format("Failed to read ZIP archive: {}", s.text));
    }
    // An archive without entries is a success with a count of 0, decided before the reader is
    // opened.
    if (dir.records.empty()) return 0;
    // The reader takes entries in the order of their local records.
    std::vector<const ZipRecord*> by_offset;
    for (auto& r : dir.records) by_offset.push_back(&r);
    // Pairs the k-th header from the reader with its directory record. If the directory lists b at
    // offset 500 and then a at 0, the reader gives a first, and by_offset[0] has index 1. Modes
    // and the numbers in messages depend on this pairing.
    std::stable_sort(by_offset.begin(), by_offset.end(), [](auto* a, auto* b) { return a->offset < b->offset; });

    Reader r;
    archive_read_support_format_zip_seekable(r.a);
    if (password) archive_read_add_passphrase(r.a, password->c_str());
    if (archive_read_open_fd(r.a, in.fd, 64 * 1024) != ARCHIVE_OK) throw Error(fmt::format("Failed to read ZIP archive: {}", r.text()));

    uint64_t count = 0;
    std::vector<DirMeta> metas;
    // Optional because Dest has no default constructor and its failure needs wording of its own,
    // while the object has to outlive that try block.
    std::optional<Dest> d;
    try {
        d.emplace(dest);
    } catch (const StepError& s) {
        throw Error(fmt::format("Failed to create directory: {}", s.text));
    }
    Budget budget(limits, file_size_of(archive), d->root());
    uint64_t declared = 0;
    // The sizes declared by all entries are added up and compared with the free space before
    // anything is written.
    for (auto& rec : dir.records) declared += rec.uncompressed;
    try {
        budget.room_for(declared);
    } catch (const StepError& s) {
        throw Error(fmt::format("Failed to write file: {}", s.text));
    }

    struct archive_entry* e = nullptr;
    for (size_t k = 0;; ++k) {
        int rc = archive_read_next_header(r.a, &e);
        size_t index = k < by_offset.size() ? by_offset[k]->index : k;
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) {
            if (password) throw Error(fmt::format("Failed to decrypt entry {}: {}", index, r.text()));
            throw Error(fmt::format("Failed to read entry {}: {}", index, r.text()));
        }
        const ZipRecord* rec = k < by_offset.size() ? by_offset[k] : nullptr;
        try {
            budget.entry();
        } catch (const StepError& s) {
            throw Error(fmt::format("Failed to write file: {}", s.text));
        }
        const char* cname = archive_entry_pathname(e);
        std::string name = cname ? cname : (rec ? rec->name : std::string());
        bool encrypted = archive_entry_is_data_encrypted(e) != 0;
        // Without a password an encrypted entry ends the extraction here; files from earlier
        // entries stay in place.
        if (encrypted && !password)
            throw Error(fmt::format("Failed to read entry {}: the entry is encrypted and needs a password", index));
        // Some archives mark a folder only by the slash at the end of its name, so the name counts
        // as well as the entry's type.
        bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        bool is_link = archive_entry_filetype(e) == AE_IFLNK;
        if (!folder && archive_entry_filetype(e) == AE_IFDIR) folder = true;

        // Open the entry: its first block proves the password before anything is written.
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t off = 0;
        int first = ARCHIVE_EOF;
        if (!folder && !is_link) {
            first = archive_read_data_block(r.a, &buf, &size, &off);
            // True for warnings and worse, but not for ARCHIVE_OK or ARCHIVE_EOF. Failures that
            // have nothing to do with a password pass on: copy_data gets the same code in `first`
            // and reports it as a ReadError.
            if (first <= ARCHIVE_WARN) {
                std::string text = r.text();
                if (encrypted || names_password(text)) {
                    if (password) throw Error(fmt::format("Failed to decrypt entry {}: wrong password ({})", index, text));
                    throw Error(fmt::format("Failed to read entry {}: {}", index, text));
                }
            }
        }
        // Names that leave the destination are skipped, not treated as an error. The reader passes
        // over what is left of their data at the next header.
        if (!is_enclosed(name)) continue;
        auto parts = enclosed_parts(name);
        if (parts.empty()) continue;
        std::optional<mode_t> mode = rec ? zip_mode(*rec, folder) : std::nullopt;
        std::string rel = join(parts, parts.size());
        if (folder) {
            try {
                d->dir(rel, true);
            } catch (const StepError& s) {
                throw Error(fmt::format("Failed to create directory: {}", s.text));
            }
            // A folder without usable attributes keeps the mode it was created with.
            if (mode) metas.push_back({rel, *mode, std::nullopt});
            continue;
        }
        Leaf leaf = leaf_of(parts);
        try {
            d->dir(leaf.parent, true);
        } catch (const StepError& s) {
            throw Error(fmt::format("Failed to create parent directory: {}", s.text));
        }
        try {
            budget.room_for(archive_entry_size_is_set(e) ? static_cast<uint64_t>(archive_entry_size(e)) : 0);
            std::optional<std::string> text;
            if (is_link) {
                const char* t = archive_entry_symlink(e);
                text = t ? t : "";
            }
            mode_t m = mode.value_or(0666) & 0777;
            // A ZIP checks a password with one byte only, so about one wrong password in 256 opens
            // a traditionally encrypted entry: its data then fails the entry's CRC at the end.
            write_entry_file(*d, leaf, m, r.a, budget, buf, size, off, first, 0, text, "\x01", true);
            // The mask has to be applied by hand, since chmod, unlike open, ignores the umask.
            if (mode) ::fchmodat(d->dir(leaf.parent, false), leaf.name.c_str(), m & ~process_umask(), 0);
        } catch (const ReadError& s) {
            if (encrypted && password) throw Error(fmt::format("Failed to decrypt entry {}: wrong password ({})", index, s.text));
            throw Error(fmt::format("Failed to read entry {}: {}", index, s.text));
        } catch (const StepError& s) {
            // write_entry_file puts the byte 1 in front of an open failure alone. That separates
            // "could not create" from "could not write" without another exception type, and the
            // mark is cut off again here.
            if (!s.text.empty() && s.text[0] == '\x01') throw Error(fmt::format("Failed to create file: {}", s.text.substr(1)));
            throw Error(fmt::format("Failed to write file: {}", s.text));
        }
        ++count;
    }
    apply_dir_meta(*d, metas);
    return count;
}

// ---- 7z -------------------------------------------------------------------------------------

// What `7zz` printed, cut to its last lines.
std::string tail_lines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    std::string out;
    size_t lines = 0;
    // Walks back to the third line break from the end: "a", "b", "c", "d" on four lines gives "b c
    // d". With fewer breaks the whole text is kept.
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == '\n' && ++lines == 3) {
            out = s.substr(i + 1);
            break;
        }
    }
    if (out.empty()) out = s;
    for (auto& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// Runs 7zz to extract `archive` into `into`, with the password as one line on its standard input,
// a UTF-8 locale, and every question answered; returns what it printed when it fails.
std::optional<std::string> run_7zz(const std::string& archive, const std::string& into, const std::string& password) {
    // One pipe feeds the child's standard input, the other collects its output and errors. Both
    // are close-on-exec, so the child keeps only the copies made by dup2; an inherited write end
    // of the input pipe would keep it from ever seeing the end of its input.
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return os_text(errno);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]), ::close(in_pipe[1]);
        return os_text(errno);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
    // "--" ends the options, so an archive path that starts with a dash is not read as one. The
    // password is not among the arguments, where other processes could see it.
    std::vector<std::string> args = {"7zz", "x", "-y", "-bd", "-bsp0", "-bso0", "-o" + into, "--", archive};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        // Locale settings are left out and one is added at the end, because LC_ALL overrides the
        // rest and a duplicate could make the result depend on which copy is found first.
        if (v.rfind("LC_", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LANGUAGE=", 0) == 0) continue;
        envs.emplace_back(v);
    }
    envs.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "7zz", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // posix_spawnp returns the error number instead of setting errno. No child exists in this
    // case, so nothing has to be waited for.
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        return fmt::format("the 7zz tool could not be started: {}", os_text(rc));
    }
    std::string line = password + "\n";
    // A closed pipe (7zz did not ask) is no failure: the signal is ignored for this write.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    // Blocked for this thread only, so the handling of signals in the rest of the process does not
    // change.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    ssize_t w = ::write(in_pipe[1], line.data(), line.size());
    (void)w;
    struct timespec zero {};
    siginfo_t si;
    // Takes a SIGPIPE caused by the write out of the pending set. If it were still pending,
    // restoring the mask would deliver it and by default end the process.
    while (sigtimedwait(&block, &si, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(in_pipe[1]);
    std::string output;
    char chunk[4096];
    // Reads until the child has closed its end, which works because the parent's copy of the write
    // end was closed above. Beyond 64 KiB the output is read but dropped; if reading stopped, the
    // child would block on a full pipe.
    for (;;) {
        ssize_t n = ::read(out_pipe[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < 64 * 1024) output.append(chunk, static_cast<size_t>(n));
    }
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Any other exit code, or an end by a signal, counts as a failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    std::string text = tail_lines(output);
    if (text.empty()) text = "7zz failed";
    return text;
}

void remove_tree(int parent, const std::string& name) {
    // O_NOFOLLOW makes the open fail on a link, so the contents of a folder that a link points to
    // are not deleted.
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* dirp = ::fdopendir(fd);
        if (dirp) {
            // Names are gathered first, because removing entries while readdir is running may make
            // it miss some.
            std::vector<std::pair<std::string, bool>> items;
            while (auto* ent = ::readdir(dirp)) {
                std::string n = ent->d_name;
                if (n == "." || n == "..") continue;
                items.emplace_back(n, ent->d_type == DT_DIR);
            }
            for (auto& [n, isdir] : items) {
                if (isdir) remove_tree(::dirfd(dirp), n);
                else ::unlinkat(::dirfd(dirp), n.c_str(), 0);
            }
            ::closedir(dirp);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Moves what 7zz wrote into its private folder to its place beneath the destination: folders and
// regular files only.
void move_staged(Dest& d, int from, const std::string& rel, uint64_t& count, Budget& budget) {
    // fdopendir takes over the descriptor it is given, so it gets a duplicate and `from` stays
    // with the caller. After success the number is dropped from dupfd, since closedir will close
    // it.
    Fd dupfd(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    DIR* dirp = ::fdopendir(dupfd.fd);
    if (!dirp) throw StepError{os_text(errno)};
    dupfd.fd = -1;
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dirp, ::closedir);
    std::vector<std::string> names;
    while (auto* ent = ::readdir(dirp)) {
        std::string n = ent->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (auto& n : names) {
        struct stat st {};
        // The name itself is examined, not what a link leads to. Links and special files match
        // neither branch and stay behind, to be deleted with the staging folder.
        if (::fstatat(::dirfd(dirp), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string child = rel.empty() ? n : rel + "/" + n;
        if (S_ISDIR(st.st_mode)) {
            // Creates the folder even if nothing goes into it, so empty folders of the archive
            // survive.
            d.dir(child, true);
            Fd sub(::openat(::dirfd(dirp), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) throw StepError{os_text(errno)};
            move_staged(d, sub.fd, child, count, budget);
        } else if (S_ISREG(st.st_mode)) {
            budget.entry();
            // Asked for again for each file, because a subfolder handled in between makes the Dest
            // close the descriptor it gave out before.
            int parent = d.dir(rel, true);
            clear_leaf(parent, n);
            // A rename moves the file without copying its data, which is why the staging folder is
            // made inside the destination.
            if (::renameat(::dirfd(dirp), n.c_str(), parent, n.c_str()) != 0) throw StepError{os_text(errno)};
            ++count;
        }
    }
}

// Extracts with 7zz into a private folder of the destination, then moves what it made into place under
// the beneath-destination rules; the private folder goes in every case. `failure_text` words 7zz's
// failure.
void extract_staged_with_7zz(Dest& d, Budget& budget, const std::string& archive, const std::string& dest,
                             const std::string& password, uint64_t& count,
                             const std::function<std::string(std::string)>& failure_text) {
    std::string staging;
    for (int attempt = 0; attempt < 5 && staging.empty(); ++attempt) {
        // The random name makes a clash unlikely, and mode 0700 keeps other users out while 7zz
        // writes. After five names that were all taken it gives up.
        std::string name = ".korvel-extract-" + utils::new_uuid_v4();
        if (::mkdirat(d.root(), name.c_str(), 0700) == 0) staging = name;
        else if (errno != EEXIST) throw StepError{os_text(errno)};
    }
    if (staging.empty()) throw StepError{"cannot make a private folder in the destination"};
    // Set up before 7zz starts, so its destructor removes the staging folder on success and on
    // every exception. `from` is declared later and is therefore closed first. The root descriptor
    // is borrowed from `d`, which the caller keeps alive.
    struct Cleanup {
        int root;
        std::string name;
        ~Cleanup() { remove_tree(root, name); }
    } cleanup{d.root(), staging};
    if (auto failure = run_7zz(archive, dest + "/" + staging, password)) throw StepError{failure_text(*failure)};
    Fd from(::openat(d.root(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.fd < 0) throw StepError{os_text(errno)};
    move_staged(d, from.fd, "", count, budget);
}

uint64_t extract_7z_with_tool(const std::string& archive, const std::string& dest, const std::string& password, const ExtractLimits& limits) {
    const char* prefix = "Failed to extract 7z: ";
    // The password is sent to 7zz as one line, so a line break would cut it short.
    if (password.find('\n') != std::string::npos || password.find('\r') != std::string::npos)
        throw Error(fmt::format("{}the password must not contain a line break", prefix));
    if (password.empty()) throw Error(fmt::format("{}the archive is encrypted and needs a password", prefix));
    uint64_t count = 0;
    try {
        Dest d(dest);
        Budget budget(limits, file_size_of(archive), d.root());
        // The declared sizes, where the headers can be read without the password.
        {
            Reader r;
            archive_read_support_format_7zip(r.a);
            if (archive_read_open_filename(r.a, archive.c_str(), 64 * 1024) == ARCHIVE_OK) {
                struct archive_entry* e = nullptr;
                uint64_t declared = 0, entries = 0;
                // Stops at the end or at the first header that cannot be read, so the sum covers
                // what is readable. If the headers themselves are encrypted, little or nothing is
                // counted.
                while (archive_read_next_header(r.a, &e) == ARCHIVE_OK) {
                    declared += archive_entry_size_is_set(e) ? static_cast<uint64_t>(archive_entry_size(e)) : 0;
                    if (++entries > limits.max_entries) throw StepError{fmt::format("the archive holds more than {} entries", limits.max_entries)};
                }
                budget.room_for(declared);
                if (declared > limits.max_total_bytes) throw StepError{fmt::format("the archive expands to more than {} bytes", limits.max_total_bytes)};
                // 7zz writes the files itself, so Budget::add never sees their bytes. The total
                // and ratio limits are therefore applied to the declared sizes before it starts,
                // by the same formula.
                uint64_t asize = std::max<uint64_t>(file_size_of(archive), 1);
                if (declared > limits.ratio_floor && declared / asize >= limits.max_ratio)
                    throw StepError{fmt::format("the archive expands to more than {} times its size", limits.max_ratio)};
            }
        }
        extract_staged_with_7zz(d, budget, archive, dest, password, count, [](std::string text) {
            std::string lower = utils::to_lower(text);
            // The hint is added only when the message speaks of encryption without mentioning a
            // password: "encrypted file" gets it, "Wrong password" does not.
            if (lower.find("password") == std::string::npos && lower.find("encrypted") != std::string::npos) text += " (wrong password?)";
            return text;
        });
    } catch (const StepError& s) {
        throw Error(fmt::format("{}{}", prefix, s.text));
    }
    return count;
}

}  // namespace

// For callers that already know the unpacked size: the limits are checked against `declared_bytes`
// before 7zz runs. The staging step gets an empty password, so 7zz receives just an empty line,
// and its message is passed on unchanged behind `prefix`.
uint64_t extract_with_7zz(const std::string& archive, const std::string& dest, const std::string& prefix, uint64_t declared_bytes,
                          const ExtractLimits& limits) {
    uint64_t count = 0;
    try {
        Dest d(dest);
        Budget budget(limits, file_size_of(archive), d.root());
        if (declared_bytes > limits.max_total_bytes) throw StepError{fmt::format("the image expands to more than {} bytes", limits.max_total_bytes)};
        const uint64_t asize = std::max<uint64_t>(file_size_of(archive), 1);
        if (declared_bytes > limits.ratio_floor && declared_bytes / asize >= limits.max_ratio)
            throw StepError{fmt::format("the image expands to more than {} times its size", limits.max_ratio)};
        budget.room_for(declared_bytes);
        extract_staged_with_7zz(d, budget, archive, dest, "", count, [](std::string text) { return text; });
    } catch (const StepError& s) {
        throw Error(fmt::format("{}{}", prefix, s.text));
    }
    return count;
}

namespace {

uint64_t extract_7z(const std::string& archive, const std::string& dest, const std::optional<std::string>& password, const ExtractLimits& limits) {
    const char* prefix = "Failed to extract 7z: ";
    // Encrypted archives go to 7zz; the reader here cannot decrypt.
    if (archive_needs_password(archive)) return extract_7z_with_tool(archive, dest, password.value_or(""), limits);
    Reader r;
    archive_read_support_format_7zip(r.a);
    if (archive_read_open_filename(r.a, archive.c_str(), 64 * 1024) != ARCHIVE_OK) throw Error(fmt::format("{}{}", prefix, r.text()));
    uint64_t count = 0;
    try {
        Dest d(dest);
        Budget budget(limits, file_size_of(archive), d.root());
        struct archive_entry* e = nullptr;
        for (;;) {
            int rc = archive_read_next_header(r.a, &e);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) throw StepError{r.text()};
            budget.entry();
            const char* cname = archive_entry_pathname(e);
            // Entries without a name and names that leave the destination are skipped. They still
            // count towards the entry limit, because budget.entry() ran before.
            if (!cname || !is_enclosed(cname)) continue;
            auto parts = enclosed_parts(cname);
            if (parts.empty()) continue;
            if (archive_entry_filetype(e) == AE_IFDIR) {
                d.dir(join(parts, parts.size()), true);
                continue;
            }
            Leaf leaf = leaf_of(parts);
            la_int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
            budget.room_for(static_cast<uint64_t>(std::max<la_int64_t>(declared, 0)));
            std::optional<std::string> text;
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t off = 0;
            // Stays at the end marker for a link, whose target is written as text, so the
            // archive's data is not read for it.
            int first = ARCHIVE_EOF;
            if (archive_entry_filetype(e) == AE_IFLNK) {
                const char* t = archive_entry_symlink(e);
                text = t ? t : "";
            } else {
                first = archive_read_data_block(r.a, &buf, &size, &off);
            }
            // Files get 0666 less the umask; modes stored in the archive are not used in this
            // pass.
            write_entry_file(d, leaf, 0666, r.a, budget, buf, size, off, first, declared, text, "");
            if (declared > 0) {
                // Both times start as "leave alone", and only those the entry carries are
                // replaced.
                struct timespec ts[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
                if (archive_entry_atime_is_set(e)) ts[0] = {archive_entry_atime(e), archive_entry_atime_nsec(e)};
                if (archive_entry_mtime_is_set(e)) ts[1] = {archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
                ::utimensat(d.dir(leaf.parent, false), leaf.name.c_str(), ts, AT_SYMLINK_NOFOLLOW);
            }
            ++count;
        }
    } catch (const StepError& s) {
        throw Error(fmt::format("{}{}", prefix, s.text));
    }
    return count;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix; }

}  // namespace

nlohmann::ordered_json to_json(const ExtractResult& r) {
    nlohmann::ordered_json j;
    j["output_dir"] = r.output_dir;
    j["files_extracted"] = r.files_extracted;
    return j;
}

// Follows the depth through the name: "a/../b" goes 1, 0, 1 and passes, while "a/../../b" goes 1,
// 0, -1 and is refused. It is not enough to look at the final depth, since "../a" would end at 0.
// Absolute names and names with a NUL byte are refused at once.
bool is_enclosed(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    long depth = 0;
    for (auto& c : split(name)) {
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
    }
    return true;
}

// "/x/data.tar.gz" loses ".gz" as its extension and then ".tar", which gives "/x/data"; "data.zip"
// gives "./data". For ".tar.gz" nothing is left, so the name "extracted" is used, as it is for a
// stem that is not valid UTF-8.
std::string default_destination(const std::string& archive_path) {
    std::filesystem::path p(archive_path);
    std::string parent = p.parent_path().string();
    if (parent.empty()) parent = ".";
    std::string stem = p.stem().string();
    std::string name = !stem.empty() && utils::is_valid_utf8(stem) ? stem : "extracted";
    if (name.size() >= 4 && ends_with(name, ".tar")) name.resize(name.size() - 4);
    if (name.empty()) name = "extracted";
    return parent == "/" ? "/" + name : parent + "/" + name;
}

namespace {
uint64_t extract_into(const std::string& archive_path, const std::string& out, ArchiveFormat kind, const std::optional<std::string>& password,
                      const ExtractLimits& limits);

// Removes `root` when it holds folders only, deepest first; a file or link anywhere in it keeps the
// whole tree, and rmdir never takes a folder that something has been put in meanwhile.
void remove_if_only_folders(const std::string& root) {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status does not follow links, so a link to a folder counts as content and keeps
        // the tree.
        if (!std::filesystem::is_directory(it->symlink_status(ec)) || ec) return;
        folders.push_back(it->path());
    }
    if (ec) return;
    // The iterator lists a folder before what lies in it, so the reverse order reaches the inner
    // folders first.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) ::rmdir(f->c_str());
    ::rmdir(root.c_str());
}
}  // namespace

ExtractResult extract_archive(const std::string& archive_path, const std::optional<std::string>& dest, const std::optional<std::string>& password,
                              const ExtractLimits& limits) {
    auto kind = archive_format_from_path(archive_path);
    if (!kind) throw Error("Unsupported archive format");
    std::string out;
    if (dest) {
        out = *dest;
        std::error_code ec;
        std::filesystem::create_directories(out, ec);
        if (ec) throw Error(fmt::format("Failed to create destination: {} (os error {})", ec.message(), ec.value()));
        struct stat st {};
        // Confirms that the path now leads to a folder, whatever create_directories reported for
        // something that was already there.
        if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error(fmt::format("Failed to create destination: {}", os_text(ENOTDIR)));
    } else {
        // A folder of that name already there is left alone: the next free name is taken instead.
        std::string base = default_destination(archive_path);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(base).parent_path(), ec);
        for (int n = 1;; ++n) {
            std::string candidate = n == 1 ? base : fmt::format("{} {}", base, n);
            // mkdir tests and claims the name in one step, so two extractions running at once
            // cannot get the same folder. The names tried are "data", "data 2", "data 3" and so
            // on, up to 10000.
            if (::mkdir(candidate.c_str(), 0777) == 0) {
                out = candidate;
                break;
            }
            if (errno != EEXIST || n >= 10000) throw Error(fmt::format("Failed to create destination: {}", os_text(errno)));
        }
    }

    uint64_t count = 0;
    try {
        count = extract_into(archive_path, out, *kind, password, limits);
    } catch (...) {
        // A folder this call made and left without files goes again, so that a second attempt
        // (after a wrong password) gets the same name; a folder holding any file stays.
        if (!dest) remove_if_only_folders(out);
        throw;
    }
    return {services::filesystem::lossy_text(out), count};
}

namespace {

uint64_t extract_into(const std::string& archive_path, const std::string& out, ArchiveFormat kind, const std::optional<std::string>& password,
                      const ExtractLimits& limits) {
    uint64_t count = 0;
    auto preview = detect_preview_format(archive_path);
    // Plain tar is recognised by the preview format and has to be asked first; the later branches
    // look at `kind` alone, and the last one takes whatever is left as 7z.
    if (preview == PreviewFormat::Tar) {
        if (password) throw Error("Plain TAR archives do not support passwords");
        count = extract_tar(archive_path, out, false, limits);
    } else if (kind == ArchiveFormat::TarGz) {
        if (password) throw Error("TAR.GZ archives do not support passwords");
        count = extract_tar(archive_path, out, true, limits);
    } else if (kind == ArchiveFormat::Zip) {
        count = extract_zip(archive_path, out, password, limits);
    } else {
        count = extract_7z(archive_path, out, password, limits);
    }
    return count;
}

}  // namespace

}  // namespace korvel::containers::archive
