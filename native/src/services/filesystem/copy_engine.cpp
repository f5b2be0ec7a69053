#include "services/filesystem/copy_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "services/filesystem/crash_point.hpp"
#include "platform/posix/posix.hpp"
#include "services/filesystem/temporaries.hpp"

namespace korvel::services::filesystem::copy_engine {

using platform::posix::Fd;
using platform::posix::file_name_of;
using platform::posix::join_path;
using platform::posix::lstat_path;
using platform::posix::os_error;
using platform::posix::parent_of;
using platform::posix::rename_noreplace_at;
using platform::posix::stat_path;
using platform::posix::temp_sibling_name;

namespace {

constexpr const char* kSpecial = "Sockets and device files cannot be copied";
constexpr const char* kIntoItself = "Cannot copy a folder into itself";

// Cloning is tried once per volume; a volume that refuses it is not asked again.
std::atomic<dev_t> g_no_clone_dev{static_cast<dev_t>(-1)};

// Copies [from, to) of in to the same offsets of out: copy_file_range where the kernel can, else
// read and write. A file that shrinks meanwhile ends the range early.
bool copy_range(int in, int out, off_t from, off_t to, bool& range_ok) {
    off_t pos = from;
    while (range_ok && pos < to) {
        off_t in_off = pos, out_off = pos;
        const ssize_t n = ::copy_file_range(in, &in_off, out, &out_off, static_cast<size_t>(to - pos), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                range_ok = false;  // this pair of files cannot: read and write from here on
                break;
            }
            return false;
        }
        if (n == 0) return true;  // the file shrank meanwhile
        pos += n;
    }
    if (pos >= to) return true;
    std::vector<char> buf(1 << 20);
    while (pos < to) {
        const ssize_t n = ::pread(in, buf.data(), static_cast<size_t>(std::min<off_t>(to - pos, buf.size())), pos);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::pwrite(out, buf.data() + done, static_cast<size_t>(n - done), pos + done);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
        pos += n;
    }
    return true;
}

// The data of a file, cloned where the volume can; otherwise only its data extents are copied
// (SEEK_DATA/SEEK_HOLE), so the holes of a sparse file stay holes, and the size is set at the end.
bool copy_data(int in, int out, const struct stat& st) {
    if (st.st_size == 0) return true;
    if (g_no_clone_dev.load(std::memory_order_relaxed) != st.st_dev) {
        if (::ioctl(out, FICLONE, in) == 0) return true;
        if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL || errno == EXDEV)
            g_no_clone_dev.store(st.st_dev, std::memory_order_relaxed);
    }
    bool range_ok = true;
    // As many blocks as bytes: no holes to keep (at worst preallocated space is copied as zeros), so the
    // data goes in one range, without the extent walk.
    if (st.st_blocks * 512 >= st.st_size) return copy_range(in, out, 0, st.st_size, range_ok);
    off_t pos = 0;
    for (;;) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // no data after pos: the rest is a hole
            if (pos != 0) return false;
            // The file system cannot tell: the whole file is data.
            if (!copy_range(in, out, 0, st.st_size, range_ok)) return false;
            break;
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return false;
        if (!copy_range(in, out, data, hole, range_ok)) return false;
        pos = hole;
    }
    // The file's length, a trailing hole included.
    struct stat src {
    }, now{};
    if (::fstat(in, &src) != 0 || ::fstat(out, &now) != 0) return false;
    return now.st_size == src.st_size || ::ftruncate(out, src.st_size) == 0;
}

void copy_xattrs(int in, int out) {
    char names[4096];
    const ssize_t len = ::flistxattr(in, names, sizeof names);
    if (len <= 0) return;
    std::vector<char> value(4096);
    for (ssize_t i = 0; i < len; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
        const char* name = names + i;
        if (std::strncmp(name, "user.", 5) != 0) continue;
        ssize_t n = ::fgetxattr(in, name, value.data(), value.size());
        if (n < 0 && errno == ERANGE) {
            const ssize_t need = ::fgetxattr(in, name, nullptr, 0);
            if (need <= 0) continue;
            value.resize(static_cast<size_t>(need));
            n = ::fgetxattr(in, name, value.data(), value.size());
        }
        if (n >= 0) (void)::fsetxattr(out, name, value.data(), static_cast<size_t>(n), 0);
    }
}

