// Terminal sessions against real shells in real pseudo-terminals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/terminal/terminal_manager.hpp"
#include "support/temp_dir.hpp"
#include "utils/error.hpp"

namespace {

using korvel::services::terminal::base64_encode;
using korvel::services::terminal::TerminalManager;
using namespace std::chrono_literals;

// Gathers six bits per character and emits a byte whenever eight are ready; it stops at the first
// '='. The tests decode with this rather than with the manager's own code, so a wrong encoder
// cannot hide behind a matching decoder.
std::string b64decode(const std::string& in) {
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits is the count of unread bits minus eight, so zero or more means a whole byte is ready.
    // For "Zg==": Z (25) gives bits -2, g (32) gives val 1632 and bits 4, and 1632 >> 4 is 102,
    // 'f'.
    int val = 0, bits = -8;
    for (char c : in) {
        if (c == '=') break;
        val = (val << 6) + int(abc.find(c));
        bits += 6;
        if (bits >= 0) {
            out += char((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// What the windows received, by session.
struct Events {
    struct Session {
        std::string label;
        std::string output;
        // The decoded size of each output event, in order of arrival.
        std::vector<size_t> batch_sizes;
        int exits = 0;
        // Set once output arrives after an exit was counted, and never reset, so one misplaced
        // event is enough to show.
        bool output_after_exit = false;
        bool wrong_label = false;
        size_t decoded_bytes = 0;
    };
    // Guards sessions: the emit callback changes them under it, and wait evaluates its predicate
    // under it.
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, Session> sessions;
    // When false, output is counted but not decoded or stored, which keeps very large runs cheap.
    bool keep_output = true;
    std::chrono::microseconds delay{0};  // a slow page

    // The returned callback holds a plain pointer to this object, so the Events must outlive every
    // session that was given it.
    korvel::services::terminal::EmitFn emit() {
        return [this](const std::string& label, const std::string& event, const nlohmann::json& payload) {
            // Sleeps before taking the lock, so a slow page delays its sender but does not keep
            // the test thread from looking at the sessions.
            if (delay.count()) std::this_thread::sleep_for(delay);
            std::lock_guard lk(m);
            // Every event without this prefix is counted as an exit and must carry a null payload.
            const bool output = event.rfind("terminal_output:", 0) == 0;
            const std::string id = event.substr(event.find(':') + 1);
            auto& s = sessions[id];
            // The first event fixes the session's window; a later event for another window marks
            // the session as wrong.
            if (s.label.empty()) s.label = label;
            if (s.label != label) s.wrong_label = true;
            if (output) {
                if (s.exits) s.output_after_exit = true;
                const std::string& text = payload.get_ref<const std::string&>();
                // Four characters stand for three bytes, less one per '='. "Zm8=" gives 3 - 1 = 2
                // and "Zg==" gives 3 - 2 = 1, so the size is known without decoding.
                size_t n = text.size() / 4 * 3;
                if (!text.empty() && text.back() == '=') n -= text[text.size() - 2] == '=' ? 2 : 1;
                s.batch_sizes.push_back(n);
                s.decoded_bytes += n;
                if (keep_output) s.output += b64decode(text);
            } else {
                EXPECT_TRUE(payload.is_null());
                ++s.exits;
            }
            cv.notify_all();
        };
    }
    // Returns the predicate's last answer, so false means the limit passed. The predicate runs
    // with m held and must not lock it again.
    template <typename P>
    bool wait(P pred, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, limit, [&] { return pred(); });
    }
    // Searches everything received since the session began, so text that came before the call also
    // satisfies it.
    bool wait_output(const std::string& id, const std::string& text) {
        return wait([&] { return sessions[id].output.find(text) != std::string::npos; });
    }
    bool wait_exit(const std::string& id, std::chrono::milliseconds limit = 10s) {
        return wait([&] { return sessions[id].exits > 0; }, limit);
    }
};

// The process's state letters as ps shows them ("" once it is gone).
std::string ps_stat(int pid) {
    // The empty heading in "stat=" suppresses the title line, so a process that does not exist
    // yields empty text.
    std::string out;
    FILE* p = ::popen(("ps -o stat= -p " + std::to_string(pid)).c_str(), "r");
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Polls for about four seconds. A zombie is still listed by ps, so this passes only once the shell
// has also been reaped.
bool gone_without_zombie(int pid) {
    for (int i = 0; i < 200; ++i) {
        if (ps_stat(pid).empty()) return true;
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "shell " << pid << " is still listed as " << ps_stat(pid);
    return false;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

template <typename F>
std::string error_text(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Members are destroyed in reverse order: the manager goes first, while the events its callbacks
// point to and the folder its shells run in still exist.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("SHELL", "/bin/sh", 1); }
    void TearDown() override { ::unsetenv("SHELL"); }
    korvel::testing::TempDir dir;
    Events events;
    TerminalManager manager;
};

TEST(TerminalBase64, EncodesTheStandardAlphabetWithPadding) {
    // The rows cover both padding lengths, and the last reaches the two symbols: fb ff fe splits
    // into 62, 63, 63, 62, which is "+//+".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff\xfe", "+//+"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(base64_encode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()), out) << in;
}

TEST_F(TerminalTest, ShellRunsInTheFolderAndEndsWithOneExitEventToItsOwnWindow) {
    // The canonical path is needed because pwd may print the folder with symbolic links resolved.
    const std::string cwd = std::filesystem::canonical(dir.path()).string();
    const std::string a = manager.spawn(events.emit(), "main", cwd, 80, 24);
    const std::string b = manager.spawn(events.emit(), "second", "/", 80, 24);
    EXPECT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // Taken while the session exists, since the pid is needed after the shell has ended.
    const int pid = manager.shell_pid(a);

    manager.write(a, bytes("echo TERM=$TERM; pwd; exit\n"));
    ASSERT_TRUE(events.wait_exit(a));
    {
        std::lock_guard lk(events.m);
        auto& s = events.sessions[a];
        EXPECT_NE(s.output.find("TERM=xterm-256color"), std::string::npos) << s.output;
        EXPECT_NE(s.output.find(cwd), std::string::npos) << s.output;
        EXPECT_EQ(s.label, "main");
        EXPECT_FALSE(s.wrong_label);
        EXPECT_FALSE(s.output_after_exit);
        for (size_t n : s.batch_sizes) EXPECT_GT(n, 0u);
    }
    // Leaves time for a mistaken second exit event to arrive before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.sessions[a].exits, 1);
    EXPECT_TRUE(gone_without_zombie(pid));

    // The ended session stays until it is killed: writing to it is no error, killing it twice neither.
    EXPECT_NO_THROW(manager.write(a, bytes("ls\n")));
    // The first kill removes the ended session, which is why the write below reports it as not
    // found.
    EXPECT_NO_THROW(manager.kill(a));
    EXPECT_NO_THROW(manager.kill(a));
    EXPECT_NO_THROW(manager.kill("no-such-session"));
    EXPECT_EQ(error_text([&] { manager.write(a, bytes("x")); }), "Terminal session not found: " + a);

    // The other window's session is untouched and still its own.
    manager.write(b, bytes("echo second-window\n"));
    ASSERT_TRUE(events.wait_output(b, "second-window"));
    EXPECT_EQ(events.sessions[b].label, "second");
    const int pid_b = manager.shell_pid(b);
    manager.kill(b);
    ASSERT_TRUE(events.wait_exit(b));
    EXPECT_TRUE(gone_without_zombie(pid_b));
}

TEST_F(TerminalTest, KillEndsABusyForegroundProgramAndLeavesNoZombie) {
    const std::string id = manager.spawn(events.emit(), "main", dir.path().string(), 80, 24);
    const int pid = manager.shell_pid(id);
    manager.write(id, bytes("trap '' HUP; sleep 600\n"));  // a shell that ignores the hang-up
    // Gives the shell time to set the trap and start sleep before the kill.
    std::this_thread::sleep_for(300ms);
    manager.kill(id);
    EXPECT_EQ(manager.size(), 0u);
    ASSERT_TRUE(events.wait_exit(id));
    EXPECT_TRUE(gone_without_zombie(pid));
}

TEST_F(TerminalTest, SpawnFailuresLeaveNoSession) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Failed to spawn shell: "},                    // an empty SHELL is used as it is
        {"/bin/sh", "Failed to spawn shell: the folder "},  // a folder that does not exist
    };
    for (const auto& [shell, prefix] : cases) {
        ::setenv("SHELL", shell.c_str(), 1);
        // Each row breaks one thing only: the empty shell gets a folder that exists, and the
        // working shell gets a missing one.
        const std::string cwd = shell.empty() ? dir.path().string() : (dir.path() / "missing").string();
        std::string error;
        try {
            manager.spawn(events.emit(), "main", cwd, 80, 24);
        } catch (const korvel::Error& e) {
            error = e.what();
        }
        // If spawn does not throw, error stays empty and the prefix check fails.
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_EQ(manager.size(), 0u);
    }
    ::unsetenv("SHELL");
    EXPECT_FALSE(korvel::services::terminal::choose_shell().empty());
}

TEST_F(TerminalTest, ResizeReachesTheShell) {
    const std::string id = manager.spawn(events.emit(), "main", dir.path().string(), 80, 24);
    manager.write(id, bytes("stty size\n"));
    // spawn and resize take columns before rows, while stty prints rows first: 80, 24 reads "24
    // 80".
    ASSERT_TRUE(events.wait_output(id, "24 80"));
    manager.resize(id, 100, 30);
    manager.write(id, bytes("stty size\n"));
    ASSERT_TRUE(events.wait_output(id, "30 100"));
    manager.kill(id);
    ASSERT_TRUE(events.wait_exit(id));
}

TEST_F(TerminalTest, InputForAShellThatDoesNotReadNeverBlocksTheCaller) {
    const std::string id = manager.spawn(events.emit(), "main", dir.path().string(), 80, 24);
    manager.write(id, bytes("sleep 600\n"));
    std::this_thread::sleep_for(200ms);
    // Far more than the terminal's input buffer holds while nobody reads it.
    const std::vector<std::uint8_t> big(2 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    // Two writes of 2 MiB each must both return within the second, although the foreground sleep
    // reads nothing.
    manager.write(id, big);
    manager.write(id, big);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    manager.kill(id);
    ASSERT_TRUE(events.wait_exit(id));
}

// A shell printing without pause to a page that takes its time: the output waiting in the session
// stays bounded, nothing is lost, and no event carries more than one batch and one read.
TEST_F(TerminalTest, EndlessOutputToASlowPageKeepsMemoryBounded) {
    events.keep_output = false;
    events.delay = 1ms;
    const std::string id = manager.spawn(events.emit(), "main", dir.path().string(), 80, 24);
    // With -opost a newline is not expanded to two characters, so the 104857600 bytes from head
    // arrive as the same number.
    manager.write(id, bytes("stty -opost -echo; yes | head -c 104857600; exit\n"));
    size_t peak = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // The 5 ms limit doubles as the sampling interval: each time the wait runs out, the pending
    // output is measured.
    while (!events.wait_exit(id, 5ms) && std::chrono::steady_clock::now() < deadline)
        peak = std::max(peak, manager.pending_output(id));
    std::lock_guard lk(events.m);
    auto& s = events.sessions[id];
    ASSERT_EQ(s.exits, 1);
    EXPECT_GE(s.decoded_bytes, 104857600u);
    // The 4096 bytes of slack leave room for the prompt and the echoed command line.
    EXPECT_LT(s.decoded_bytes, 104857600u + 4096u);
    for (size_t n : s.batch_sizes) EXPECT_LE(n, 65535u + 4096u);
    EXPECT_GT(peak, 0u);
    EXPECT_LE(peak, korvel::services::terminal::kMaxPendingOutput + korvel::services::terminal::kReadChunk);
}

}  // namespace

namespace {
// The pid the shell printed after "JOB=" (the echoed command line holds "JOB=$!", no digit).
int job_pid(Events& events, const std::string& id) {
    // Stays 0 if no pid shows up in time, which the caller's assertions catch.
    int pid = 0;
    events.wait([&] {
        const std::string& out = events.sessions[id].output;
        for (size_t at = out.find("JOB="); at != std::string::npos; at = out.find("JOB=", at + 1))
            if (at + 4 < out.size() && std::isdigit(static_cast<unsigned char>(out[at + 4]))) {
                size_t end = at + 4;
                while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
                // Output may be cut anywhere: "JOB=12" at the very end could be the start of 1234,
                // so a pid counts only once another character follows it.
                if (end == out.size()) return false;  // more digits may come
                pid = std::stoi(out.substr(at + 4, end - at - 4));
                return true;
            }
        return false;
    });
    return pid;
}
// Unlike gone_without_zombie, a zombie counts as ended here: a job orphaned by its shell is reaped
// by some other process, at a time the manager does not control.
bool alive(int pid) {
    const std::string st = ps_stat(pid);
    return !st.empty() && st[0] != 'Z';
}
bool ends(int pid) {
    for (int i = 0; i < 150 && alive(pid); ++i) std::this_thread::sleep_for(20ms);
    return !alive(pid);
}
}  // namespace

// A job started in the background of an interactive shell has a process group of its own and may
// ignore the hang-up (nohup): ending its session still ends it, as it ends the session's other
// processes. Ending one window's sessions leaves the other window's alone.
TEST_F(TerminalTest, EndingSessionsEndsTheirBackgroundJobs) {
    ::setenv("SHELL", "/bin/bash", 1);
    // nohup makes the job ignore the hang-up, and the loop starts a new sleep each second, so
    // ending only the sleep would not end the job.
    const std::string start = "nohup sh -c 'while :; do sleep 1; done' >/dev/null 2>&1 & echo JOB=$!\n";
    const std::string a = manager.spawn(events.emit(), "main", dir.path().string(), 80, 24);
    const std::string b = manager.spawn(events.emit(), "second", dir.path().string(), 80, 24);
    manager.write(a, bytes(start));
    manager.write(b, bytes(start));
    const int job_a = job_pid(events, a), job_b = job_pid(events, b);
    ASSERT_GT(job_a, 0);
    ASSERT_GT(job_b, 0);
    EXPECT_NE(::getpgid(job_a), manager.shell_pid(a)) << "the job has a group of its own";
    // The job has left the shell's process group but not its session, whose id is the shell's pid;
    // this is what still ties the two together.
    EXPECT_EQ(::getsid(job_a), manager.shell_pid(a));

    manager.kill_window("main");
    EXPECT_TRUE(events.wait_exit(a));
    EXPECT_TRUE(ends(job_a)) << "the background job outlived its session";
    EXPECT_EQ(manager.size(), 1u);
    EXPECT_TRUE(alive(job_b));
    // Checks that the second shell still answers, beyond its job merely being alive.
    manager.write(b, bytes("echo STILL-HERE\n"));
    EXPECT_TRUE(events.wait_output(b, "STILL-HERE"));

    manager.kill_all();
    EXPECT_TRUE(events.wait_exit(b));
    EXPECT_TRUE(ends(job_b));
    EXPECT_EQ(manager.size(), 0u);
}
