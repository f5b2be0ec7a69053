/*
 * Limits how many extractions run at once in each of two lanes and counts what passes through. A
 * caller blocks in acquire until its lane has a permit, and the returned object gives it back when
 * destroyed. The counters are atomics outside the semaphore's mutex.
 */
#include "services/metadata/admission.hpp"

#include <algorithm>

#include "utils/error.hpp"

namespace korvel::services::metadata::admission {

nlohmann::ordered_json lane_json(const MetadataLaneSnapshot& s) {
    return nlohmann::ordered_json{
        {"queued", s.queued}, {"active", s.active}, {"peakActive", s.peak_active}, {"completed", s.completed}};
}

// The four loads are separate, so under load the values may stem from slightly different moments.
MetadataLaneSnapshot snapshot(const MetadataLaneCounters& c) {
    return {c.queued.load(), c.active.load(), c.peak_active.load(), c.completed.load()};
}

bool Semaphore::acquire() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return closed_ || permits_ > 0; });
    // Closing wins over free permits, and waiters leave empty-handed.
    if (closed_) return false;
    --permits_;
    return true;
}

void Semaphore::release() {
    {
        std::lock_guard lock(m_);
        ++permits_;
    }
    cv_.notify_one();
}

void Semaphore::close() {
    {
        std::lock_guard lock(m_);
        closed_ = true;
    }
    cv_.notify_all();
}

void MetadataAdmissionPermit::release() {
    if (!lane_) return;
    // active drops before the permit is freed; otherwise the next holder could push the peak above
    // the lane's limit.
    lane_->active.fetch_sub(1);
    lane_->completed.fetch_add(1);
    sem_->release();
    // Makes a second release, such as the destructor's, do nothing.
    lane_ = nullptr;
}

MetadataAdmission MetadataAdmission::with_limits(uint64_t native_limit, uint64_t external_limit,
                                                 std::shared_ptr<MetadataCounters> counters) {
    MetadataAdmission a;
    // A limit of 0 would block each caller until close, so it becomes 1.
    a.native_ = std::make_shared<Semaphore>(std::max<uint64_t>(1, native_limit));
    a.external_ = std::make_shared<Semaphore>(std::max<uint64_t>(1, external_limit));
    a.counters_ = std::move(counters);
    return a;
}

MetadataAdmissionPermit MetadataAdmission::acquire(MetadataExtractionLane lane) const {
    const bool ext = lane == MetadataExtractionLane::External;
    MetadataLaneCounters& c = ext ? counters_->external : counters_->native;
    const auto& sem = ext ? external_ : native_;
    c.queued.fetch_add(1);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = sem->acquire();
    c.queued.fetch_sub(1);
    if (!ok) throw Error("Metadata admission lane closed");
    const uint64_t before = c.active.fetch_add(1);
    uint64_t peak = c.peak_active.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored an equal or
    // higher value.
    while (peak < before + 1 && !c.peak_active.compare_exchange_weak(peak, before + 1)) {}
    return MetadataAdmissionPermit(sem, &c, std::chrono::steady_clock::now() - start);
}

void MetadataAdmission::close(MetadataExtractionLane lane) const {
    (lane == MetadataExtractionLane::External ? external_ : native_)->close();
}

}  // namespace korvel::services::metadata::admission
