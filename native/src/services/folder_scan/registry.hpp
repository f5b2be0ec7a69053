#pragma once
// The process-wide scan registry: one cancel flag per scan id chosen by the caller, so a long walk
// can be stopped from another command.
//
// A cancel can overtake the walk it is meant for (the cancel runs at once, the walk waits for a free
// worker). Such a cancel of an id that is not registered yet is remembered for a short while, and a
// walk that registers that id then starts cancelled.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace korvel::services::folder_scan {

class ScanGuard {
public:
    explicit ScanGuard(std::string scan_id);
    ~ScanGuard();
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;

    bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
    const std::atomic<bool>* flag() const { return flag_.get(); }

private:
    std::string id_;
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Sets the flag of a registered scan id; an unknown id is remembered for `kEarlyCancelMemory`.
void cancel(const std::string& scan_id);
bool is_registered(const std::string& scan_id);

constexpr std::chrono::seconds kEarlyCancelMemory{30};
constexpr size_t kEarlyCancelLimit = 1024;

}  // namespace korvel::services::folder_scan
