#pragma once
// The asynchronous runtime: the command thread on which synchronous commands run one at a time in
// arrival order, the task pool of asynchronous commands, and the pool for blocking work (files,
// SQLite, subprocesses).
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "utils/error.hpp"

namespace korvel::runtime {

// The threads of the pool for blocking work.
inline constexpr int kBlockingThreads = 64;

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::thread_pool& commands() { return commands_; }
    asio::thread_pool& tasks() { return tasks_; }
    asio::thread_pool& blocking_pool() { return blocking_; }

    void join();

private:
    asio::thread_pool commands_;
    asio::thread_pool tasks_;
    asio::thread_pool blocking_;
};

// The process-wide runtime (created on first use).
Runtime& global();

namespace detail {
// Hands `f` to the blocking pool; its result or failure comes through the future.
template <typename F>
auto post_blocking(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    asio::post(global().blocking_pool(), [task] { (*task)(); });
    return fut;
}
}  // namespace detail

// Runs `f` on the blocking pool without waiting.
void spawn_blocking(std::function<void()> f);

// How long a caller of `run_blocking` waits, and the failure it answers past that.
struct WaitLimit {
    std::chrono::milliseconds after;
    std::string text;
};

// The failure of a call that waited its limit (its text is the limit's). The work goes on to its end
// and its result is dropped.
class WaitLimitReached : public Error {
public:
    using Error::Error;
};

// `join_text` with the failure's cause in place of its "{}" (at its end, as every join text has it;
// without one the cause follows ": ").
std::string join_failure_text(std::string_view join_text, std::string_view cause);
// The failure a blocking job ends with when it is not the job's own (korvel::Error passes as it is).
[[noreturn]] void rethrow_as_join_failure(std::string_view join_text, std::exception_ptr failure);

// Runs `f` on the blocking pool and waits for its result: the one way a command hands blocking work
// to the pool and waits. The work's own failure (korvel::Error) passes unchanged; anything else that
// ends it (an allocation failure, a library's exception) is the job failing to complete, answered as
// `join_text` with its cause ("Copy task join error: {}"). With a limit the caller waits at most that
// long and then fails with WaitLimitReached (its text the limit's), while the work runs on to its end:
// such work must own what it reads (capture by value).
template <typename F>
auto run_blocking(std::string_view join_text, F&& f, std::optional<WaitLimit> limit = std::nullopt)
    -> std::invoke_result_t<std::decay_t<F>&> {
    auto fut = detail::post_blocking(std::forward<F>(f));
    if (limit && fut.wait_for(limit->after) != std::future_status::ready) throw WaitLimitReached(limit->text);
    try {
        return fut.get();
    } catch (...) {
        rethrow_as_join_failure(join_text, std::current_exception());
    }
}

// The same for work whose every failure, of whatever kind, is answered as it is (no join text of its
// own).
template <typename F>
auto run_blocking(F&& f) -> std::invoke_result_t<std::decay_t<F>&> {
    return detail::post_blocking(std::forward<F>(f)).get();
}

}  // namespace korvel::runtime
