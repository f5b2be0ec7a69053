#include "services/archive/extract.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <map>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "services/archive/format.hpp"
#include "services/archive/write_leash.hpp"
#include "services/archive/zip_directory.hpp"
#include "services/filesystem/entry.hpp"
#include "services/filesystem/temporaries.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

extern char** environ;

namespace korvel::services::archive {

namespace {

std::string os_text(int err) { return fmt::format("{} (os error {})", ::strerror(err), err); }

// A failure inside one format's pass; the pass puts its own prefix in front.
struct StepError {
    std::string text;
};

// The archive's data of an entry could not be read (as opposed to written out).
struct ReadError : StepError {};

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
        root_ = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root_.fd < 0) throw StepError{os_text(errno)};
    }
    int root() const { return root_.fd; }

    // The folder `rel` (components without "." or ".."), created with its missing ancestors when
    // `create`; the descriptor stays owned here.
    int dir(const std::string& rel, bool create) {
        if (rel.empty()) return root_.fd;
        if (rel == cached_path_ && cached_.fd >= 0) return cached_.fd;
        Fd fd(open_beneath(rel));
        if (fd.fd < 0 && errno == ENOENT && create) {
            auto parts = split(rel);
            int parent = root_.fd;
            Fd held;
            for (size_t i = 0; i < parts.size(); ++i) {
                if (::mkdirat(parent, parts[i].c_str(), 0777) != 0 && errno != EEXIST) throw StepError{os_text(errno)};
                Fd next(open_beneath(join(parts, i + 1)));
                if (next.fd < 0) throw StepError{escape_text(errno)};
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
        if (err == EXDEV) return "the path leads outside the destination folder";
        return os_text(err);
    }

private:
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

// A size for people: "419.4 MB" (powers of 1000, as file managers show them).
std::string human_size(uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    static const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double v = static_cast<double>(bytes);
    size_t u = 0;
    for (v /= 1000; v >= 1000 && u + 1 < std::size(units); v /= 1000) ++u;
    return fmt::format("{:.1f} {}", v, units[u]);
}

// The free space that stays free beside an extraction: the smaller of 256 MiB and max(100 MiB, 1 %),
// at most 5 % of the volume.
uint64_t free_space_reserve(uint64_t volume) {
    return std::min({std::max<uint64_t>(uint64_t{100} << 20, volume / 100), volume / 20, uint64_t{256} << 20});
}

// Refused for want of free space; the text tells how much of the archive was still to come.
struct SpaceError : StepError {};

// How much one extraction has written, against its limits and the free space of the destination.
// A reserve of the volume always stays free (free_space_reserve). Every entry is charged its bytes
// and one block more (its rounding to whole blocks); the free space is asked again whenever the
// charge reaches what was free, and after every 64 MiB. When the archive declares what it expands to
// (`declare`), a refusal names what was still to come of it.
class Budget {
public:
    Budget(const ExtractLimits& l, uint64_t archive_size, int root)
        : l_(l), archive_size_(std::max<uint64_t>(archive_size, 1)), root_(root) {
        struct statvfs v {};
        if (::fstatvfs(root_, &v) == 0) {
            block_ = std::max<uint64_t>(v.f_frsize, 512);
            reserve_ = free_space_reserve(static_cast<uint64_t>(v.f_blocks) * v.f_frsize);
            known_ = true;
        }
        refresh(0);
    }
    void declare(uint64_t total) { declared_ = total; }
    // What the texts call the container ("archive", "image").
    void call_it(const char* what) { what_ = what; }
    // The text of a refusal when `remaining` bytes of the archive were still to be written.
    SpaceError space_text(uint64_t remaining, bool at_least) const {
        const uint64_t usable = avail_ > reserve_ ? avail_ - reserve_ : 0;
        const std::string room = fmt::format("{} can be used ({} free, {} of it kept free)", human_size(usable),
                                             human_size(avail_), human_size(reserve_));
        if (at_least && remaining <= 1)
            return SpaceError{
                {fmt::format("not enough free space in the destination: the {} needs more than {}", what_, room)}};
        return SpaceError{{fmt::format("not enough free space in the destination: the {} needs {}{} more, {}", what_,
                                       at_least ? "at least " : "", human_size(remaining), room)}};
    }
    void entry() {
        if (++entries_ > l_.max_entries)
            throw StepError{fmt::format("the archive holds more than {} entries", l_.max_entries)};
        charge(block_, block_);
    }
    // Before an entry of `size` bytes (or a whole archive of declared sizes): refused when it
    // would not fit beside the reserve.
    void room_for(uint64_t size) {
        if (fits(size)) return;
        refresh(0);
        if (!fits(size)) throw not_enough(size);
    }
    // `n` more bytes, about to be written (or, `written`, already written by a helper).
    void add(uint64_t n, bool written = false) {
        total_ += n;
        if (total_ > l_.max_total_bytes) throw over_total();
        if (total_ > l_.ratio_floor && total_ / archive_size_ >= l_.max_ratio) throw over_ratio();
        charge(n, written ? 0 : n);
    }
    // The free space asked again: refused once the reserve is reached.
    void watch_space() {
        refresh(0);
        if (known_ && avail_ < reserve_) throw not_enough(0);
    }
    // The text of the limit that leaves the least headroom.
    StepError exhausted() const {
        auto [by_total, by_ratio, by_space] = headrooms();
        if (by_space <= by_total && by_space <= by_ratio) return not_enough(1);
        return by_total <= by_ratio ? over_total() : over_ratio();
    }
    uint64_t total() const { return total_; }
    // What may still be written before one of the limits refuses (free space beside the reserve,
    // the byte limit, the ratio limit), as last known.
    uint64_t headroom() const {
        auto [by_total, by_ratio, by_space] = headrooms();
        return std::min({by_total, by_ratio, by_space});
    }

private:
    std::tuple<uint64_t, uint64_t, uint64_t> headrooms() const {
        uint64_t by_total = l_.max_total_bytes > total_ ? l_.max_total_bytes - total_ : 0;
        uint64_t ratio_cap = std::max(
            l_.ratio_floor, archive_size_ > UINT64_MAX / l_.max_ratio ? UINT64_MAX : archive_size_ * l_.max_ratio);
        uint64_t by_ratio = ratio_cap > total_ ? ratio_cap - total_ : 0;
        uint64_t by_space = allowed_ > charged_ ? allowed_ - charged_ : 0;
        return {by_total, by_ratio, by_space};
    }
    StepError over_total() const {
        return StepError{fmt::format("the archive expands to more than {} bytes", l_.max_total_bytes)};
    }
    StepError over_ratio() const {
        return StepError{fmt::format("the archive expands to more than {} times its size", l_.max_ratio)};
    }
    bool fits(uint64_t size) const { return !known_ || (charged_ <= allowed_ && size <= allowed_ - charged_); }
    // `pending` of the charge is not yet on the disk (the free space does not show it yet).
    void charge(uint64_t n, uint64_t pending) {
        charged_ += n;
        since_check_ += n;
        if (since_check_ >= (uint64_t{64} << 20) || charged_ > allowed_) {
            since_check_ = 0;
            refresh(pending);
            if (charged_ > allowed_ || (known_ && avail_ < reserve_)) throw not_enough(0);
        }
    }
    void refresh(uint64_t pending = 0) {
        struct statvfs v {};
        if (!known_ || ::fstatvfs(root_, &v) != 0) {
            allowed_ = UINT64_MAX;
            return;
        }
        avail_ = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
        base_ = charged_ - std::min(charged_, pending);
        allowed_ = base_ + (avail_ > reserve_ ? avail_ - reserve_ : 0);
    }
    // The rest of the archive: what it declares beyond what was written, or at least the entry that
    // did not fit when it declares nothing or has written more than it declared (a tar's or 7z's
    // reader then sums the rest itself).
    SpaceError not_enough(uint64_t size) const {
        if (declared_ && total_ < *declared_) return space_text(std::max(*declared_ - total_, size), false);
        return space_text(size, true);
    }
    const ExtractLimits& l_;
    uint64_t archive_size_;
    int root_;
    bool known_ = false;
    uint64_t block_ = 4096, reserve_ = 0, avail_ = 0, base_ = 0, allowed_ = UINT64_MAX;
    uint64_t entries_ = 0, total_ = 0, charged_ = 0, since_check_ = 0;
    std::optional<uint64_t> declared_;
    const char* what_ = "archive";
};

struct DirMeta {
    std::string rel;
    mode_t mode;
    std::optional<struct timespec> mtime;
};

// Modes and times of folders, applied at the end (deepest first) so that a read-only folder still
// receives its contents.
void apply_dir_meta(Dest& d, std::vector<DirMeta>& metas) {
    d.forget();
    std::sort(metas.begin(), metas.end(),
              [](const DirMeta& a, const DirMeta& b) { return a.rel.size() > b.rel.size(); });
    for (const auto& m : metas) {
        int fd;
        try {
            fd = d.dir(m.rel, false);
        } catch (const StepError&) {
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
void copy_data(struct archive* a, int fd, Budget& budget, const void* buf, size_t size, la_int64_t off, int first_rc,
               bool warnings_fail) {
    int rc = first_rc;
    la_int64_t end = 0;
    for (;;) {
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN || (warnings_fail && rc == ARCHIVE_WARN)) {
            const char* s = archive_error_string(a);
            throw ReadError{{s ? s : "unknown archive error"}};
        }
        budget.add(size);
        const char* p = static_cast<const char*>(buf);
        size_t left = size;
        while (left > 0) {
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

Leaf leaf_of(const std::vector<std::string>& parts) { return {join(parts, parts.size() - 1), parts.back()}; }

// A new regular file at `leaf` holding the current entry's data; removed again when the copy fails.
void write_entry_file(Dest& d, const Leaf& leaf, mode_t mode, struct archive* a, Budget& budget, const void* buf,
                      size_t size, la_int64_t off, int first_rc, la_int64_t declared,
                      const std::optional<std::string>& text, std::string_view create_prefix,
                      bool warnings_fail = false) {
    int parent = d.dir(leaf.parent, true);
    clear_leaf(parent, leaf.name);
    Fd fd(::openat(parent, leaf.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (fd.fd < 0) throw StepError{fmt::format("{}{}", create_prefix, os_text(errno))};
    try {
        if (text) {
            budget.add(text->size());
            if (::write(fd.fd, text->data(), text->size()) != static_cast<ssize_t>(text->size()))
                throw StepError{os_text(errno)};
        } else {
            copy_data(a, fd.fd, budget, buf, size, off, first_rc, warnings_fail);
            struct stat st {};
            if (declared > 0 && ::fstat(fd.fd, &st) == 0 && st.st_size < declared && ::ftruncate(fd.fd, declared) != 0)
                throw StepError{os_text(errno)};
        }
    } catch (...) {
        ::unlinkat(parent, leaf.name.c_str(), 0);
        throw;
    }
}

// Components of an enclosed name with "." and ".." worked out; empty for the top itself.
std::vector<std::string> enclosed_parts(std::string_view name) {
    std::vector<std::string> out;
    for (auto& c : split(name)) {
        if (c.empty() || c == ".") continue;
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

// The sizes the entries after the current one declare, read on from `a` (their data skipped) for at
// most a few seconds; whether the end was reached. For the text of a refusal for want of space.
std::pair<uint64_t, bool> rest_of_archive(struct archive* a) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    uint64_t sum = 0;
    struct archive_entry* e = nullptr;
    while (std::chrono::steady_clock::now() < until) {
        int rc = archive_read_next_header(a, &e);
        if (rc == ARCHIVE_EOF) return {sum, true};
        if (rc < ARCHIVE_WARN) return {sum, false};
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0)
            sum += static_cast<uint64_t>(archive_entry_size(e));
    }
    return {sum, false};
}

// ---- tar ------------------------------------------------------------------------------------

// A tar entry's path below the destination: root prefix and "." dropped; none when it has "..".
std::optional<std::vector<std::string>> tar_parts(std::string_view name) {
    std::vector<std::string> out;
    for (auto& c : split(name)) {
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::nullopt;
        out.push_back(c);
    }
    return out;
}

// Whether a symbolic link in the folder `parent` (opened beneath the destination) with `target`
// resolves inside the destination. Only relative targets of leading ".." steps followed by plain
// names qualify, the steps counted against the folder's real depth: a ".." after a name could climb
// out through another link.
bool link_stays_inside(const Dest& d, int parent, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
    size_t up = 0;
    bool named = false;
    for (auto& c : split(target)) {
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (named) return false;
            ++up;
        } else {
            named = true;
        }
    }
    if (up == 0) return true;
    auto real = [](int fd) {
        char buf[PATH_MAX];
        ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    std::string root = real(d.root()), here = real(parent);
    if (root.empty() || here.size() < root.size() || here.compare(0, root.size(), root) != 0) return false;
    std::string_view below = std::string_view(here).substr(root.size());
    if (!below.empty() && below.front() != '/' && root != "/") return false;
    size_t depth = 0;
    for (auto& c : split(below))
        if (!c.empty()) ++depth;
    return up <= depth;
}

uint64_t extract_tar(const std::string& archive, const std::string& dest, bool gz, const ExtractLimits& limits) {
    const char* prefix = gz ? "Failed to extract tar.gz: " : "Failed to extract tar: ";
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
        // The regular files this extraction made, by their path below the destination: the only
        // targets a hard link may take.
        std::map<std::string, std::pair<dev_t, ino_t>> made;
        auto made_here = [&](const std::string& rel, int parent, const std::string& leaf) {
            struct stat st {};
            if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                made[rel] = {st.st_dev, st.st_ino};
        };
        struct archive_entry* e = nullptr;
        uint64_t current = 0;
        try {
            for (;;) {
                int rc = archive_read_next_header(r.a, &e);
                if (rc == ARCHIVE_EOF) break;
                if (rc < ARCHIVE_WARN) throw StepError{r.text()};
                current = archive_entry_size_is_set(e) && archive_entry_size(e) > 0
                              ? static_cast<uint64_t>(archive_entry_size(e))
                              : 0;
                budget.entry();
                const char* name = archive_entry_pathname(e);
                if (!name) continue;
                auto parts = tar_parts(name);
                if (!parts || parts->empty()) continue;
                mode_t mode = archive_entry_perm(e);
                std::optional<struct timespec> mtime;
                if (archive_entry_mtime_is_set(e))
                    mtime = timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
                auto set_time = [&](int parent, const std::string& leaf) {
                    if (!mtime) return;
                    struct timespec ts[2] = {{0, UTIME_OMIT}, *mtime};
                    ::utimensat(parent, leaf.c_str(), ts, AT_SYMLINK_NOFOLLOW);
                };
                Leaf leaf = leaf_of(*parts);
                const char* hardlink = archive_entry_hardlink(e);
                if (hardlink) {
                    auto target = tar_parts(hardlink);
                    if (!target || target->empty()) continue;
                    Leaf tl = leaf_of(*target);
                    // A hard link names a file of this archive written before it, inside the destination.
                    auto missing_target = [&] {
                        return StepError{fmt::format(
                            "cannot link {}: its target {} is not a file extracted from this archive", name, hardlink)};
                    };
                    int tparent = -1;
                    try {
                        tparent = d.dir(tl.parent, false);
                    } catch (const StepError&) {
                        throw missing_target();
                    }
                    Fd tdup(::fcntl(tparent, F_DUPFD_CLOEXEC, 0));
                    // The target must be the very file this extraction wrote there: not a link (a hard
                    // link to a symbolic link is that link again), nor anything that was there before.
                    struct stat tst {};
                    auto was_made = made.find(join(*target, target->size()));
                    if (::fstatat(tdup.fd, tl.name.c_str(), &tst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(tst.st_mode) ||
                        was_made == made.end() || was_made->second != std::pair<dev_t, ino_t>{tst.st_dev, tst.st_ino})
                        throw missing_target();
                    int parent = d.dir(leaf.parent, true);
                    clear_leaf(parent, leaf.name);
                    made.erase(join(*parts, parts->size()));
                    if (::linkat(tdup.fd, tl.name.c_str(), parent, leaf.name.c_str(), 0) != 0)
                        throw StepError{fmt::format("cannot link {}: {}", name, os_text(errno))};
                    made_here(join(*parts, parts->size()), parent, leaf.name);
                    ++count;
                    continue;
                }
                made.erase(join(*parts, parts->size()));
                switch (archive_entry_filetype(e)) {
                    case AE_IFDIR:
                        d.dir(join(*parts, parts->size()), true);
                        metas.push_back({join(*parts, parts->size()), mode, mtime});
                        break;
                    case AE_IFLNK: {
                        const char* target = archive_entry_symlink(e);
                        int parent = d.dir(leaf.parent, true);
                        // A link that leads out of the extracted folder is not made: a later save
                        // into it would land outside. Like other skipped entries, it is not counted.
                        if (!link_stays_inside(d, parent, target ? target : "")) break;
                        clear_leaf(parent, leaf.name);
                        if (::symlinkat(target ? target : "", parent, leaf.name.c_str()) != 0)
                            throw StepError{fmt::format("cannot create link {}: {}", name, os_text(errno))};
                        set_time(parent, leaf.name);
                        ++count;
                        break;
                    }
                    case AE_IFREG: {
                        la_int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
                        budget.room_for(static_cast<uint64_t>(std::max<la_int64_t>(declared, 0)));
                        const void* buf = nullptr;
                        size_t size = 0;
                        la_int64_t off = 0;
                        int first = archive_read_data_block(r.a, &buf, &size, &off);
                        write_entry_file(d, leaf, mode, r.a, budget, buf, size, off, first, declared, std::nullopt, "");
                        set_time(d.dir(leaf.parent, false), leaf.name);
                        made_here(join(*parts, parts->size()), d.dir(leaf.parent, false), leaf.name);
                        ++count;
                        break;
                    }
                    default:
                        // Devices, pipes and sockets are not made from an archive.
                        break;
                }
            }
        } catch (const SpaceError&) {
            // A tar declares no total: the rest is read on for the text.
            auto [rest, whole] = rest_of_archive(r.a);
            throw budget.space_text(current + rest, !whole);
        }
        apply_dir_meta(d, metas);
    } catch (const StepError& s) {
        throw Error(fmt::format("{}{}", prefix, s.text));
    }
    return count;
}

// ---- ZIP ------------------------------------------------------------------------------------

// Entries whose data overlap another entry's local record share their bytes: a way to make a small
// file expand many times over. Refused.
void check_no_overlap(std::vector<const ZipRecord*> sorted, uint64_t cd_offset) {
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
    for (size_t i = 0; i < sorted.size(); ++i) {
        uint64_t end = sorted[i]->offset + 30 + sorted[i]->name.size() + sorted[i]->compressed;
        uint64_t next = i + 1 < sorted.size() ? sorted[i + 1]->offset : cd_offset;
        if (end > next)
            throw StepError{fmt::format("entry {} overlaps {}", sorted[i]->index,
                                        i + 1 < sorted.size() ? fmt::format("entry {}", sorted[i + 1]->index)
                                                              : std::string("the central directory"))};
    }
}

// The permission bits an entry carries: Unix entries their own, MS-DOS and Windows ones from the
// folder and read-only attributes; none for other systems or empty attributes.
std::optional<mode_t> zip_mode(const ZipRecord& r, bool folder) {
    if (r.external == 0) return std::nullopt;
    if (r.made_by == 3) return static_cast<mode_t>(r.external >> 16) & 07777;
    if (r.made_by == 0 || r.made_by == 10 || r.made_by == 11 || r.made_by == 14) {
        bool dir = (r.external & 0x10) != 0 || folder;
        mode_t m = dir ? 0775 : 0664;
        if (r.external & 0x01) m &= 0555;
        return m;
    }
    return std::nullopt;
}

bool names_password(std::string_view text) {
    std::string t = utils::to_lower(text);
    return t.find("passphrase") != std::string::npos || t.find("password") != std::string::npos ||
           t.find("decrypt") != std::string::npos || t.find("encrypt") != std::string::npos;
}

uint64_t extract_zip(const std::string& archive, const std::string& dest, const std::optional<std::string>& password,
                     const ExtractLimits& limits) {
    Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throw Error(fmt::format("Failed to open archive: {}", os_text(errno)));
    ZipDirectory dir;
    try {
        dir = read_zip_directory(in.fd);
        std::vector<const ZipRecord*> ptrs;
        for (auto& r : dir.records) ptrs.push_back(&r);
        check_no_overlap(ptrs, dir.cd_offset);
    } catch (const ZipDirectoryError& e) {
        throw Error(fmt::format("Failed to read ZIP archive: {}", e.what()));
    } catch (const StepError& s) {
        throw Error(fmt::format("Failed to read ZIP archive: {}", s.text));
    }
    if (dir.records.empty()) return 0;
    // The reader takes entries in the order of their local records.
    const std::vector<const ZipRecord*> by_offset = by_local_offset(dir);

    Reader r;
    archive_read_support_format_zip_seekable(r.a);
    if (password) archive_read_add_passphrase(r.a, password->c_str());
    if (archive_read_open_fd(r.a, in.fd, 64 * 1024) != ARCHIVE_OK)
        throw Error(fmt::format("Failed to read ZIP archive: {}", r.text()));

    uint64_t count = 0;
    std::vector<DirMeta> metas;
    std::optional<Dest> d;
    try {
        d.emplace(dest);
    } catch (const StepError& s) {
        throw Error(fmt::format("Failed to create directory: {}", s.text));
    }
    Budget budget(limits, file_size_of(archive), d->root());
    uint64_t declared = 0;
    for (auto& rec : dir.records) declared += rec.uncompressed;
    budget.declare(declared);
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
        // The central directory names the entry; a local record that says otherwise is not believed.
        const char* cname = archive_entry_pathname(e);
        std::string name = rec ? rec->name : (cname ? cname : std::string());
        bool encrypted = archive_entry_is_data_encrypted(e) != 0;
        if (encrypted && !password)
            throw Error(fmt::format("Failed to read entry {}: the entry is encrypted and needs a password", index));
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
            if (first <= ARCHIVE_WARN) {
                std::string text = r.text();
                if (encrypted || names_password(text)) {
                    if (password)
                        throw Error(fmt::format("Failed to decrypt entry {}: wrong password ({})", index, text));
                    throw Error(fmt::format("Failed to read entry {}: {}", index, text));
                }
            }
        }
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
            if (mode) ::fchmodat(d->dir(leaf.parent, false), leaf.name.c_str(), m & ~process_umask(), 0);
        } catch (const ReadError& s) {
            if (encrypted && password)
                throw Error(fmt::format("Failed to decrypt entry {}: wrong password ({})", index, s.text));
            throw Error(fmt::format("Failed to read entry {}: {}", index, s.text));
        } catch (const StepError& s) {
            if (!s.text.empty() && s.text[0] == '\x01')
                throw Error(fmt::format("Failed to create file: {}", s.text.substr(1)));
            throw Error(fmt::format("Failed to write file: {}", s.text));
        }
        ++count;
    }
    apply_dir_meta(*d, metas);
    return count;
}

// ---- 7z -------------------------------------------------------------------------------------

// One run of 7zz: its exit, and what it printed (up to a cap).
struct ToolRun {
    std::optional<std::string> start_failure;
    int exit_code = -1;
    int signal = 0;
    std::string output;
    bool ok() const { return !start_failure && signal == 0 && exit_code == 0; }
};

// Runs 7zz with `args`, the password as one line on its standard input, a UTF-8 locale, and every
// question answered. `file_limit` (when not 0) is the largest file it may write. `tick` runs about
// every millisecond while it runs (7zz at a lower priority); when it throws, 7zz is killed and the
// exception goes on. With a `leash`, 7zz waits at every write to a file until `writes` has been
// handed its size; when that throws, 7zz is killed before the bytes land.
//
// `list_fd` (when not -1) becomes 7zz's descriptor 3, a list file it reads as "@/proc/self/fd/3".
// 7zz ends with this thread (its parent-death signal): a process killed mid-extraction leaves no
// 7zz writing on into a folder the next start sweeps away.
ToolRun run_7zz(const std::vector<std::string>& args, const std::string& password, size_t output_cap,
                uint64_t file_limit, const std::function<void()>& tick, int list_fd = -1, WriteLeash* leash = nullptr,
                const std::function<void(uint64_t)>& writes = {}) {
    ToolRun run;
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        run.start_failure = os_text(errno);
        return run;
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        run.start_failure = os_text(errno);
        ::close(in_pipe[0]), ::close(in_pipe[1]);
        return run;
    }
    std::vector<std::string> full = {"7zz"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.rfind("LC_", 0) == 0 || v.rfind("LANG=", 0) == 0 || v.rfind("LANGUAGE=", 0) == 0) continue;
        envs.emplace_back(v);
    }
    envs.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Whether exec worked comes back through a pipe that exec closes: the child writes its errno.
    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        run.start_failure = os_text(errno);
        ::close(in_pipe[0]), ::close(in_pipe[1]), ::close(out_pipe[0]), ::close(out_pipe[1]);
        return run;
    }
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe after fork from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(out_pipe[1], 2);
        if (list_fd == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (list_fd >= 0)
            ::dup2(list_fd, 3);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (leash) leash->install_in_child(exec_pipe[1]);
        ::execvpe("7zz", argv.data(), envp.data());
        int err = errno;
        (void)!::write(exec_pipe[1], &err, sizeof err);
        ::_exit(127);
    }
    int rc = pid < 0 ? errno : 0;
    ::close(exec_pipe[1]);
    if (pid > 0 && leash) leash->take_listener();
    if (pid > 0) {
        int err = 0;
        ssize_t got;
        while ((got = ::read(exec_pipe[0], &err, sizeof err)) < 0 && errno == EINTR) {}
        if (got == static_cast<ssize_t>(sizeof err)) {
            rc = err;
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
    }
    ::close(exec_pipe[0]);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        run.start_failure = fmt::format("the 7zz tool could not be started: {}", os_text(rc));
        return run;
    }
    if (file_limit > 0) {
        struct rlimit rl {
            static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)
        };
        ::prlimit(pid, RLIMIT_FSIZE, &rl, nullptr);
    }
    // Below the watcher: on a busy machine the watcher is the one that keeps running.
    if (tick) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 10);
    std::string line = password + "\n";
    // A closed pipe (7zz did not ask) is no failure: the signal is ignored for this write.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    ssize_t w = ::write(in_pipe[1], line.data(), line.size());
    (void)w;
    struct timespec zero {};
    siginfo_t si;
    while (sigtimedwait(&block, &si, &zero) > 0) {}
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(in_pipe[1]);
    Fd out(out_pipe[0]);
    try {
        char chunk[16384];
        const int listener = leash ? leash->listener() : -1;
        for (;;) {
            struct pollfd p[2] = {{out.fd, POLLIN, 0}, {listener, POLLIN, 0}};
            int n = ::poll(p, listener >= 0 ? 2 : 1, tick ? 1 : 20);
            if (n < 0 && errno != EINTR) break;
            if (n > 0 && listener >= 0 && (p[1].revents & POLLIN)) {
                if (auto w = leash->receive()) {
                    if (writes) writes(w->bytes);
                    leash->allow(*w);
                }
            }
            if (n > 0 && p[0].revents) {
                ssize_t got = ::read(out.fd, chunk, sizeof chunk);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                if (run.output.size() < output_cap)
                    run.output.append(chunk, std::min(static_cast<size_t>(got), output_cap - run.output.size()));
            }
            if (tick) tick();
        }
    } catch (...) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        throw;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

constexpr std::string_view kDangerousLink = "ERROR: Dangerous link path was ignored : ";

// 7zz's failure as a sentence about the archive's own entries: its "ERROR: … : path" lines become
// "path (reason)", with the private folder it wrote into taken off the paths; lines about the
// archive as a whole are kept, that folder taken off them too.
std::string failure_text_of(const ToolRun& run, const std::string& staged_prefix = {}) {
    if (run.start_failure) return *run.start_failure;
    std::vector<std::string> entries, general;
    auto add = [](std::vector<std::string>& to, std::string item) {
        if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(std::move(item));
    };
    auto strip = [&](std::string line) {
        if (staged_prefix.empty()) return line;
        for (size_t at; (at = line.find(staged_prefix)) != std::string::npos;) line.erase(at, staged_prefix.size());
        const std::string bare = staged_prefix.substr(0, staged_prefix.size() - 1);
        for (size_t at; (at = line.find(bare)) != std::string::npos;) line.replace(at, bare.size(), "the destination");
        return line;
    };
    // "{kind} : {path}" and "{kind} : {path} : {more}" after "ERROR: ".
    auto after = [](std::string_view line, std::string_view head) -> std::optional<std::string> {
        if (line.rfind(head, 0) != 0) return std::nullopt;
        return std::string(line.substr(head.size()));
    };
    size_t i = 0;
    const std::string& out = run.output;
    while (i < out.size()) {
        size_t j = out.find('\n', i);
        if (j == std::string::npos) j = out.size();
        std::string line = strip(out.substr(i, j - i));
        i = j + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (auto rest = after(line, "ERROR: Cannot open output file : ")) {
            // "errno=20 : Not a directory : {path}"
            std::string r = *rest;
            size_t a = r.find(" : "), b = a == std::string::npos ? a : r.find(" : ", a + 3);
            if (b != std::string::npos)
                add(entries,
                    fmt::format("{} (it could not be written: {})", r.substr(b + 3), r.substr(a + 3, b - a - 3)));
            else
                add(entries, fmt::format("{} (it could not be written)", r));
        } else if (auto rest = after(line, std::string(kDangerousLink))) {
            add(entries, fmt::format("{} (a link leading outside the destination, not made)",
                                     rest->substr(0, rest->rfind(" : "))));
        } else if (auto rest = after(line, "ERROR: ")) {
            size_t at = rest->rfind(" : ");
            if (at != std::string::npos)
                add(entries, fmt::format("{} ({})", rest->substr(at + 3), rest->substr(0, at)));
            else
                add(general, *rest);
        } else {
            add(general, line);
        }
    }
    std::string text;
    for (size_t k = general.size() > 3 ? general.size() - 3 : 0; k < general.size(); ++k)
        text += (text.empty() ? "" : " ") + general[k];
    if (!entries.empty()) {
        std::string list;
        const size_t shown = std::min<size_t>(entries.size(), 5);
        for (size_t k = 0; k < shown; ++k) list += (k ? "; " : "") + entries[k];
        if (entries.size() > shown) list += fmt::format("; and {} more", entries.size() - shown);
        text += fmt::format("{}{} {} could not be extracted: {}", text.empty() ? "" : " ", entries.size(),
                            entries.size() == 1 ? "entry" : "entries", list);
    }
    if (text.empty())
        text = run.signal ? fmt::format("7zz ended by signal {}", run.signal)
                          : fmt::format("7zz failed with exit code {}", run.exit_code);
    return text;
}

// The bytes of the regular files below the folder `fd` (links not followed).
uint64_t tree_bytes(int fd) {
    Fd dupfd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    DIR* dirp = ::fdopendir(dupfd.fd);
    if (!dirp) return 0;
    dupfd.fd = -1;
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dirp, ::closedir);
    ::rewinddir(dirp);  // the duplicate shares its position with `fd`: start from the top each time
    uint64_t total = 0;
    while (auto* ent = ::readdir(dirp)) {
        std::string_view n = ent->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dirp), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(::dirfd(dirp), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd >= 0) total += tree_bytes(sub.fd);
        }
    }
    return total;
}

