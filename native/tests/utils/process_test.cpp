/*
 * Runs real shell scripts and programs through command_output_with_timeout and checks the result,
 * which holds either the program's status and output or an error with a kind. The cases cover
 * normal ends, failed starts, time-outs, helpers left in the background, output over the cap and a
 * failed status query. Several tests also read /proc to see that no zombie child remains and that
 * helpers are really dead. Elapsed time is checked against the limit plus kSlack, so a call that
 * hangs fails its test.
 */
#include "support/temp_dir.hpp"
#include "utils/process.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvel::utils::process::Command;
using korvel::utils::process::command_output_with_timeout;
using korvel::utils::process::CommandOutput;
using korvel::utils::process::CommandOutputError;
using korvel::utils::process::CommandResult;
using Kind = CommandOutputError::Kind;
using Clock = std::chrono::steady_clock;

namespace {

// How far past its limit a call may return before we call it a hang (sanitizer builds are slow).
constexpr auto kSlack = 1500ms;

// The null stdin lets a script that reads its input, such as one ending in cat, see the end at
// once instead of waiting for a terminal.
Command sh(const std::string& script) {
    Command c("/bin/sh");
    c.arg("-c").arg(script).stdin_null();
    return c;
}

// The reference points into r, so r must outlive its use; a temporary result works only within a
// single expression. On an error the test is marked failed and a static empty output is returned,
// so the caller's remaining checks can still run.
const CommandOutput& output_of(const CommandResult& r) {
    if (auto* e = std::get_if<CommandOutputError>(&r)) {
        ADD_FAILURE() << "unexpected error: " << e->message();
        static const CommandOutput empty;
        return empty;
    }
    return std::get<CommandOutput>(r);
}

std::optional<CommandOutputError> error_of(const CommandResult& r) {
    if (auto* e = std::get_if<CommandOutputError>(&r)) return *e;
    return std::nullopt;
}

struct TempDir : korvel::testing::TempDir {
    TempDir() : korvel::testing::TempDir("korvel-process") {}
};

// The state letter of /proc/<pid>/stat, or nothing when the process is gone.
std::optional<char> proc_state(pid_t pid, pid_t* ppid = nullptr) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return std::nullopt;
    // The command name stands in parentheses and may itself hold spaces or ")", so the search runs
    // from the right. In "12 (a) b) S 7" the state is two places after the last ")" and the
    // parent's pid starts four places after it.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    if (ppid) *ppid = std::atoi(line.c_str() + close + 4);
    return line[close + 2];
}

// True once `pid` has ended (gone, or a zombie waiting for whoever adopted it), within two seconds.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        auto st = proc_state(pid);
        if (!st || *st == 'Z' || *st == 'X') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Counts zombies whose parent is this process, that is, programs that were started and never
// waited for. A process that vanishes between the listing and the read of its stat file gives no
// state and is not counted.
int zombie_children() {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t ppid = 0;
        auto st = proc_state(std::atoi(name.c_str()), &ppid);
        if (st && *st == 'Z' && ppid == ::getpid()) ++n;
    }
    return n;
}

// Gives 0 when the file is missing or holds no number. Callers must check for a positive pid
// before using it, since kill with pid 0 signals the caller's own process group.
pid_t read_pid(const fs::path& file) {
    std::ifstream f(file);
    pid_t pid = 0;
    f >> pid;
    return pid;
}

// The same text as the seq command prints for this range, one number on each line.
std::string numbers(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += std::to_string(i) + "\n";
    return s;
}

}  // namespace

// --- runs that end within the limit ---------------------------------------------------------------

struct CompletedCase {
    const char* name;
    std::string script;
    // Exactly one of code and signal is set in each case: a program that a signal ended has no
    // exit code.
    std::optional<int> code;
    std::optional<int> signal;
    std::string out;
    std::string err;
};

void PrintTo(const CompletedCase& c, std::ostream* os) { *os << c.name; }

class ProcessCompleted : public ::testing::TestWithParam<CompletedCase> {};

