// The test binary's entry: with KORVEL_BUNDLE_PROBE set it is the child process of a crash test and
// runs that one command; otherwise it runs the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

#include "folder_store/bundle_queries.hpp"
#include "presentation/fixture.hpp"

// Runs single store commands in child processes and reports how each child ended and what it
// wrote. run_probes hands each run to start, which forks this process or, given a wrapper, spawns
// the wrapper on this same binary, which then comes back in through main. Both ways lead to
// run_probe, which answers through the file named by KORVEL_PROBE_OUT, and finish waits for the
// child and reads that file. The answer is written once, after the store work, so a child killed
// during that work has written none.
extern char** environ;

namespace ptest {

// The command is split at white space, so a root, name or note text cannot contain any. An
// exception becomes "error ..." with code 1. The store is closed at the end of the try block,
// before the answer is written.
int run_probe(const std::string& command) {
    std::istringstream in(command);
    std::string op, root;
    in >> op >> root;
    std::string result = "ok";
    int code = 0;
    try {
        auto store = StructuredFolderStore::open(root);
        // Taken from the clock of this process and not from the command, so a wrapper that shifts
        // the clock also shifts the time of the write.
        const uint64_t now = current_unix_ms();
        if (op == "header") {
            uint64_t expected = 0;
            int file = 0, page = 0;
            in >> expected >> file >> page;
            store.write_folder_header(expected, file != 0, page != 0, now);
        } else if (op == "replace") {
            uint64_t expected = 0;
            std::string name;
            in >> expected >> name;
            store.replace_authored_presentation(expected, named(name), now);
        } else if (op == "note") {
            std::string text;
            in >> text;
            korvel::folder_store::commit_structured_domain_on(
                store.connection(), root,
                WriteMemberNote{kMember, text == "-delete" ? std::nullopt : std::optional(text)}, now);
        } else if (op != "open") {
            result = "error unknown probe " + op;
            code = 2;
        }
        // Follows the result on lines of its own, so the parent can also see what recovery
        // reported at the opening.
        for (const auto& n : store.recovery_notices()) result += "\nnotice " + n;
    } catch (const std::exception& e) {
        result = std::string("error ") + e.what();
        code = 1;
    }
    if (const char* out = std::getenv("KORVEL_PROBE_OUT")) std::ofstream(out, std::ios::binary) << result;
    return code;
}

namespace {

std::string self_path() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

struct Started {
    pid_t pid = -1;
    fs::path out;
};

Started start(const ProbeRun& run, const fs::path& out) {
    if (run.wrapper.empty()) {
        // Killed and stopped children need no program of their own: a fork of this process (whose
        // only thread is the test's) runs the probe.
        Started s;
        s.out = out;
        s.pid = ::fork();
        // The child leaves by _exit, so it neither runs the static destructors it shares with the
        // parent, such as that of the output directory in run_probes, nor flushes copied stdio
        // buffers a second time.
        if (s.pid == 0) {
            // Before the loop below, so that an inherited point is dropped but one named in
            // run.env stays.
            for (const char* name : {"KORVEL_TEST_CRASH_AT", "KORVEL_TEST_PAUSE_AT"}) ::unsetenv(name);
            for (const auto& e : run.env) {
                const auto eq = e.find('=');
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            ::setenv("KORVEL_PROBE_OUT", out.c_str(), 1);
            ::_exit(run_probe(run.command));
        }
        return s;
    }
    std::vector<std::string> args = run.wrapper;
    args.push_back(self_path());
    std::vector<std::string> env;
    // Compares names including the "=": an entry "TZ=UTC" replaces an inherited "TZ=..." but not
    // "TZDIR=...".
    auto overridden = [&](const std::string& v) {
        for (const auto& e : run.env)
            if (v.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.starts_with("KORVEL_TEST_") || v.starts_with("KORVEL_BUNDLE_PROBE=") ||
            v.starts_with("KORVEL_PROBE_OUT=") || overridden(v))
            continue;
        env.push_back(v);
    }
    env.push_back("KORVEL_BUNDLE_PROBE=" + run.command);
    env.push_back("KORVEL_PROBE_OUT=" + out.string());
    for (const auto& e : run.env) env.push_back(e);
    // These point into the strings of args and env, which must not change from here until the
    // spawn.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    Started s;
    s.out = out;
    // Failure comes back as the return value, and the pid is then unspecified; -1 makes finish
    // report "spawn failed" instead of waiting.
    if (::posix_spawnp(&s.pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) s.pid = -1;
    return s;
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGKILL ? "killed" : "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

ProbeResult finish(const ProbeRun& run, const Started& s) {
    ProbeResult r;
    if (s.pid < 0) return {"spawn failed", ""};
    int status = 0;
    const bool pauses = run.at_pause != nullptr;
    // waitpid reports a stopped child only with WUNTRACED; without it a pause would leave parent
    // and child waiting for each other.
    while (::waitpid(s.pid, &status, pauses ? WUNTRACED : 0) < 0 && errno == EINTR) {}
    if (pauses) {
        if (WIFSTOPPED(status)) {
            run.at_pause();
            ::kill(s.pid, SIGCONT);
            while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {}
            r.how = how_it_ended(status);
        } else {
            // The child ended without stopping and this waitpid has already reaped it, so there is
            // nothing left to continue or wait for.
            r.how = "no stop";
        }
    } else {
        r.how = how_it_ended(status);
    }
    r.out = read_file(s.out);
    return r;
}

}  // namespace

std::vector<ProbeResult> run_probes(std::vector<ProbeRun> runs) {
    // Directory and counter last across calls, so no two probes of this process share an output
    // file.
    static testutil::TempDir outs;
    static int counter = 0;
    std::vector<ProbeResult> results(runs.size());
    std::deque<std::pair<size_t, Started>> running;
    size_t next = 0;
    while (next < runs.size() || !running.empty()) {
        while (next < runs.size() && running.size() < 8) {
            running.emplace_back(next, start(runs[next], outs / ("probe-" + std::to_string(++counter))));
            ++next;
        }
        // Copied, because pop_front destroys the element. The oldest child is waited for first, so
        // a paused one stays stopped until its turn, and the at_pause callbacks run one after
        // another on this thread.
        auto [i, s] = running.front();
        running.pop_front();
        results[i] = finish(runs[i], s);
    }
    return results;
}

}  // namespace ptest

int main(int argc, char** argv) {
    // Before gtest starts, so a spawned child runs its command and no tests. Forked children do
    // not come through here.
    if (const char* probe = std::getenv("KORVEL_BUNDLE_PROBE")) return ptest::run_probe(probe);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
