#pragma once
// The cancel flags of running searches, by generation. The lock is held only inside the three
// operations; a run reads its flag with a plain atomic load.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace korvel {

using SearchCancelFlag = std::shared_ptr<std::atomic<bool>>;

struct SearchCancelState {
    std::mutex mutex;
    std::map<uint64_t, SearchCancelFlag> flags;

    // A new flag (false) under the generation; a flag stored there before is dropped, not set.
    SearchCancelFlag register_run(uint64_t generation) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(mutex);
        flags[generation] = flag;
        return flag;
    }
    // Sets the generation's flag; an unknown generation is ignored.
    void cancel(uint64_t generation) {
        std::lock_guard lock(mutex);
        auto it = flags.find(generation);
        if (it != flags.end()) it->second->store(true, std::memory_order_relaxed);
    }
    // Removes the entry only when it still holds this very flag.
    void finish(uint64_t generation, const SearchCancelFlag& flag) {
        std::lock_guard lock(mutex);
        auto it = flags.find(generation);
        if (it != flags.end() && it->second == flag) flags.erase(it);
    }
};

}  // namespace korvel