TEST_P(ProcessCompleted, GivesStatusAndBothStreams) {
    const auto& c = GetParam();
    auto r = command_output_with_timeout(sh(c.script), 10s);
    const CommandOutput& out = output_of(r);
    EXPECT_EQ(out.status.code, c.code);
    EXPECT_EQ(out.status.signal, c.signal);
    // For a run ended by a signal c.code is empty, and an empty optional never equals 0, so
    // success() must be false there.
    EXPECT_EQ(out.status.success(), c.code == 0);
    EXPECT_EQ(out.stdout_bytes, c.out);
    EXPECT_EQ(out.stderr_bytes, c.err);
}

// "$$" is the shell's own pid, so that script kills itself after its output is written. The binary
// case gives its length, 4, because the NUL would otherwise cut the expected string to "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessCompleted,
    ::testing::Values(CompletedCase{"success", "printf 'out\\n'; printf err >&2", 0, std::nullopt, "out\n", "err"},
                      CompletedCase{"failure_status_is_no_error", "printf x >&2; exit 3", 3, std::nullopt, "", "x"},
                      CompletedCase{"ended_by_signal", "printf before; kill -9 $$", std::nullopt, 9, "before", ""},
                      CompletedCase{"binary_bytes", "printf 'a\\000b\\377'", 0, std::nullopt,
                                    std::string("a\0b\xff", 4), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Process, StatusTexts) {
    auto r = command_output_with_timeout(sh("exit 3"), 10s);
    EXPECT_EQ(output_of(r).status.to_string(), "exit status: 3");
    r = command_output_with_timeout(sh("kill -9 $$"), 10s);
    EXPECT_EQ(output_of(r).status.to_string(), "signal: 9 (SIGKILL)");
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    Command c("printf");
    // printf repeats its format for each argument left over, so each one comes out followed by a
    // bar. The empty argument shows as the last bar on its own; a shell in between would have
    // expanded $HOME and the star.
    c.arg("%s|").arg("a b").arg("$HOME").arg("; echo hi").arg("*").arg("").stdin_null();
    EXPECT_EQ(output_of(command_output_with_timeout(c, 10s)).stdout_bytes, "a b|$HOME|; echo hi|*||");
}

TEST(Process, HonoursWorkingDirectoryEnvironmentAndStdin) {
    TempDir tmp;
    ::setenv("KORVEL_TEST_GONE", "still here", 1);
    // "${NAME-removed}" prints "removed" only when the variable is unset, not when it is empty, so
    // it tells a removed variable from a blanked one.
    Command c = sh("pwd; echo \"$KORVEL_TEST_SET\"; echo \"${KORVEL_TEST_GONE-removed}\"; cat");
    c.current_dir(tmp.path()).set_env("KORVEL_TEST_SET", "v=1").remove_env("KORVEL_TEST_GONE");
    auto r = command_output_with_timeout(c, 10s);
    ::unsetenv("KORVEL_TEST_GONE");
    // The path is made canonical because the temporary folder may be reached through a symbolic
    // link, while pwd reports the resolved folder.
    EXPECT_EQ(output_of(r).stdout_bytes, fs::canonical(tmp.path()).string() + "\nv=1\nremoved\n");

    Command empty("/usr/bin/env");
    // env prints its whole environment, so the single expected line shows that nothing was
    // inherited.
    empty.clear_env = true;
    empty.set_env("ONLY", "this");
    EXPECT_EQ(output_of(command_output_with_timeout(empty, 10s)).stdout_bytes, "ONLY=this\n");
}

TEST(Process, SpawnFailures) {
    Command absent("/nonexistent/korvel-no-such-program");
    Command not_on_path("korvel-no-such-program-on-path");
    // This program exists, so the failure can come only from the missing working directory. It
    // gives the same ENOENT as a missing program.
    Command bad_dir("true");
    bad_dir.current_dir("/nonexistent/korvel-dir");
    for (const Command* c : {&absent, &not_on_path, &bad_dir}) {
        auto e = error_of(command_output_with_timeout(*c, 10s));
        ASSERT_TRUE(e) << c->program;
        EXPECT_EQ(e->kind(), Kind::Spawn) << c->program;
        EXPECT_EQ(e->os_error().value(), ENOENT) << c->program;
        EXPECT_EQ(e->message(), "No such file or directory");
    }
    // A start that fails must not leave an unreaped child behind either.
    EXPECT_EQ(zombie_children(), 0);
}

// --- time-outs --------------------------------------------------------------------------------------

TEST(Process, KillsAndReapsAProgramPastItsLimit) {
    // A limit of zero must end as an ordinary time-out too. In the script, exec turns the shell
    // into sleep, so there is one process to kill, and the partial output does not turn the
    // time-out into a success.
    for (auto limit : {300ms, 0ms}) {
        auto t0 = Clock::now();
        auto e = error_of(command_output_with_timeout(sh("printf partial; exec sleep 30"), limit));
        auto elapsed = Clock::now() - t0;
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), Kind::TimedOut);
        EXPECT_TRUE(e->is_timed_out());
        EXPECT_GE(elapsed, limit);
        EXPECT_LT(elapsed, limit + kSlack);
        EXPECT_EQ(zombie_children(), 0);
    }
}

