/*
 * Runs one worker thread that turns queued reports into calls of the emit callback. Callers append
 * under the mutex and signal; the worker sleeps on the condition variable, keeps just the newest
 * queued report and emits it when its deadline passes.
 */
#include "services/locations/volume_monitor/debouncer.hpp"

#include <pthread.h>

namespace korvel::services::volume_monitor {

Debouncer::Debouncer(Emit emit, std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait)
    : emit_(std::move(emit)), quiet_(quiet), max_wait_(max_wait) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "korvel-vol-deb");
        loop();
    });
}

Debouncer::~Debouncer() {
    {
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Debouncer::request(DrivesChangedPayload p) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        queue_.push_back(std::move(p));
    }
    cv_.notify_all();
}

void Debouncer::loop() {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (closed_) return;
        DrivesChangedPayload pending = std::move(queue_.back());
        queue_.clear();
        const auto first = clock::now();
        auto deadline = std::min(first + quiet_, first + max_wait_);
        for (;;) {
            bool woke = cv_.wait_until(lock, deadline, [&] { return closed_ || !queue_.empty(); });
            if (closed_) return;
            if (!woke) break;  // quiet period or the maximum wait passed
            pending = std::move(queue_.back());
            queue_.clear();
            // With 400 ms and 2000 ms, reports at 0, 300 and 600 ms go out once at 1000 ms; a
            // report every 300 ms goes out at 2000 ms.
            deadline = std::min(clock::now() + quiet_, first + max_wait_);
            if (clock::now() >= deadline) break;
        }
        // Released so that request() is not held up by the callback; reports arriving meanwhile
        // start the next burst.
        lock.unlock();
        emit_(pending);
        lock.lock();
    }
}

}  // namespace korvel::services::volume_monitor