// 7zz refuses a symbolic link whose target leaves the output folder ("Dangerous link path was
// ignored") and exits with a failure, leaving an empty file in its place. When those refusals are
// all it printed, the run counts as a success without those links: their empty files go.
bool only_dangerous_links(const ToolRun& run, int staged) {
    if (run.start_failure || run.signal != 0 || run.exit_code != 2 || run.output.size() >= 4 * 1024 * 1024)
        return false;
    std::vector<std::string> links;
    size_t i = 0;
    while (i < run.output.size()) {
        size_t j = run.output.find('\n', i);
        if (j == std::string::npos) j = run.output.size();
        std::string_view line(run.output.data() + i, j - i);
        i = j + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.rfind(kDangerousLink, 0) != 0) return false;
        links.emplace_back(line.substr(kDangerousLink.size()));
    }
    if (links.empty()) return false;
    // "{path} : {target}": the path is the longest prefix before a " : " that names an empty file.
    for (auto& rest : links) {
        for (size_t at = rest.rfind(" : "); at != std::string::npos && at > 0; at = rest.rfind(" : ", at - 1)) {
            std::string path = rest.substr(0, at);
            if (path.empty() || path.front() == '/' || !is_enclosed(path)) continue;
            struct stat st {};
            if (::fstatat(staged, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                st.st_size == 0) {
                ::unlinkat(staged, path.c_str(), 0);
                break;
            }
        }
    }
    return true;
}

