#include "services/terminal/terminal_manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/posix/posix.hpp"
#include "utils/error.hpp"
#include "utils/uuid.hpp"

extern char** environ;

namespace korvel::services::terminal {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

using platform::posix::Fd;

}  // namespace

std::string base64_encode(const std::uint8_t* data, size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out((size + 2) / 3 * 4, '=');
    char* o = out.data();
    size_t i = 0;
    for (; i + 2 < size; i += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    if (i < size) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < size) v |= std::uint32_t(data[i + 1]) << 8;
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        if (i + 1 < size) o[2] = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string choose_shell() {
    if (const char* s = std::getenv("SHELL")) return s;
    struct stat st;
    if (::lstat("/bin/zsh", &st) == 0) return "/bin/zsh";
    if (::lstat("/bin/bash", &st) == 0) return "/bin/bash";
    return "/bin/sh";
}

// What a session, its I/O thread and its emitter share. The controlling end closes when the last of
// them lets go.
struct SessionShared {
    Fd master;
    Fd wake_read, wake_write;  // wakes the I/O thread: input queued, room for output, stop
    pid_t pid = -1;
    std::string id, label, output_event, exit_event;
    EmitFn emit;

    std::mutex m;
    std::condition_variable cv;  // the emitter waits here for output
    std::deque<std::vector<std::uint8_t>> chunks;
    size_t pending = 0;         // bytes in `chunks`
    bool output_ended = false;  // the I/O thread has stopped reading
    std::string input;          // queued for the shell, written as the terminal takes it
    bool stop = false;
    bool io_ended = false;

    void wake() {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_write.fd, &b, 1);  // a full pipe is awake already
    }
};

struct TerminalSession {
    std::shared_ptr<SessionShared> shared;
};

