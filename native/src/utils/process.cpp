#include "utils/process.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace korvel::utils::process {

std::string ExitStatus::to_string() const {
    if (code) return fmt::format("exit status: {}", *code);
    if (signal) {
        const char* name = ::sigabbrev_np(*signal);
        return name ? fmt::format("signal: {} (SIG{})", *signal, name) : fmt::format("signal: {}", *signal);
    }
    return "unknown status";
}

std::string CommandOutputError::message() const {
    switch (kind_) {
        case Kind::Spawn:
        case Kind::Wait:
            return os_error_.message();
        case Kind::Pipe:
        case Kind::Tool:
            return text_;
        case Kind::TimedOut:
            return "timed out";
    }
    return text_;
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 10ms;
// After the program has ended and the limit has passed, the helpers it left holding the pipes are
// killed; this is how long their end of file may take to reach the readers.
constexpr auto kLeftoverGrace = 250ms;

std::error_code last_error() { return {errno, std::system_category()}; }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe whose ends are close-on-exec and above the standard descriptors, so that no other child
// started at the same time inherits them and the dup onto 1 and 2 in the child always happens.
bool make_pipe(int ends[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (raw[i] > 2) {
            ends[i] = raw[i];
            continue;
        }
        ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
        ::close(raw[i]);
    }
    if (ends[0] < 0 || ends[1] < 0) {
        close_fd(ends[0]);
        close_fd(ends[1]);
        return false;
    }
    return true;
}

// Reads one output stream to its end on a thread of its own.
struct Reader {
    const char* name;  // "stdout", "stderr"
    int fd;
    int stop_fd;
    size_t cap;

    std::atomic<bool> done{false};
    std::atomic<bool> overflow{false};
    bool faulted = false;
    std::optional<std::string> error;
    std::string bytes;
    std::thread thread;

    Reader(const char* n, int f, int stop, size_t c) : name(n), fd(f), stop_fd(stop), cap(c) {}

    void run() noexcept {
        try {
            loop();
        } catch (...) {
            faulted = true;
        }
        close_fd(fd);
        done.store(true, std::memory_order_release);
    }

    void loop() {
        char buf[64 * 1024];
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                error = last_error().message();
                return;
            }
            if (fds[1].revents) return;  // told to stop
            if (!fds[0].revents) continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                error = last_error().message();
                return;
            }
            if (n == 0) return;  // end of file
            if (static_cast<size_t>(n) > cap - bytes.size()) {
                overflow.store(true, std::memory_order_release);
                return;
            }
            bytes.append(buf, static_cast<size_t>(n));
        }
    }

    bool finished() const { return done.load(std::memory_order_acquire); }
    bool overflowed() const { return overflow.load(std::memory_order_acquire); }
    std::string overflow_text() const { return fmt::format("{} exceeded the limit of {} bytes", name, cap); }
};

ExitStatus status_from(int st) {
    ExitStatus s;
    if (WIFEXITED(st))
        s.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        s.signal = WTERMSIG(st);
    return s;
}

// Waits for the (already ended or killed) child and takes its exit status.
std::optional<int> reap(pid_t pid, std::error_code* ec = nullptr) {
    int st = 0;
    for (;;) {
        if (::waitpid(pid, &st, 0) == pid) return st;
        if (errno == EINTR) continue;
        if (ec) *ec = last_error();
        return std::nullopt;
    }
}

// The child leads its own process group, so this reaches every helper it started that stayed in
// the group. Called only while the child is not yet reaped, so the group id cannot have been reused.
void kill_group(pid_t pid) { ::kill(-pid, SIGKILL); }

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actions_ok = false, attr_ok = false;
    ~SpawnSetup() {
        if (actions_ok) posix_spawn_file_actions_destroy(&actions);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
};

