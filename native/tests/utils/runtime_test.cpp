// Blocking work handed to the pool: which failures pass, which become the task's join text, and a
// caller that stops waiting while the work goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "utils/error.hpp"
#include "utils/runtime.hpp"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

template <typename F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace

TEST(RunBlocking, TheWorksOwnFailurePassesAndAnyOtherIsTheJoinText) {
    EXPECT_EQ(runtime::run_blocking("Copy task join error: {}", [] { return 7; }), 7);
    runtime::run_blocking("Copy task join error: {}", [] {});  // nothing to answer
    struct Case {
        std::function<void()> work;
        const char* join_text;
        std::string want;
    } cases[] = {
        {[] { throw Error("Not a file or file not found"); }, "Copy task join error: {}",
         "Not a file or file not found"},
        {[] { throw std::bad_alloc(); }, "Task join error: {}", "Task join error: std::bad_alloc"},
        {[] { throw std::runtime_error("vips said no"); }, "Move task join error: {}",
         "Move task join error: vips said no"},
        {[] { throw 42; }, "Move task join error: {}", "Move task join error: unknown failure"},
        // A join text without a place for the cause gets it after a colon.
        {[] { throw std::runtime_error("disk I/O error"); }, "SQLite preview list tables task join error",
         "SQLite preview list tables task join error: disk I/O error"},
        // The cause is not read as a format: braces in it stay as they are.
        {[] { throw std::runtime_error("bad {} {0} name"); }, "Search task join error: {}",
         "Search task join error: bad {} {0} name"},
    };
    for (auto& c : cases) EXPECT_EQ(failure_of([&] { runtime::run_blocking(c.join_text, c.work); }), c.want) << c.want;
}

TEST(RunBlocking, WithoutAJoinTextEveryFailurePassesAsItIs) {
    EXPECT_EQ(runtime::run_blocking([] { return std::string("listed"); }), "listed");
    EXPECT_EQ(failure_of([] { runtime::run_blocking([] { throw Error("No such bookmark"); }); }), "No such bookmark");
    EXPECT_EQ(failure_of([] { runtime::run_blocking([] { throw std::runtime_error("disk I/O error"); }); }),
              "disk I/O error");
    // It ran on the pool, not on the caller's thread.
    const auto caller = std::this_thread::get_id();
    EXPECT_NE(runtime::run_blocking([] { return std::this_thread::get_id(); }), caller);
}

TEST(RunBlocking, PastItsLimitTheCallerFailsAndTheWorkRunsOnToItsEnd) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto t0 = std::chrono::steady_clock::now();
    try {
        runtime::run_blocking(
            "Mount task join error: {}",
            [finished] {
                std::this_thread::sleep_for(1s);
                *finished = true;
                return 1;
            },
            runtime::WaitLimit{50ms, "Network share mount timed out."});
        ADD_FAILURE() << "the call waited for the work";
    } catch (const runtime::WaitLimitReached& e) {
        EXPECT_STREQ(e.what(), "Network share mount timed out.");
        EXPECT_FALSE(finished->load()) << "the caller stopped waiting before the work ended";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
    for (int i = 0; i < 1000 && !finished->load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(finished->load()) << "the work went on to its end";
    // Within the limit the answer comes as without one.
    EXPECT_EQ(runtime::run_blocking(
                  "Mount task join error: {}", [] { return 2; }, runtime::WaitLimit{5s, "timed out"}),
              2);
}
