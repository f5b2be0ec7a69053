#include "utils/runtime.hpp"

#include <algorithm>
#include <thread>

namespace korvel::runtime {

namespace {
unsigned task_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

// One command thread: asio runs a single-threaded pool's handlers in the order they were posted.
Runtime::Runtime() : commands_(1), tasks_(task_threads()), blocking_(kBlockingThreads) {}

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

std::string join_failure_text(std::string_view join_text, std::string_view cause) {
    std::string out(join_text);
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "{}") == 0)
        out.resize(out.size() - 2);
    else
        out += ": ";
    out += cause;
    return out;
}

void rethrow_as_join_failure(std::string_view join_text, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(join_failure_text(join_text, e.what()));
    } catch (...) {
        throw Error(join_failure_text(join_text, "unknown failure"));
    }
}

}  // namespace korvel::runtime
