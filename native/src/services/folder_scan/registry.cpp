/*
 * Ties scan ids to shared cancel flags under one mutex. A guard owns its flag and the map holds it
 * only weakly; a cancel either sets a live flag or leaves a timed note that the next guard for
 * that id picks up.
 */
#include "services/folder_scan/registry.hpp"

#include <map>
#include <mutex>

namespace korvel::services::folder_scan {

namespace {

struct Registry {
    std::mutex m;
    std::map<std::string, std::weak_ptr<std::atomic<bool>>> scans;
    std::map<std::string, std::chrono::steady_clock::time_point> early;  // cancels that came first
};

Registry& registry() {
    static Registry* r = new Registry;  // lives for the whole process, also past static destruction
    return *r;
}

// The caller must hold the mutex. A note exactly 30 seconds old is still kept.
void forget_old(Registry& r, std::chrono::steady_clock::time_point now) {
    for (auto it = r.early.begin(); it != r.early.end();)
        it = now - it->second > kEarlyCancelMemory ? r.early.erase(it) : std::next(it);
}

}  // namespace

ScanGuard::ScanGuard(std::string scan_id) : id_(std::move(scan_id)) {
    auto& r = registry();
    std::lock_guard lock(r.m);
    auto it = r.scans.find(id_);
    // A second guard for an id that is still live shares its flag, so one cancel stops both walks.
    if (it != r.scans.end()) flag_ = it->second.lock();
    if (!flag_) {
        flag_ = std::make_shared<std::atomic<bool>>(false);
        r.scans[id_] = flag_;
    }
    auto now = std::chrono::steady_clock::now();
    // The note is used up by this registration even when it is too old to count, so it cannot
    // cancel a later scan.
    if (auto e = r.early.find(id_); e != r.early.end()) {
        if (now - e->second <= kEarlyCancelMemory) flag_->store(true);
        r.early.erase(e);
    }
}

ScanGuard::~ScanGuard() {
    auto& r = registry();
    std::lock_guard lock(r.m);
    r.scans.erase(id_);
}

void cancel(const std::string& scan_id) {
    auto& r = registry();
    std::lock_guard lock(r.m);
    auto it = r.scans.find(scan_id);
    if (it != r.scans.end()) {
        if (auto f = it->second.lock()) {
            f->store(true);
            return;
        }
    }
    auto now = std::chrono::steady_clock::now();
    forget_old(r, now);
    // Keeps the map at 1024 notes at most; the one dropped is the first in id order.
    if (r.early.size() >= kEarlyCancelLimit) r.early.erase(r.early.begin());
    r.early[scan_id] = now;
}

bool is_registered(const std::string& scan_id) {
    auto& r = registry();
    std::lock_guard lock(r.m);
    return r.scans.count(scan_id) > 0;
}

}  // namespace korvel::services::folder_scan
