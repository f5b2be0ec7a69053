#include "utils/runtime.hpp"

#include <algorithm>
#include <thread>

namespace korvel::runtime {

namespace {
unsigned task_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

// One command thread: asio runs a single-threaded pool's handlers in the order they were posted.
Runtime::Runtime() : commands_(1), tasks_(task_threads()), blocking_(64) {}

Runtime::~Runtime() { join(); }

void Runtime::join() {
    commands_.stop();
    tasks_.stop();
    blocking_.stop();
    commands_.join();
    tasks_.join();
    blocking_.join();
}

Runtime& global() {
    // Never destroyed: work may still be queued when the process exits.
    static Runtime* rt = new Runtime();
    return *rt;
}

void spawn_blocking(std::function<void()> f) { asio::post(global().blocking_pool(), std::move(f)); }

}  // namespace korvel::runtime
