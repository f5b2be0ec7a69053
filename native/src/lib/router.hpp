#pragma once
// The command router: exact-name lookup in the command table, then the command's dispatcher on the
// right thread. Synchronous commands run one at a time, in arrival order, on the command thread (or on
// their lane); asynchronous ones as tasks on the task pool.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "framework/app_handle.hpp"
#include "framework/ipc.hpp"
#include "lib/command_table.hpp"

namespace korvel::lib {

// Where dispatchers run; the runtime's pools in the program, inline in tests. `lane` runs the
// synchronous commands of a named lane one at a time in arrival order, off the command thread; without
// it they run on `sync`.
struct Executors {
    std::function<void(std::function<void()>)> sync;
    std::function<void(std::function<void()>)> async;
    std::function<void(const std::string& lane, std::function<void()>)> lane;
    // Runs a quick command's job on the calling thread when `sync` has nothing queued or running
    // (true), in the command thread's place; false leaves the job to `sync`. Without it, quick
    // commands go to `sync` like the others.
    std::function<bool(const std::function<void()>&)> sync_now;
};

// The command thread's order: every job of it holds the turn while it runs, and a job run in its
// place by another thread takes the turn only when no job is queued or running, so that the
// synchronous commands still run one at a time in arrival order.
class CommandTurn {
public:
    // The job as the command thread runs it: counted as queued from now until it has run.
    std::function<void()> queued(std::function<void()> job);
    // Runs `job` here and now when no job is queued or running; false (not run) otherwise.
    bool run_if_idle(const std::function<void()>& job);

private:
    std::mutex running_;
    std::atomic<size_t> waiting_{0};
};

Executors runtime_executors();

class Router {
public:
    Router(const CommandTable& table, framework::AppHandle& app, Executors executors)
        : table_(table), app_(app), exec_(std::move(executors)) {}

    // True when the name is in the table (the call will be answered by its dispatcher); false leaves
    // the call unanswered for the framework's not-found answer.
    bool handle(ipc::Call call) const;

    // The framework's answer to a name that is not in the table.
    static std::string not_found(std::string_view name);

private:
    const CommandTable& table_;
    framework::AppHandle& app_;
    Executors exec_;
};

}  // namespace korvel::lib