int spawn_child(const Command& cmd, int out_w, int err_w, pid_t* pid) {
    SpawnSetup s;
    if (int rc = posix_spawn_file_actions_init(&s.actions)) return rc;
    s.actions_ok = true;
    if (int rc = posix_spawnattr_init(&s.attr)) return rc;
    s.attr_ok = true;

    int rc = 0;
    if (cmd.stdin_mode == Command::Stdin::Null)
        rc = rc ? rc : posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    rc = rc ? rc : posix_spawn_file_actions_adddup2(&s.actions, out_w, 1);
    rc = rc ? rc : posix_spawn_file_actions_adddup2(&s.actions, err_w, 2);
    rc = rc ? rc : posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    if (cmd.working_dir) rc = rc ? rc : posix_spawn_file_actions_addchdir_np(&s.actions, cmd.working_dir->c_str());

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    rc = rc ? rc
            : posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    rc = rc ? rc : posix_spawnattr_setpgroup(&s.attr, 0);
    rc = rc ? rc : posix_spawnattr_setsigmask(&s.attr, &none);
    rc = rc ? rc : posix_spawnattr_setsigdefault(&s.attr, &all);
    if (rc) return rc;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    char** env = environ;
    if (cmd.clear_env || !cmd.env.empty()) {
        if (!cmd.clear_env)
            for (char** e = environ; e && *e; ++e) env_strings.emplace_back(*e);
        for (const auto& [key, value] : cmd.env) {
            std::string prefix = key + "=";
            std::erase_if(env_strings, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
            if (value) env_strings.push_back(prefix + *value);
        }
        for (auto& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }
    return posix_spawnp(pid, cmd.program.c_str(), &s.actions, &s.attr, argv.data(), env);
}

}  // namespace

CommandResult command_output_with_timeout(const Command& command, std::chrono::nanoseconds limit,
                                          size_t max_stream_bytes) {
    if (limit < std::chrono::nanoseconds::zero()) limit = std::chrono::nanoseconds::zero();

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!make_pipe(out)) return CommandOutputError::pipe("stdout pipe was unavailable");
    if (!make_pipe(err)) {
        close_fd(out[0]);
        close_fd(out[1]);
        return CommandOutputError::pipe("stderr pipe was unavailable");
    }
    // Made readable to tell the readers to give up before their end of file.
    int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd < 0) {
        auto ec = last_error();
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
        return CommandOutputError::spawn(ec);
    }
    auto close_all = [&] {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &stop_fd}) close_fd(*fd);
    };

    pid_t pid = -1;
    int rc = spawn_child(command, out[1], err[1], &pid);
    close_fd(out[1]);
    close_fd(err[1]);
    if (rc != 0) {
        close_all();
        return CommandOutputError::spawn({rc, std::system_category()});
    }

    // From here the readers own the read ends.
    Reader out_reader("stdout", out[0], stop_fd, max_stream_bytes);
    Reader err_reader("stderr", err[0], stop_fd, max_stream_bytes);
    out[0] = err[0] = -1;

    bool reaped = false;
    auto reap_child = [&](std::error_code* ec = nullptr) {
        auto st = reap(pid, ec);
        reaped = true;
        return st;
    };
    auto stop_readers = [&] {
        if (stop_fd < 0) return;
        uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(stop_fd, &one, sizeof one);
    };
    auto join_readers = [&] {
        for (Reader* r : {&out_reader, &err_reader}) {
            if (r->thread.joinable()) r->thread.join();
            close_fd(r->fd);  // a reader that never started
        }
        close_fd(stop_fd);
    };
    // Kills the group, reaps the child and collects the readers. Runs on every way out of this call,
    // also an exception; after a normal end there is nothing left for it to do.
    auto abandon = [&] {
        if (!reaped) {
            kill_group(pid);
            reap_child();
        }
        stop_readers();
        join_readers();
    };
    struct Guard {
        decltype(abandon)& f;
        ~Guard() { f(); }
    } guard{abandon};

    for (Reader* r : {&out_reader, &err_reader}) {
        try {
            r->thread = std::thread(&Reader::run, r);
        } catch (const std::exception& e) {
            abandon();
            return CommandOutputError::pipe(fmt::format("{} reader could not be started: {}", r->name, e.what()));
        }
    }

    // The program has ended and both readers are at end of file.
    auto finish = [&]() -> CommandResult {
        std::error_code ec;
        auto st = reap_child(&ec);
        join_readers();
        if (!st) return CommandOutputError::wait(ec);
        if (out_reader.faulted) return CommandOutputError::pipe("stdout reader panicked");
        if (out_reader.error) return CommandOutputError::pipe(*out_reader.error);
        if (err_reader.faulted) return CommandOutputError::pipe("stderr reader panicked");
        if (err_reader.error) return CommandOutputError::pipe(*err_reader.error);
        return CommandOutput{status_from(*st), std::move(out_reader.bytes), std::move(err_reader.bytes)};
    };
    auto overflowed = [&]() -> const Reader* {
        for (const Reader* r : {&out_reader, &err_reader})
            if (r->overflowed()) return r;
        return nullptr;
    };
    auto readers_finished = [&] { return out_reader.finished() && err_reader.finished(); };

    const auto start = Clock::now();
    bool ended = false;
    for (;;) {
        if (!ended) {
            // Looks without reaping: the zombie keeps the group id reserved for kill_group.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
                if (errno == EINTR) continue;
                auto ec = last_error();
                abandon();
                return CommandOutputError::wait(ec);
            }
            ended = info.si_pid != 0;
        }
        if (const Reader* r = overflowed()) {
            abandon();
            return CommandOutputError::pipe(r->overflow_text());
        }
        if (ended && readers_finished()) return finish();

        if (Clock::now() - start >= limit) {
            kill_group(pid);
            if (!ended) {
                abandon();
                return CommandOutputError::timed_out();
            }
            // The program ended in time but left helpers holding the pipes; they are gone now.
            const auto grace_end = Clock::now() + kLeftoverGrace;
            while (!readers_finished() && Clock::now() < grace_end) std::this_thread::sleep_for(kPollInterval);
            if (const Reader* r = overflowed()) {
                abandon();
                return CommandOutputError::pipe(r->overflow_text());
            }
            if (readers_finished()) return finish();
            // Something outside the group still holds a pipe: the output is not complete.
            abandon();
            return CommandOutputError::timed_out();
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace korvel::utils::process