void remove_tree(int parent, const std::string& name) {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* dirp = ::fdopendir(fd);
        if (dirp) {
            std::vector<std::pair<std::string, bool>> items;
            while (auto* ent = ::readdir(dirp)) {
                std::string n = ent->d_name;
                if (n == "." || n == "..") continue;
                items.emplace_back(n, ent->d_type == DT_DIR);
            }
            for (auto& [n, isdir] : items) {
                if (isdir)
                    remove_tree(::dirfd(dirp), n);
                else
                    ::unlinkat(::dirfd(dirp), n.c_str(), 0);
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
    Fd dupfd(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    DIR* dirp = ::fdopendir(dupfd.fd);
    if (!dirp) throw StepError{os_text(errno)};
    dupfd.fd = -1;
    std::unique_ptr<DIR, int (*)(DIR*)> guard(dirp, ::closedir);
    ::rewinddir(dirp);
    std::vector<std::string> names;
    while (auto* ent = ::readdir(dirp)) {
        std::string n = ent->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (auto& n : names) {
        struct stat st {};
        if (::fstatat(::dirfd(dirp), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string child = rel.empty() ? n : rel + "/" + n;
        if (S_ISDIR(st.st_mode)) {
            d.dir(child, true);
            Fd sub(::openat(::dirfd(dirp), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0) throw StepError{os_text(errno)};
            move_staged(d, sub.fd, child, count, budget);
        } else if (S_ISREG(st.st_mode)) {
            budget.entry();
            int parent = d.dir(rel, true);
            clear_leaf(parent, n);
            if (::renameat(::dirfd(dirp), n.c_str(), parent, n.c_str()) != 0) throw StepError{os_text(errno)};
            ++count;
        }
    }
}

// Extracts with 7zz into a private folder of the destination, then moves what it made into place under
// the beneath-destination rules; the private folder goes in every case. While 7zz runs, what it
// writes is counted against the budget (each write before it lands, on its leash; else the private
// folder's bytes as they grow) and 7zz is stopped once it passes it: the sizes an archive declares
// can lie. `only` limits the run to those paths; `failure_text` words 7zz's failure.
void extract_staged_with_7zz(Dest& d, Budget& budget, const std::string& archive, const std::string& dest,
                             const std::string& password, uint64_t& count, const std::vector<std::string>& only,
                             const std::function<std::string(std::string)>& failure_text, int list_fd = -1) {
    // Noted in the process's ledger before it is made: a process ended meanwhile leaves it to the
    // next start's sweep.
    std::string staging;
    std::optional<services::filesystem::temporaries::Pending> noted;
    for (int attempt = 0; attempt < 5 && staging.empty(); ++attempt) {
        std::string name = ".korvel-extract-" + utils::new_uuid_v4();
        noted.reset();
        noted.emplace(d.root(), name, services::filesystem::temporaries::Kind::Staging);
        if (::mkdirat(d.root(), name.c_str(), 0700) == 0)
            staging = name;
        else if (errno != EEXIST)
            throw StepError{os_text(errno)};
    }
    if (staging.empty()) throw StepError{"cannot make a private folder in the destination"};
    struct Cleanup {
        int root;
        std::string name;
        ~Cleanup() { remove_tree(root, name); }
    } cleanup{d.root(), staging};
    Fd from(::openat(d.root(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.fd < 0) throw StepError{os_text(errno)};

    // With the leash, every write is counted before it lands; else the staged files are measured
    // as 7zz goes, and a busy machine can let it write on between two measurements.
    WriteLeash leash;
    uint64_t leashed = 0;
    auto count_write = [&](uint64_t n) {
        leashed += n;
        budget.add(n);
    };
    uint64_t seen = 0;
    auto count_staged = [&] {
        if (leash.listener() >= 0) return;
        uint64_t now = tree_bytes(from.fd);
        if (now > seen) {
            budget.add(now - seen, true);
            seen = now;
        }
    };
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    auto last_walk = started;
    clock::duration walk_cost{};
    auto tick = [&] {
        budget.watch_space();
        auto start = clock::now();
        // The tests' point where the process ends with 7zz surely still writing: a moment after it
        // started, long before it can finish an archive of any size.
        if (start - started >= std::chrono::milliseconds(20)) utils::files::crash_point("extract:staging");
        // The walk costs with the number of files: it runs at most a fifth of the time.
        if (start - last_walk < std::max<clock::duration>(std::chrono::milliseconds(50), 4 * walk_cost)) return;
        count_staged();
        last_walk = clock::now();
        walk_cost = last_walk - start;
    };
    const uint64_t file_limit = std::max<uint64_t>(budget.headroom(), 1);
    std::vector<std::string> args = {"x",  "-y",   "-bd", "-bsp0", "-bso0", "-spd", "-o" + dest + "/" + staging,
                                     "--", archive};
    args.insert(args.end(), only.begin(), only.end());
    if (list_fd >= 0) args.insert(args.begin() + 1, {"-scsUTF-8", "-i@/proc/self/fd/3"});
    ToolRun run = run_7zz(args, password, 4 * 1024 * 1024, file_limit == UINT64_MAX ? 0 : file_limit, tick, list_fd,
                          &leash, count_write);
    count_staged();
    if (!run.ok() && !only_dangerous_links(run, from.fd)) {
        // A file cut at the limit (7zz stopped by it, or told so by the system) is the budget's refusal.
        const uint64_t counted = leash.listener() >= 0 ? leashed : seen;
        if (run.signal == SIGXFSZ || (file_limit != UINT64_MAX && counted >= file_limit)) throw budget.exhausted();
        throw StepError{failure_text(failure_text_of(run, dest + "/" + staging + "/"))};
    }
    move_staged(d, from.fd, "", count, budget);
}

// The entries 7zz lists (the innermost archive's, for an image holding a file system).
std::vector<SevenZipEntry> list_entries_with_7zz(const std::string& archive, const std::string& password) {
    ToolRun run = run_7zz({"l", "-slt", "-ba", "-y", "--", archive}, password, 256 * 1024 * 1024, 0, {});
    if (!run.ok()) throw StepError{failure_text_of(run)};
    std::vector<SevenZipEntry> out;
    size_t i = 0;
    const std::string& s = run.output;
    while (i < s.size()) {
        size_t j = s.find('\n', i);
        if (j == std::string::npos) j = s.size();
        std::string_view line(s.data() + i, j - i);
        i = j + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto value = [&](std::string_view key) -> std::optional<std::string_view> {
            if (line.size() < key.size() + 3 || line.compare(0, key.size(), key) != 0 ||
                line.compare(key.size(), 3, " = ") != 0) {
                if (line.size() == key.size() + 2 && line.compare(0, key.size(), key) == 0 &&
                    line.compare(key.size(), 2, " =") == 0)
                    return std::string_view();
                return std::nullopt;
            }
            return line.substr(key.size() + 3);
        };
        if (auto v = value("Path")) {
            out.push_back({std::string(*v), false, false, 0});
        } else if (out.empty()) {
            continue;
        } else if (auto v = value("Folder")) {
            out.back().folder = *v == "+";
        } else if (auto v = value("Size")) {
            uint64_t n = 0;
            for (char c : *v)
                if (c >= '0' && c <= '9')
                    n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<uint64_t>(c - '0');
            out.back().size = n;
        } else if (auto v = value("Symbolic Link")) {
            if (!v->empty()) out.back().link = true;
        } else if (auto v = value("Mode")) {
            if (!v->empty() && v->front() == 'l') out.back().link = true;
        } else if (auto v = value("Attributes")) {
            // "D drwxr-xr-x": a folder (the 7z format has no Folder line); the Unix mode after it.
            if (!v->empty() && v->front() == 'D') out.back().folder = true;
            if (auto sp = v->find(' '); sp != std::string_view::npos && sp + 1 < v->size() && (*v)[sp + 1] == 'l')
                out.back().link = true;
        }
    }
    return out;
}

// What the entries declare, against the limits and the free space: an early refusal.
void check_declared(Budget& budget, const ExtractLimits& limits, uint64_t archive_size, uint64_t declared,
                    uint64_t entries, const char* what) {
    if (declared > 0) budget.declare(declared);
    if (entries > limits.max_entries)
        throw StepError{fmt::format("the {} holds more than {} entries", what, limits.max_entries)};
    if (declared > limits.max_total_bytes)
        throw StepError{fmt::format("the {} expands to more than {} bytes", what, limits.max_total_bytes)};
    const uint64_t asize = std::max<uint64_t>(archive_size, 1);
    if (declared > limits.ratio_floor && declared / asize >= limits.max_ratio)
        throw StepError{fmt::format("the {} expands to more than {} times its size", what, limits.max_ratio)};
    budget.room_for(declared);
}

uint64_t extract_7z_with_tool(const std::string& archive, const std::string& dest, const std::string& password,
                              const ExtractLimits& limits) {
    const char* prefix = "Failed to extract 7z: ";
    if (password.find('\n') != std::string::npos || password.find('\r') != std::string::npos)
        throw Error(fmt::format("{}the password must not contain a line break", prefix));
    if (password.empty()) throw Error(fmt::format("{}the archive is encrypted and needs a password", prefix));
    uint64_t count = 0;
    auto wording = [](std::string text) {
        std::string lower = utils::to_lower(text);
        if (lower.find("password") == std::string::npos && lower.find("encrypted") != std::string::npos)
            text += " (wrong password?)";
        return text;
    };
    try {
        Dest d(dest);
        Budget budget(limits, file_size_of(archive), d.root());
        // The declared sizes, from the headers (read with the password when they are encrypted).
        std::vector<SevenZipEntry> listed;
        try {
            listed = list_entries_with_7zz(archive, password);
        } catch (const StepError& s) {
            throw StepError{wording(s.text)};
        }
        uint64_t declared = 0;
        for (auto& e : listed) declared = e.size > UINT64_MAX - declared ? UINT64_MAX : declared + e.size;
        check_declared(budget, limits, file_size_of(archive), declared, listed.size(), "archive");
        // Entry names follow the one rule of every road: a name that is not enclosed is skipped
        // (7zz itself would write "../x" as "x" and re-root "/x"). Then 7zz is given the others by
        // name, literally; a folder that a skipped name would lie below is left to its files.
        Fd list;
        if (std::any_of(listed.begin(), listed.end(), [](const SevenZipEntry& e) { return !is_enclosed(e.path); })) {
            std::string names;
            for (auto& e : listed) {
                if (!is_enclosed(e.path) || e.path.find('\n') != std::string::npos) continue;
                if (e.folder && std::any_of(listed.begin(), listed.end(), [&](const SevenZipEntry& o) {
                        return !is_enclosed(o.path) && o.path.size() > e.path.size() &&
                               o.path.compare(0, e.path.size() + 1, e.path + "/") == 0;
                    }))
                    continue;
                names += e.path + "\n";
            }
            if (names.empty()) return 0;
            list = Fd(::memfd_create("korvel-7zz-names", MFD_CLOEXEC));
            if (list.fd < 0 || ::write(list.fd, names.data(), names.size()) != static_cast<ssize_t>(names.size()) ||
                ::lseek(list.fd, 0, SEEK_SET) != 0)
                throw StepError{os_text(errno)};
        }
        extract_staged_with_7zz(d, budget, archive, dest, password, count, {}, wording, list.fd);
    } catch (const StepError& s) {
        throw Error(fmt::format("{}{}", prefix, s.text));
    }
    return count;
}

}  // namespace

std::vector<SevenZipEntry> list_with_7zz(const std::string& archive, const std::string& prefix) {
    try {
        return list_entries_with_7zz(archive, "");
    } catch (const StepError& s) {
        throw Error(fmt::format("{}{}", prefix, s.text));
    }
}

uint64_t extract_with_7zz(const std::string& archive, const std::string& dest, const std::string& prefix,
                          uint64_t declared_bytes, const ExtractLimits& limits, const std::vector<std::string>& only) {
    uint64_t count = 0;
    try {
        Dest d(dest);
        Budget budget(limits, file_size_of(archive), d.root());
        budget.call_it("image");
        check_declared(budget, limits, file_size_of(archive), declared_bytes, 0, "image");
        extract_staged_with_7zz(d, budget, archive, dest, "", count, only, [](std::string text) { return text; });
    } catch (const StepError& s) {
        throw Error(fmt::format("{}{}", prefix, s.text));
    }
    return count;
}

namespace {

uint64_t extract_7z(const std::string& archive, const std::string& dest, const std::optional<std::string>& password,
                    const ExtractLimits& limits) {
    const char* prefix = "Failed to extract 7z: ";
    // Encrypted archives go to 7zz; the reader here cannot decrypt.
    if (archive_needs_password(archive)) return extract_7z_with_tool(archive, dest, password.value_or(""), limits);
    Reader r;
    archive_read_support_format_7zip(r.a);
    if (archive_read_open_filename(r.a, archive.c_str(), 64 * 1024) != ARCHIVE_OK)
        throw Error(fmt::format("{}{}", prefix, r.text()));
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
            if (!cname || !is_enclosed(cname)) continue;
            auto parts = enclosed_parts(cname);
            if (parts.empty()) continue;
            if (archive_entry_filetype(e) == AE_IFDIR) {
                d.dir(join(parts, parts.size()), true);
                continue;
            }
            Leaf leaf = leaf_of(parts);
            la_int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
            try {
                budget.room_for(static_cast<uint64_t>(std::max<la_int64_t>(declared, 0)));
            } catch (const SpaceError&) {
                auto [rest, whole] = rest_of_archive(r.a);
                throw budget.space_text(static_cast<uint64_t>(std::max<la_int64_t>(declared, 0)) + rest, !whole);
            }
            std::optional<std::string> text;
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t off = 0;
            int first = ARCHIVE_EOF;
            if (archive_entry_filetype(e) == AE_IFLNK) {
                const char* t = archive_entry_symlink(e);
                text = t ? t : "";
            } else {
                first = archive_read_data_block(r.a, &buf, &size, &off);
            }
            try {
                write_entry_file(d, leaf, 0666, r.a, budget, buf, size, off, first, declared, text, "");
            } catch (const SpaceError&) {
                auto [rest, whole] = rest_of_archive(r.a);
                throw budget.space_text(static_cast<uint64_t>(std::max<la_int64_t>(declared, 0)) + rest, !whole);
            }
            if (declared > 0) {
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

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

nlohmann::ordered_json to_json(const ExtractResult& r) {
    nlohmann::ordered_json j;
    j["output_dir"] = r.output_dir;
    j["files_extracted"] = r.files_extracted;
    return j;
}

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
uint64_t extract_into(const std::string& archive_path, const std::string& out, ArchiveFormat kind,
                      const std::optional<std::string>& password, const ExtractLimits& limits);
}  // namespace

ExtractResult extract_archive(const std::string& archive_path, const std::optional<std::string>& dest,
                              const std::optional<std::string>& password, const ExtractLimits& limits) {
    auto kind = archive_format_from_path(archive_path);
    if (!kind) throw Error("Unsupported archive format");
    std::string out;
    std::optional<services::filesystem::temporaries::Pending> made;
    if (dest) {
        out = *dest;
        std::error_code ec;
        std::filesystem::create_directories(out, ec);
        if (ec) throw Error(fmt::format("Failed to create destination: {} (os error {})", ec.message(), ec.value()));
        struct stat st {};
        if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw Error(fmt::format("Failed to create destination: {}", os_text(ENOTDIR)));
    } else {
        // A folder of that name already there is left alone: the next free name is taken instead.
        // The folder made is noted in the process's ledger, so that a process ended before the
        // extraction did leaves it to the next start, which removes it while it holds folders only.
        std::string base = default_destination(archive_path);
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(base).parent_path();
        std::filesystem::create_directories(parent, ec);
        Fd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int n = 1;; ++n) {
            std::string candidate = n == 1 ? base : fmt::format("{} {}", base, n);
            made.reset();
            if (parent_fd.fd >= 0)
                made.emplace(parent_fd.fd, std::filesystem::path(candidate).filename().string(),
                             services::filesystem::temporaries::Kind::MadeFolder);
            if (::mkdir(candidate.c_str(), 0777) == 0) {
                out = candidate;
                break;
            }
            if (errno != EEXIST || n >= 10000)
                throw Error(fmt::format("Failed to create destination: {}", os_text(errno)));
        }
    }

    uint64_t count = 0;
    try {
        count = extract_into(archive_path, out, *kind, password, limits);
    } catch (...) {
        // A folder this call made and left without files goes again, so that a second attempt
        // (after a wrong password) gets the same name; a folder holding any file stays.
        if (!dest) services::filesystem::temporaries::remove_if_only_folders(out);
        throw;
    }
    return {services::filesystem::lossy_text(out), count};
}

namespace {

uint64_t extract_into(const std::string& archive_path, const std::string& out, ArchiveFormat kind,
                      const std::optional<std::string>& password, const ExtractLimits& limits) {
    uint64_t count = 0;
    auto preview = detect_preview_format(archive_path);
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

}  // namespace korvel::services::archive