bool is_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

std::optional<std::string> copy_link_at(int sfd, const char* sname, int dfd, const std::string& dname) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(sfd, sname, target.data(), target.size());
    if (n < 0) return os_error(errno);
    target.resize(static_cast<size_t>(n));
    if (::symlinkat(target.c_str(), dfd, dname.c_str()) != 0) return os_error(errno);
    return std::nullopt;
}

// The regular files of a tree are copied by a few threads while the walk goes on (directories, links
// and FIFOs are made by the walk itself, in listing order). Each failure keeps its place in the
// listing; the copy reports the earliest one, and no new work starts once one has happened.
class FilePool {
public:
    struct Job {
        std::shared_ptr<Fd> sdir, ddir;
        std::string name, path;
        size_t seq;
    };

    ~FilePool() { finish(); }

    void fail(size_t seq, std::string text) {
        std::lock_guard lock(m_);
        if (!error_ || seq < error_->first) error_ = std::make_pair(seq, std::move(text));
        stop_ = true;
    }
    bool stopped() {
        std::lock_guard lock(m_);
        return stop_;
    }
    void submit(Job job) {
        std::unique_lock lock(m_);
        if (workers_.empty()) start();
        space_.wait(lock, [&] { return queue_.size() < kQueue || stop_; });
        if (stop_) return;
        queue_.push_back(std::move(job));
        ready_.notify_one();
    }
    // Waits for the queued copies; the earliest failure, if any.
    std::optional<std::pair<size_t, std::string>> finish() {
        {
            std::lock_guard lock(m_);
            closing_ = true;
        }
        ready_.notify_all();
        for (auto& t : workers_) t.join();
        workers_.clear();
        std::lock_guard lock(m_);
        return error_;
    }

private:
    static constexpr size_t kQueue = 256;  // bounds the folder descriptors held by queued files

    void start() {
        const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    }
    void work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_);
                ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                space_.notify_one();
                if (stop_) continue;
            }
            if (auto err = copy_file_at(job)) fail(job.seq, fmt::format("Failed to copy {}: {}", job.path, *err));
        }
    }
    static std::optional<std::string> copy_file_at(const Job& job) {
        Fd in(::openat(job.sdir->fd, job.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!in || ::fstat(in.fd, &st) != 0) return os_error(errno);
        if (!S_ISREG(st.st_mode)) return std::string(kSpecial);  // swapped for something else since the listing
        return copy_regular(in.fd, st, job.ddir->fd, job.name);
    }

    std::mutex m_;
    std::condition_variable ready_, space_;
    std::deque<Job> queue_;
    std::vector<std::thread> workers_;
    std::optional<std::pair<size_t, std::string>> error_;
    bool stop_ = false, closing_ = false;
};

// What one tree copy shares: the folders it created (so a source folder that is one of them, a copy
// into itself, is refused), the first refused special file, the file pool and the listing position.
struct TreeCopy {
    std::set<std::pair<dev_t, ino_t>> created;
    std::optional<std::string> skipped;
    FilePool pool;
    size_t seq = 0;
};