// Helpers left behind by the program keep the output pipes open. The call still returns about one
// limit after the start, and the helpers that stayed in the program's group are killed.
struct LeftoverCase {
    const char* name;
    std::string script;  // writes the helper's pid to "$1"
    bool timed_out;      // else: the program's own output
    // False means that the helper outlives the call, and the test kills it itself so that no
    // sleeper stays behind.
    bool helper_killed;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class ProcessLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(ProcessLeftovers, ReturnWithinTheLimit) {
    const auto& c = GetParam();
    TempDir tmp;
    fs::path pid_file = tmp.path() / "pid";
    Command cmd = sh(c.script);
    // After "-c script" the first extra argument becomes $0 and the second $1, so "sh" only fills
    // the place before the pid file.
    cmd.arg("sh").arg(pid_file.string());
    const auto limit = 500ms;

    auto t0 = Clock::now();
    auto r = command_output_with_timeout(cmd, limit);
    auto elapsed = Clock::now() - t0;

    EXPECT_LT(elapsed, limit + kSlack);
    pid_t helper = read_pid(pid_file);
    ASSERT_GT(helper, 0);
    if (c.timed_out) {
        auto e = error_of(r);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), Kind::TimedOut);
    } else {
        const CommandOutput& out = output_of(r);
        EXPECT_EQ(out.status.code, 0);
        EXPECT_EQ(out.stdout_bytes, "done\n");
    }
    if (c.helper_killed) {
        EXPECT_TRUE(ends_soon(helper));
    } else {
        ::kill(helper, SIGKILL);
    }
    EXPECT_EQ(zombie_children(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessLeftovers,
    ::testing::Values(
        // The shell ends at once; its background sleeper holds the pipes.
        LeftoverCase{"helper_outlives_program", "sleep 30 & echo $! > \"$1\"; echo done", false, true},
        // Program and helper both run past the limit.
        LeftoverCase{"helper_and_program_run_on", "sleep 30 & echo $! > \"$1\"; sleep 30", true, true},
        // A helper in a session of its own is out of reach; the call gives up on the pipes.
        LeftoverCase{"helper_escapes_the_group", "setsid sleep 30 & echo $! > \"$1\"; echo done", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- output size -------------------------------------------------------------------------------------

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
    // Both streams are written at the same time, each far more than a pipe holds.
    auto r = command_output_with_timeout(sh("seq 1 300000 >&2 & seq 1 1200000; wait"), 60s);
    // Reading one stream to its end before the other would deadlock here: the writer of the unread
    // stream blocks once its pipe is full.
    const CommandOutput& out = output_of(r);
    EXPECT_EQ(out.status.code, 0);
    // Compared with == inside EXPECT_TRUE so that a mismatch prints a size, not megabytes of
    // numbers.
    EXPECT_TRUE(out.stdout_bytes == numbers(1, 1200000)) << "stdout: " << out.stdout_bytes.size() << " bytes";
    EXPECT_TRUE(out.stderr_bytes == numbers(1, 300000)) << "stderr: " << out.stderr_bytes.size() << " bytes";
}

struct CapCase {
    const char* name;
    std::string script;
    std::string error;  // empty: the run succeeds with `kept` bytes on stdout
    size_t kept;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class ProcessCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(ProcessCap, AStreamOverTheCapIsAPipeError) {
    const auto& c = GetParam();
    // 1 << 20 is 1048576 bytes. The cap itself is still allowed: the cases write exactly that many
    // bytes, then one more on either stream.
    const size_t cap = 1 << 20;
    auto t0 = Clock::now();
    auto r = command_output_with_timeout(sh(c.script), 30s, cap);
    auto elapsed = Clock::now() - t0;
    if (c.error.empty()) {
        EXPECT_EQ(output_of(r).stdout_bytes.size(), c.kept);
    } else {
        auto e = error_of(r);
        ASSERT_TRUE(e);
        // Going over the cap is an error of its own kind, and the output read so far is not handed
        // back as a success.
        EXPECT_EQ(e->kind(), Kind::Pipe);
        EXPECT_EQ(e->message(), c.error);
        EXPECT_LT(elapsed, kSlack);  // stopped at once, not at the limit
    }
    EXPECT_EQ(zombie_children(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessCap,
    ::testing::Values(
        CapCase{"exactly_the_cap", "head -c 1048576 /dev/zero", "", 1048576},
        CapCase{"stdout_over", "head -c 1048577 /dev/zero", "stdout exceeded the limit of 1048576 bytes", 0},
        CapCase{"stderr_over", "head -c 1048577 /dev/zero >&2", "stderr exceeded the limit of 1048576 bytes", 0},
        CapCase{"endless_output", "exec yes", "stdout exceeded the limit of 1048576 bytes", 0},
        CapCase{"endless_output_from_a_helper", "yes >&2 & sleep 30", "stderr exceeded the limit of 1048576 bytes", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- isolation between calls and failed status queries -------------------------------------------

TEST(Process, ProgramInheritsOnlyTheStandardDescriptors) {
    // A descriptor of ours without close-on-exec (as another thread's pipe may be for a moment) must
    // not reach the program: a program holding another call's pipe would keep that call waiting.
    int stray = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams. A stray descriptor there would be replaced or
    // expected in the program anyway, and the test would show nothing.
    ASSERT_GE(stray, 3);
    Command ls("ls");
    ls.arg("/proc/self/fd").stdin_null();
    auto r = command_output_with_timeout(ls, 10s);
    ::close(stray);
    EXPECT_EQ(output_of(r).stdout_bytes, "0\n1\n2\n3\n");  // 3: the listing's own directory
}

TEST(Process, FailedStatusQueryKillsTheGroup) {
    // With SIGCHLD ignored the kernel reaps the shell itself, so asking about it fails.
    TempDir tmp;
    fs::path pid_file = tmp.path() / "pid";
    // The shell exits at once and leaves its sleeper in the group, so something is still there to
    // kill when the status query fails.
    Command cmd = sh("sleep 30 & echo $! > \"$1\"; exit 0");
    cmd.arg("sh").arg(pid_file.string());

    struct sigaction ignore {
    }, old{};
    // The old disposition is put back before any check, because a failed ASSERT returns early and
    // would leave SIGCHLD ignored for the tests that follow.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGCHLD, &ignore, &old);
    auto t0 = Clock::now();
    // The limit is far above kSlack, so a quick return shows that the failed query ended the call,
    // not the time-out.
    auto r = command_output_with_timeout(cmd, 20s);
    auto elapsed = Clock::now() - t0;
    ::sigaction(SIGCHLD, &old, nullptr);

    auto e = error_of(r);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), Kind::Wait);
    // ECHILD is what waiting reports when there is no child left to wait for.
    EXPECT_EQ(e->os_error().value(), ECHILD);
    EXPECT_LT(elapsed, kSlack);
    pid_t helper = read_pid(pid_file);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(ends_soon(helper));
}

TEST(Process, ErrorTexts) {
    EXPECT_EQ(CommandOutputError::tool("exiftool failed").message(), "exiftool failed");
    EXPECT_EQ(CommandOutputError::tool("x").kind(), Kind::Tool);
    EXPECT_EQ(CommandOutputError::timed_out().message(), "timed out");
}
