#pragma once
// The cancel flags of running searches, by generation. The lock is held only inside the three
// operations; a run reads its flag with a plain atomic load. A cancel can reach the program before
// the run it names has started (the run waits for a task thread, the cancel does not): it is kept,
// among the last few such, and that run starts cancelled.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace korvel {

using SearchCancelFlag = std::shared_ptr<std::atomic<bool>>;

struct SearchCancelState {
    std::mutex mutex;
    std::map<uint64_t, SearchCancelFlag> flags;
    std::deque<uint64_t> early;  // cancelled before their run registered, oldest first
    static constexpr size_t kEarlyKept = 64;

    // A new flag under the generation (set when a cancel for it came first); a flag stored there
    // before is dropped, not set.
    SearchCancelFlag register_run(uint64_t generation) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex);
        for (auto it = early.begin(); it != early.end(); ++it)
            if (*it == generation) {
                early.erase(it);
                flag->store(true, std::memory_order_relaxed);
                break;
            }
        flags[generation] = flag;
        return flag;
    }
    // Sets the generation's flag; a generation with no run yet is kept for the run that may follow.
    void cancel(uint64_t generation) {
        std::lock_guard lock(mutex);
        auto it = flags.find(generation);
        if (it != flags.end()) {
            it->second->store(true, std::memory_order_relaxed);
            return;
        }
        if (early.size() >= kEarlyKept) early.pop_front();
        early.push_back(generation);
    }
    // Removes the entry only when it still holds this very flag.
    void finish(uint64_t generation, const SearchCancelFlag& flag) {
        std::lock_guard lock(mutex);
        auto it = flags.find(generation);
        if (it != flags.end() && it->second == flag) flags.erase(it);
    }
};

}  // namespace korvel