// Walks one folder; false once the copy has failed (the failure is in the pool).
bool copy_dir_fd(TreeCopy& tc, const std::shared_ptr<Fd>& sfd, const std::string& spath,
                 const std::shared_ptr<Fd>& dfd) {
    auto fail = [&](std::string text) {
        tc.pool.fail(tc.seq++, std::move(text));
        return false;
    };
    const int dup_fd = ::dup(sfd->fd);
    if (dup_fd < 0) return fail(fmt::format("Failed to read directory: {}", os_error(errno)));
    DIR* dir = ::fdopendir(dup_fd);
    if (!dir) {
        const int err = errno;
        ::close(dup_fd);
        return fail(fmt::format("Failed to read directory: {}", os_error(err)));
    }
    bool ok = true;
    for (;;) {
        if (tc.pool.stopped()) {
            ok = false;
            break;
        }
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) ok = fail(os_error(errno));
            break;
        }
        if (is_dot(e->d_name)) continue;
        const std::string child = join_path(spath, e->d_name);
        struct stat st {};
        if (::fstatat(sfd->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = fail(os_error(errno));
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            if (tc.created.count({st.st_dev, st.st_ino})) {
                ok = fail(fmt::format("Failed to copy {}: {}", child, kIntoItself));
                break;
            }
            if (::mkdirat(dfd->fd, e->d_name, 0777) != 0 && errno != EEXIST) {
                ok = fail(fmt::format("Failed to create directory: {}", os_error(errno)));
                break;
            }
            auto sub =
                std::make_shared<Fd>(::openat(sfd->fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!*sub) {
                ok = fail(fmt::format("Failed to read directory: {}", os_error(errno)));
                break;
            }
            auto dsub =
                std::make_shared<Fd>(::openat(dfd->fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!*dsub) {
                ok = fail(fmt::format("Failed to create directory: {}", os_error(errno)));
                break;
            }
            struct stat dst {};
            if (::fstat(dsub->fd, &dst) == 0) tc.created.insert({dst.st_dev, dst.st_ino});
            if (!(ok = copy_dir_fd(tc, sub, child, dsub))) break;
        } else if (S_ISREG(st.st_mode)) {
            tc.pool.submit({sfd, dfd, e->d_name, child, tc.seq++});
        } else if (S_ISLNK(st.st_mode)) {
            if (auto err = copy_link_at(sfd->fd, e->d_name, dfd->fd, e->d_name)) {
                ok = fail(fmt::format("Failed to copy {}: {}", child, *err));
                break;
            }
        } else if (S_ISFIFO(st.st_mode)) {
            if (::mkfifoat(dfd->fd, e->d_name, st.st_mode & 07777) != 0) {
                ok = fail(fmt::format("Failed to copy {}: {}", child, os_error(errno)));
                break;
            }
        } else if (!tc.skipped) {
            // Sockets and devices are passed over; the copy goes on and reports them at the end.
            tc.skipped = fmt::format("Failed to copy {}: {}", child, kSpecial);
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

namespace {

// The finishing steps shared by both kinds of temporary: data, extended attributes, mode (unless the
// file already has it) and times.
bool fill(int in_fd, const struct stat& st, int out, mode_t has = 0) {
    if (!copy_data(in_fd, out, st)) return false;
    copy_xattrs(in_fd, out);
    if (has != (st.st_mode & 07777) && ::fchmod(out, st.st_mode & 07777) != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out, times);
    return true;
}

// Written under a hidden temporary name, noted in the ledger, and renamed into place only when whole,
// never over anything that took the name meanwhile.
std::optional<std::string> copy_via_named(int in_fd, const struct stat& st, int dfd, const std::string& name) {
    const std::string temp = temp_sibling_name(name, temporaries::kCopyTag);
    temporaries::Pending noted(dfd, temp);
    Fd out(::openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return os_error(errno);
    auto fail = [&](int err) -> std::optional<std::string> {
        if (out) ::close(std::exchange(out.fd, -1));
        ::unlinkat(dfd, temp.c_str(), 0);
        return os_error(err);
    };
    if (!fill(in_fd, st, out.fd)) return fail(errno);
    if (::close(std::exchange(out.fd, -1)) != 0) return fail(errno);
    crash_point("copy:written");
    if (const int err = rename_noreplace_at(dfd, temp, dfd, name); err != 0) return fail(err);
    return std::nullopt;
}

// Volumes seen to refuse unnamed files (a few: a copy touches one or two volumes). Until one is seen,
// the folder is not even looked at.
std::atomic<bool> g_any_named_only{false};
std::mutex g_named_only_m;
std::vector<dev_t> g_named_only;

bool named_only(int dfd) {
    if (!g_any_named_only.load(std::memory_order_acquire)) return false;
    struct stat st {};
    if (::fstat(dfd, &st) != 0) return false;
    std::lock_guard lock(g_named_only_m);
    return std::find(g_named_only.begin(), g_named_only.end(), st.st_dev) != g_named_only.end();
}

void mark_named_only(int dfd) {
    struct stat st {};
    if (::fstat(dfd, &st) != 0) return;
    std::lock_guard lock(g_named_only_m);
    if (std::find(g_named_only.begin(), g_named_only.end(), st.st_dev) == g_named_only.end())
        g_named_only.push_back(st.st_dev);
    g_any_named_only.store(true, std::memory_order_release);
}

// Unnamed files are linked into place through /proc/self/fd; without it they cannot be named.
bool proc_fd_usable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

}  // namespace

std::optional<std::string> copy_regular(int in_fd, const struct stat& st, int dfd, const std::string& name) {
    // Where the volume can, the file is written unnamed (O_TMPFILE) and given its name only when
    // whole: a process killed before that leaves nothing behind, so no ledger note is needed, and the
    // link fails with EEXIST rather than replace a name taken meanwhile.
    if (!proc_fd_usable() || named_only(dfd)) return copy_via_named(in_fd, st, dfd, name);
    // Made with the source's permissions at once (no other process can open it before it has a
    // name); the mode is set again only where the umask or a default ACL changed it.
    Fd out(::openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, st.st_mode & 0777));
    if (!out) {
        const int err = errno;
        // EISDIR: a kernel without O_TMPFILE; the others: a file system without it.
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL && err != ENOSYS) return os_error(err);
        mark_named_only(dfd);
        return copy_via_named(in_fd, st, dfd, name);
    }
    struct stat made {};
    if (::fstat(out.fd, &made) != 0) return os_error(errno);
    if (!fill(in_fd, st, out.fd, made.st_mode & 07777)) return os_error(errno);
    crash_point("copy:written");
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", out.fd);
    if (::linkat(AT_FDCWD, self, dfd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return os_error(errno);
    if (::close(std::exchange(out.fd, -1)) != 0) {
        // The data may not all have reached the file: the name goes again, unless it is no longer ours.
        const int err = errno;
        struct stat now {};
        if (::fstatat(dfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
            now.st_ino == made.st_ino)
            ::unlinkat(dfd, name.c_str(), 0);
        return os_error(err);
    }
    return std::nullopt;
}

std::optional<std::string> copy_item(const std::string& source, const std::string& dest, bool follow) {
    const std::string dir = parent_of(dest);
    const std::string name = file_name_of(dest);
    Fd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd) return os_error(errno);
    auto lst = lstat_path(source);
    if (!lst) return os_error(errno);
    if (S_ISLNK(lst->st_mode)) {
        auto st = follow ? stat_path(source) : std::nullopt;
        if (!st) {
            // The link itself (a dangling one, or a move of a link).
            const std::string sdir = parent_of(source);
            Fd sfd(::open(sdir.empty() ? "." : sdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!sfd) return os_error(errno);
            return copy_link_at(sfd.fd, file_name_of(source).c_str(), dfd.fd, name);
        }
        lst = st;
    }
    if (S_ISFIFO(lst->st_mode)) {
        if (::mkfifoat(dfd.fd, name.c_str(), lst->st_mode & 07777) != 0) return os_error(errno);
        return std::nullopt;
    }
    if (!S_ISREG(lst->st_mode)) return std::string(kSpecial);
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!in) return os_error(errno);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return std::string(kSpecial);
    return copy_regular(in.fd, st, dfd.fd, name);
}

std::optional<std::string> copy_tree(const std::string& source, const std::string& dest) {
    std::error_code ec;
    const std::string parent = parent_of(dest);
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) return fmt::format("Failed to create directory: {}", ec.message());
    if (::mkdir(dest.c_str(), 0777) != 0 && errno != EEXIST)
        return fmt::format("Failed to create directory: {}", os_error(errno));
    auto sfd = std::make_shared<Fd>(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!*sfd) return fmt::format("Failed to read directory: {}", os_error(errno));
    // An existing link at dest is never written through.
    auto dfd = std::make_shared<Fd>(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!*dfd) return fmt::format("Failed to create directory: {}", os_error(errno));
    TreeCopy tc;
    struct stat dst {
    }, sst{};
    if (::fstat(dfd->fd, &dst) == 0) tc.created.insert({dst.st_dev, dst.st_ino});
    if (::fstat(sfd->fd, &sst) == 0 && tc.created.count({sst.st_dev, sst.st_ino})) return std::string(kIntoItself);
    copy_dir_fd(tc, sfd, source, dfd);
    if (auto err = tc.pool.finish()) return err->second;
    return tc.skipped;
}

namespace {

std::optional<std::string> read_link(const std::string& path, std::string& target) {
    target.assign(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return os_error(errno);
    target.resize(static_cast<size_t>(n));
    return std::nullopt;
}

// The entries of a folder, without "." and "..".
std::optional<std::string> list_names(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return fmt::format("{}: {}", dir, os_error(errno));
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) break;
        if (!is_dot(e->d_name)) names.emplace_back(e->d_name);
    }
    const int err = errno;
    ::closedir(d);
    if (err) return fmt::format("{}: {}", dir, os_error(err));
    return std::nullopt;
}

// One entry against its copy, without looking inside folders.
std::optional<std::string> same_entry(const std::string& source, const std::string& dest, struct stat& sst) {
    struct stat dst {};
    if (::lstat(source.c_str(), &sst) != 0) return fmt::format("{}: {}", source, os_error(errno));
    if (::lstat(dest.c_str(), &dst) != 0) return fmt::format("{}: {}", dest, os_error(errno));
    if ((sst.st_mode & S_IFMT) != (dst.st_mode & S_IFMT)) return fmt::format("{} is not the same kind of item", dest);
    if (S_ISREG(sst.st_mode) && sst.st_size != dst.st_size) return fmt::format("{} differs in size", dest);
    if (S_ISLNK(sst.st_mode)) {
        std::string a, b;
        if (auto err = read_link(source, a)) return fmt::format("{}: {}", source, *err);
        if (auto err = read_link(dest, b)) return fmt::format("{}: {}", dest, *err);
        if (a != b) return fmt::format("{} points elsewhere", dest);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_copy(const std::string& source, const std::string& dest) {
    struct stat st {};
    if (auto err = same_entry(source, dest, st)) return err;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    std::vector<std::string> names;
    if (auto err = list_names(source, names)) return err;
    for (const auto& n : names)
        if (auto err = verify_copy(join_path(source, n), join_path(dest, n))) return err;
    return std::nullopt;
}

std::optional<std::string> remove_copied(const std::string& source, const std::string& dest) {
    struct stat st {};
    if (auto err = same_entry(source, dest, st)) return fmt::format("kept {}: {}", source, *err);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(source.c_str()) != 0) return fmt::format("{}: {}", source, os_error(errno));
        return std::nullopt;
    }
    std::vector<std::string> names;
    if (auto err = list_names(source, names)) return err;
    std::optional<std::string> first;
    for (const auto& n : names)
        if (auto err = remove_copied(join_path(source, n), join_path(dest, n)); err && !first) first = err;
    if (first) return first;
    if (::rmdir(source.c_str()) != 0) return fmt::format("{}: {}", source, os_error(errno));
    return std::nullopt;
}

}  // namespace korvel::services::filesystem::copy_engine
