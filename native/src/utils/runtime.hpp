#pragma once
// The asynchronous runtime: the command thread on which synchronous commands run one at a time in
// arrival order, the task pool of asynchronous commands, and the pool for blocking work (files,
// SQLite, subprocesses).
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace korvel::runtime {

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

// Runs `f` on the blocking pool and waits for its result (or rethrows its exception).
template <typename F>
auto blocking(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = task->get_future();
    asio::post(global().blocking_pool(), [task] { (*task)(); });
    return fut.get();
}

// Runs `f` on the blocking pool without waiting.
void spawn_blocking(std::function<void()> f);

}  // namespace korvel::runtime
