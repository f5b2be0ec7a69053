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
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "services/filesystem/posix.hpp"

namespace korvel::services::filesystem::copy_engine {

namespace {

constexpr const char* kSpecial = "Sockets and device files cannot be copied";
constexpr const char* kIntoItself = "Cannot copy a folder into itself";

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// Cloning is tried once per volume; a volume that refuses it is not asked again.
std::atomic<dev_t> g_no_clone_dev{static_cast<dev_t>(-1)};

bool copy_data(int in, int out, const struct stat& st) {
    if (st.st_size == 0) return true;
    if (g_no_clone_dev.load(std::memory_order_relaxed) != st.st_dev) {
        if (::ioctl(out, FICLONE, in) == 0) return true;
        if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL || errno == EXDEV)
            g_no_clone_dev.store(st.st_dev, std::memory_order_relaxed);
    }
    off_t left = st.st_size;
    bool range_ok = true;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (left == st.st_size && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                range_ok = false;
                break;
            }
            return false;
        }
        if (n == 0) break;  // the file shrank meanwhile
        left -= n;
    }
    if (range_ok) return true;
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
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
bool copy_dir_fd(TreeCopy& tc, const std::shared_ptr<Fd>& sfd, const std::string& spath, const std::shared_ptr<Fd>& dfd) {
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
            auto sub = std::make_shared<Fd>(::openat(sfd->fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!*sub) {
                ok = fail(fmt::format("Failed to read directory: {}", os_error(errno)));
                break;
            }
            auto dsub = std::make_shared<Fd>(::openat(dfd->fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

std::optional<std::string> copy_regular(int in_fd, const struct stat& st, int dfd, const std::string& name) {
    Fd out(::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return os_error(errno);
    auto fail = [&](int err) -> std::optional<std::string> {
        ::unlinkat(dfd, name.c_str(), 0);
        return os_error(err);
    };
    if (!copy_data(in_fd, out.fd, st)) return fail(errno);
    copy_xattrs(in_fd, out.fd);
    if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.fd, times);
    if (::close(std::exchange(out.fd, -1)) != 0) return fail(errno);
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
    struct stat dst {}, sst {};
    if (::fstat(dfd->fd, &dst) == 0) tc.created.insert({dst.st_dev, dst.st_ino});
    if (::fstat(sfd->fd, &sst) == 0 && tc.created.count({sst.st_dev, sst.st_ino})) return std::string(kIntoItself);
    copy_dir_fd(tc, sfd, source, dfd);
    if (auto err = tc.pool.finish()) return err->second;
    return tc.skipped;
}

}  // namespace korvel::services::filesystem::copy_engine
