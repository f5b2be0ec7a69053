/*
 * Runs an external media tool with its standard streams on /dev/null and a time limit, and helps
 * with cache files: a size-capped read, temporary names and the removal of old ones. The runner
 * forks, gives the child a process group of its own and polls until it ends or the limit passes;
 * the calling thread blocks meanwhile, and failure comes out as Error. unique_temporary and
 * sweep_stale_temporaries share the "{key}.tmp." form, so a change to it in one must be made in
 * the other.
 */
#include "media_extras/tool_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "services/filesystem/posix.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"
#include "utils/process.hpp"

namespace korvel::media_extras {

namespace fs = std::filesystem;

namespace {
std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }
}  // namespace

void run_to_null(const ToolRun& run) {
    // A name with "%" would be read by an image-sequence reader as a pattern: such a file goes over as
    // an open descriptor, which names exactly this file.
    int input_fd = -1;
    // With the prefix the argument never starts with "-", so a file name cannot pass for an
    // option.
    std::string input_arg = "file:" + run.input;
    if (run.input.find('%') != std::string::npos) {
        input_fd = ::open(run.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (input_fd < 0) throw Error::format("Failed to spawn {}: {}", run.name, os_text(errno));
        input_arg = "file:/proc/self/fd/3";
    }
    // A copy, since the placeholder is replaced in it. Only an argument that equals the
    // placeholder as a whole is replaced, not one that contains it.
    std::vector<std::string> args = run.args;
    for (auto& a : args)
        if (a == kInputPlaceholder) a = input_arg;
    // Built before the fork because the child must not allocate. The pointers lead into
    // run.program and args, so neither may change from here on.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(run.program.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const rlimit mem{run.memory_limit, run.memory_limit};
    pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::setpgid(0, 0);
        // A blocked signal stays blocked and an ignored one stays ignored across exec, so both are
        // reset for the tool.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
        ::setrlimit(RLIMIT_AS, &mem);
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        // dup2 clears close-on-exec on the copy, but does nothing when source and target are the
        // same; a descriptor that is already 3 has the flag cleared by hand. Everything above the
        // last wanted descriptor is then closed.
        if (input_fd >= 0) {
            if (input_fd == 3) ::fcntl(3, F_SETFD, 0);
            else ::dup2(input_fd, 3);
            ::syscall(SYS_close_range, 4u, ~0u, 0u);
        } else {
            ::syscall(SYS_close_range, 3u, ~0u, 0u);
        }
        ::execv(run.program.c_str(), argv.data());
        ::_exit(127);
    }
    // Kept now, as the close below may overwrite errno.
    const int fork_errno = errno;
    if (input_fd >= 0) ::close(input_fd);
    if (pid < 0) throw Error::format("Failed to spawn {}: {}", run.name, os_text(fork_errno));
    ::setpgid(pid, pid);

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int st = 0;
        // Does not block, so the time limit is checked between polls. The wait comes first: a tool
        // that has just ended is judged by its status, even past the limit.
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            utils::process::ExitStatus s;
            if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
            else if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
            // The child exits with 127 when exec fails, but a tool may return 127 too. Only when
            // the program cannot be executed is it reported as a failed start.
            if (s.code && *s.code == 127 && ::access(run.program.c_str(), X_OK) != 0)
                throw Error::format("Failed to spawn {}: {}", run.name, os_text(ENOENT));
            if (s.success()) return;
            throw Error::format("{} exited with status: {}", run.name, s.to_string());
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::kill(-pid, SIGKILL);
            throw Error::format("Failed while waiting for {}: {}", run.name, os_text(e));
        }
        // The signal goes to the whole group, so processes the tool started in it end as well. The
        // blocking wait then collects the child, which would otherwise stay a zombie.
        if (std::chrono::steady_clock::now() - start > run.limit) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            throw Error(run.timeout_text);
        }
        std::this_thread::sleep_for(run.poll);
    }
}

std::string read_file_bounded(const fs::path& path, uint64_t max_bytes, const std::string& prefix) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error(prefix + os_text(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        throw Error(prefix + os_text(e));
    }
    // Opening a directory read-only succeeds, so it is turned away here with the system's own
    // text.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw Error(prefix + os_text(EISDIR));
    }
    // Refuses a large file before any of it is read. A file of exactly max_bytes passes.
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        throw Error(fmt::format("{}the file is larger than {} bytes", prefix, max_bytes));
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw Error(prefix + os_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Checked again on the bytes really read: the file may have grown since fstat, and some
        // files, such as those in /proc, report size 0.
        if (out.size() > max_bytes) {
            ::close(fd);
            throw Error(fmt::format("{}the file is larger than {} bytes", prefix, max_bytes));
        }
    }
    ::close(fd);
    return out;
}

void sweep_stale_temporaries(const fs::path& dir, const std::string& key, std::chrono::seconds age) {
    std::error_code ec;
    const std::string prefix = key + ".tmp.";
    const auto now = fs::file_time_type::clock::now();
    // Failure to open or step through the folder ends the sweep without an error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        std::error_code tec;
        const auto t = fs::last_write_time(it->path(), tec);
        // A file whose time cannot be read, perhaps because it has just vanished, is skipped.
        if (tec || now - t < age) continue;
        fs::remove(it->path(), tec);
    }
}

// Only builds the name; no file is created or reserved.
fs::path unique_temporary(const fs::path& dir, const std::string& key, const std::string& ext) {
    return dir / fmt::format("{}.tmp.{}.{}", key, services::filesystem::random_uuid().substr(0, 8), ext);
}

}  // namespace korvel::media_extras
