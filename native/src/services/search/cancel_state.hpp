#pragma once
// The cancel flags of running searches, by generation.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace korvel {

struct SearchCancelState {
    std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> flags;
};

}  // namespace korvel
