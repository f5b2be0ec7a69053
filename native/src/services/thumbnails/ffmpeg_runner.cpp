// Tools in a child process of their own group: standard streams on the null device, an address-space
// limit set in the child before exec, the input as a "file:" path, polled and killed at a time limit;
// ffmpeg thumbnails are one such run.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"
#include "utils/process.hpp"

namespace korvel::services::thumbnails {

namespace {

std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }

}  // namespace

// The scale filter fits the picture into a size × size box and keeps its proportions: 1920 × 1080
// at size 256 gives 256 × 144. One frame is written, and "-y" lets ffmpeg replace a file already
// at `output`.
std::vector<std::string> ffmpeg_thumbnail_args(const std::string& input, const std::string& output, uint32_t size,
                                               uint8_t quality) {
    return {"-hide_banner",
            "-loglevel",
            "error",
            "-nostdin",
            "-y",
            "-i",
            input,
            "-vf",
            fmt::format("scale={}:{}:force_original_aspect_ratio=decrease", size, size),
            "-frames:v",
            "1",
            "-q:v",
            std::to_string(ffmpeg_quantiser(quality)),
            output};
}

// Blocks until the tool ends or its time is up. Returns only on a successful exit; every other end
// throws.
void run_to_null(const ToolRun& run) {
    // A name with "%" would be read by an image-sequence reader as a pattern: such a file goes over as
    // an open descriptor, which names exactly this file.
    int input_fd = -1;
    // The prefix keeps a name with a colon, such as "a:b.mp4", from being read as a protocol.
    std::string input_arg = "file:" + run.input;
    if (run.input.find('%') != std::string::npos) {
        // Close-on-exec keeps this descriptor out of other programs the process may start
        // meanwhile; the child below lifts it for its own copy.
        input_fd = ::open(run.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (input_fd < 0) throw Error::format("Failed to spawn {}: {}", run.name, os_text(errno));
        input_arg = "file:/proc/self/fd/3";
    }
    std::vector<std::string> args = run.args;
    // Replaces an argument only when the whole of it equals the placeholder.
    for (auto& a : args)
        if (a == kInputPlaceholder) a = input_arg;
    // Built before the fork: another thread may hold the allocator's lock at that moment, and an
    // allocation in the child could then wait forever. The pointers refer into `run` and `args`,
    // which stay unchanged until exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(run.program.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Soft and hard limit are equal, so an unprivileged tool cannot raise its own limit.
    const rlimit mem{run.memory_limit, run.memory_limit};
    // Parent and child both set the process group: whichever runs first creates it, so the kill of
    // -pid has a group to hit.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::setpgid(0, 0);
        // A blocked signal mask and ignored signals survive exec, so both are reset for the tool.
        // The calls for SIGKILL and SIGSTOP fail, which does not matter.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
        ::setrlimit(RLIMIT_AS, &mem);
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        if (input_fd >= 0) {
            // dup2 of 3 onto itself would change nothing and leave close-on-exec set, so the flag
            // is cleared by hand; a copy made by dup2 starts without it. Everything from 4 up is
            // then closed, or from 3 up when no input descriptor is passed.
            if (input_fd == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(input_fd, 3);
            ::syscall(SYS_close_range, 4u, ~0u, 0u);
        } else {
            ::syscall(SYS_close_range, 3u, ~0u, 0u);
        }
        ::execv(run.program.c_str(), argv.data());
        ::_exit(127);
    }
    // Kept because the close that follows may change errno.
    const int fork_errno = errno;
    if (input_fd >= 0) ::close(input_fd);
    if (pid < 0) throw Error::format("Failed to spawn {}: {}", run.name, os_text(fork_errno));
    ::setpgid(pid, pid);

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int st = 0;
        // Returns 0 while the tool runs; the loop then checks the time and sleeps, so an end is
        // noticed up to one poll interval late.
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            utils::process::ExitStatus s;
            if (WIFEXITED(st))
                s.code = WEXITSTATUS(st);
            else if (WIFSIGNALED(st))
                s.signal = WTERMSIG(st);
            // 127 is what the child reports when execv fails, but a tool may also exit with it.
            // The access check tells the two apart.
            if (run.missing_program_fails_spawn && s.code && *s.code == 127 && ::access(run.program.c_str(), X_OK) != 0)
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
        // Checked after waitpid, so a tool that has already ended is judged by its status and not
        // by the clock.
        if (std::chrono::steady_clock::now() - start > run.limit) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            // Waits for the killed child, so no zombie stays behind and the tool is gone before
            // the caller handles the error.
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
            throw Error(run.timeout_text);
        }
        std::this_thread::sleep_for(run.poll);
    }
}

// Passes the placeholder as input so that run_to_null can put in either the path or the
// descriptor. With the spawn check off, a missing ffmpeg shows up as exit status 127.
void run_ffmpeg_thumbnail(const std::string& ffmpeg, const std::string& input, const std::string& output, uint32_t size,
                          uint8_t quality, int limit_seconds) {
    ToolRun run;
    run.program = ffmpeg;
    run.args = ffmpeg_thumbnail_args(kInputPlaceholder, output, size, quality);
    run.input = input;
    run.limit = std::chrono::seconds(limit_seconds);
    run.timeout_text = "ffmpeg thumbnail generation timed out";
    run.missing_program_fails_spawn = false;
    run.memory_limit = kToolMemoryLimit;
    run_to_null(run);
}

}  // namespace korvel::services::thumbnails