namespace {

// Sends `sig` to every process whose session is `sid` (the shell's: it leads the session of its
// terminal), found in /proc; with 0 it only counts them. A process that left the session (setsid)
// is not found. Answers how many there were.
int signal_session(pid_t sid, int sig) {
    int found = 0;
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        // "pid (comm) state ppid pgrp session ...": the name may hold anything, so fields count from
        // its last ')'.
        const char* rp = std::strrchr(buf, ')');
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        if (!rp || std::sscanf(rp + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) continue;
        if (session != sid || state == 'Z') continue;
        ++found;
        if (sig != 0) ::kill(static_cast<pid_t>(pid), sig);
    }
    ::closedir(d);
    return found;
}

// Ends the shell's session (SIGHUP, as a closed terminal does, then SIGKILL after a grace time to
// whatever is left) and reaps the shell. The output ending by itself only waits for the shell; the
// session's processes are ended only once the session is killed. Every process of the session goes,
// not only the shell's process group: an interactive shell gives each job (`nohup cmd &`) a group of
// its own.
void reap(SessionShared& s) {
    using namespace std::chrono;
    bool hung_up = false, shell_done = false;
    steady_clock::time_point hup_at{};
    for (;;) {
        int status = 0;
        if (!shell_done) {
            const pid_t r = ::waitpid(s.pid, &status, WNOHANG);
            shell_done = r == s.pid || (r < 0 && errno != EINTR);
        }
        bool stop;
        {
            std::lock_guard lk(s.m);
            stop = s.stop;
        }
        if (shell_done && !stop) return;
        if (stop && !hung_up) {
            ::kill(-s.pid, SIGHUP);
            ::kill(s.pid, SIGHUP);
            signal_session(s.pid, SIGHUP);
            hung_up = true;
            hup_at = steady_clock::now();
        } else if (hung_up && (steady_clock::now() - hup_at > milliseconds(300) ||
                               (shell_done && signal_session(s.pid, 0) == 0))) {
            ::kill(-s.pid, SIGKILL);
            if (!shell_done) ::kill(s.pid, SIGKILL);
            signal_session(s.pid, SIGKILL);
            if (!shell_done) ::waitpid(s.pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
}

void io_thread(std::shared_ptr<SessionShared> s) {
    std::uint8_t buf[kReadChunk];
    bool shell_gone = false;
    for (;;) {
        bool want_read, want_write;
        {
            std::lock_guard lk(s->m);
            if (s->stop) break;
            want_read = s->pending < kMaxPendingOutput;
            want_write = !s->input.empty();
        }
        pollfd fds[2] = {{s->wake_read.fd, POLLIN, 0}, {s->master.fd, 0, 0}};
        nfds_t n = 1;
        if (want_read || want_write) {
            fds[1].events = short((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
            n = 2;
        }
        const int pr = ::poll(fds, n, 200);
        if (pr < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(s->wake_read.fd, drain, sizeof drain) > 0) {}
        }
        if (n == 2 && (fds[1].revents & POLLOUT)) {
            std::lock_guard lk(s->m);
            while (!s->input.empty()) {
                const ssize_t w = ::write(s->master.fd, s->input.data(), s->input.size());
                if (w > 0) {
                    s->input.erase(0, size_t(w));
                    continue;
                }
                if (w < 0 && errno == EINTR) continue;
                if (w < 0 && errno != EAGAIN) s->input.clear();  // the shell is gone: its input goes too
                break;
            }
        }
        if (n == 2 && want_read && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t r = ::read(s->master.fd, buf, sizeof buf);
            if (r > 0) {
                std::lock_guard lk(s->m);
                s->chunks.emplace_back(buf, buf + r);
                s->pending += size_t(r);
                s->cv.notify_one();
                continue;
            }
            if (r == 0) break;
            if (errno == EAGAIN || errno == EINTR) {
                if (shell_gone) break;  // everything the shell wrote has been read
                continue;
            }
            break;  // EIO: every holder of the terminal end is gone
        }
        // Once the shell itself has exited, the output ends when nothing more is waiting, even while a
        // program it left behind still holds the terminal.
        if (pr == 0 && !shell_gone) {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(s->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == s->pid)
                shell_gone = true;
        } else if (pr == 0 && shell_gone) {
            break;
        }
    }
    {
        std::lock_guard lk(s->m);
        s->output_ended = true;
        s->io_ended = true;
        s->input.clear();
        s->cv.notify_one();
    }
    reap(*s);
}

void flush(SessionShared& s, std::vector<std::uint8_t>& batch) {
    if (batch.empty()) return;
    std::string text = base64_encode(batch.data(), batch.size());
    batch.clear();
    try {
        s.emit(s.label, s.output_event, nlohmann::json(std::move(text)));
    } catch (...) {}
}

void emitter_thread(std::shared_ptr<SessionShared> s) {
    // The page subscribes to a session's events once the spawn has answered with its id; the first
    // output waits long enough for that (it keeps in the channel meanwhile).
    std::this_thread::sleep_for(kFirstOutputHold);
    std::vector<std::uint8_t> batch;
    auto take = [&](std::unique_lock<std::mutex>&) {
        auto& c = s->chunks.front();
        batch.insert(batch.end(), c.begin(), c.end());
        const bool was_full = s->pending >= kMaxPendingOutput;
        s->pending -= c.size();
        s->chunks.pop_front();
        if (was_full && s->pending < kMaxPendingOutput) s->wake();
    };
    for (;;) {
        std::unique_lock lk(s->m);
        s->cv.wait_for(lk, kQuiet, [&] { return !s->chunks.empty() || s->output_ended; });
        if (s->chunks.empty()) {
            const bool ended = s->output_ended;
            lk.unlock();
            flush(*s, batch);
            if (ended) break;
            continue;
        }
        take(lk);
        bool ended = false;
        for (;;) {
            if (batch.size() > kBatchFlush) {
                lk.unlock();
                flush(*s, batch);
                break;
            }
            if (!s->chunks.empty()) {
                take(lk);
                continue;
            }
            if (s->output_ended) {
                ended = true;
                lk.unlock();
                flush(*s, batch);
            }
            break;
        }
        if (ended) break;
    }
    try {
        s->emit(s->label, s->exit_event, nlohmann::json());
    } catch (...) {}
}

struct SpawnAttrs {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttrs() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttrs() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

TerminalManager::~TerminalManager() { kill_all(); }

std::string TerminalManager::spawn(EmitFn emit, const std::string& window_label, const std::string& cwd,
                                   std::uint16_t cols, std::uint16_t rows) {
    auto s = std::make_shared<SessionShared>();
    s->master.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s->master.fd < 0) throw Error::format("Failed to open PTY: {}", errno_text(errno));
    char slave_path[128];
    if (::grantpt(s->master.fd) != 0 || ::unlockpt(s->master.fd) != 0 ||
        ::ptsname_r(s->master.fd, slave_path, sizeof slave_path) != 0)
        throw Error::format("Failed to open PTY: {}", errno_text(errno));
    winsize ws{rows, cols, 0, 0};
    if (::ioctl(s->master.fd, TIOCSWINSZ, &ws) != 0) throw Error::format("Failed to open PTY: {}", errno_text(errno));
    // The terminal end stays open here until the shell holds it, then closes with this scope.
    Fd slave(::open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.fd < 0) throw Error::format("Failed to open PTY: {}", errno_text(errno));

    const std::string shell = choose_shell();
    std::error_code ec;
    if (!std::filesystem::is_directory(cwd, ec))
        throw Error::format("Failed to spawn shell: the folder {} does not exist", excerpt(cwd));

    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "TERM=", 5) != 0) env_text.emplace_back(*e);
    env_text.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = shell;
    char* argv[] = {argv0.data(), nullptr};

    SpawnAttrs sa;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addchdir_np(&sa.actions, cwd.c_str());
    // Opened after the new session starts, the terminal becomes the shell's controlling terminal.
    posix_spawn_file_actions_addopen(&sa.actions, 0, slave_path, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&sa.actions, 0, 1);
    posix_spawn_file_actions_adddup2(&sa.actions, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, shell.c_str(), &sa.actions, &sa.attr, argv, envp.data());
    if (rc != 0) throw Error::format("Failed to spawn shell: {}", errno_text(rc));
    s->pid = pid;

    const int fl = ::fcntl(s->master.fd, F_GETFL);
    int pipefd[2];
    if (fl < 0 || ::fcntl(s->master.fd, F_SETFL, fl | O_NONBLOCK) != 0 ||
        ::pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw Error::format("Failed to get PTY reader: {}", errno_text(e));
    }
    s->wake_read.fd = pipefd[0];
    s->wake_write.fd = pipefd[1];

    s->id = utils::new_uuid_v4();
    s->label = window_label;
    s->output_event = "terminal_output:" + s->id;
    s->exit_event = "terminal_exit:" + s->id;
    s->emit = std::move(emit);
    std::thread(emitter_thread, s).detach();
    std::thread(io_thread, s).detach();
    sessions_[s->id] = std::make_shared<TerminalSession>(TerminalSession{s});
    return s->id;
}

void TerminalManager::write(const std::string& id, const std::vector<std::uint8_t>& bytes) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) throw Error::format("Terminal session not found: {}", excerpt(id));
    auto& s = *it->second->shared;
    if (bytes.empty()) return;
    {
        std::lock_guard lk(s.m);
        if (s.io_ended) return;  // the shell is gone; its input has nowhere to go
        if (s.input.size() + bytes.size() > kMaxPendingInput)
            throw Error("Failed to write to terminal: the shell is not reading its input");
        s.input.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    s.wake();
}

void TerminalManager::resize(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) throw Error::format("Terminal session not found: {}", excerpt(id));
    winsize ws{rows, cols, 0, 0};
    if (::ioctl(it->second->shared->master.fd, TIOCSWINSZ, &ws) != 0)
        throw Error::format("Failed to resize terminal: {}", errno_text(errno));
}

void TerminalManager::kill(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    auto s = it->second->shared;
    sessions_.erase(it);
    {
        std::lock_guard lk(s->m);
        s->stop = true;
    }
    // Hang up the program in the foreground as a closed terminal would; the I/O thread then ends the
    // shell's group and reaps it.
    const pid_t fg = ::tcgetpgrp(s->master.fd);
    if (fg > 0) ::kill(-fg, SIGHUP);
    s->wake();
}

void TerminalManager::kill_window(const std::string& window_label) {
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions_)
        if (session->shared->label == window_label) ids.push_back(id);
    for (const auto& id : ids) kill(id);
}

void TerminalManager::kill_all() {
    std::vector<std::string> ids;
    for (const auto& [id, _] : sessions_) ids.push_back(id);
    for (const auto& id : ids) kill(id);
}

size_t TerminalManager::pending_output(const std::string& id) const {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return 0;
    std::lock_guard lk(it->second->shared->m);
    return it->second->shared->pending;
}

int TerminalManager::shell_pid(const std::string& id) const {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? -1 : it->second->shared->pid;
}

}  // namespace korvel::services::terminal
