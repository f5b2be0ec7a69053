#pragma once
// Admission lanes and in-flight de-duplication. Two counting semaphores bound how many extractions
// run at once ("native" 4, "external" 1); concurrent requests for the same content share one
// extraction through an in-flight map (one leader, any number of followers). The counters are what
// get_metadata_lane_metrics_cmd reports.
//
// Commands here are tasks of the task pool that wait by blocking their thread, so a lane is a
// mutex-and-condition semaphore and a follower waits on its entry's condition.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "services/metadata/service.hpp"

namespace korvel::services::metadata::admission {

struct MetadataLaneCounters {
    std::atomic<uint64_t> queued{0};
    std::atomic<uint64_t> active{0};
    std::atomic<uint64_t> peak_active{0};
    std::atomic<uint64_t> completed{0};
};

struct MetadataLaneSnapshot {
    uint64_t queued = 0, active = 0, peak_active = 0, completed = 0;
};
nlohmann::ordered_json lane_json(const MetadataLaneSnapshot& s);
MetadataLaneSnapshot snapshot(const MetadataLaneCounters& c);

struct MetadataCounters {
    MetadataLaneCounters native;
    MetadataLaneCounters external;
    std::atomic<uint64_t> cache_hits{0};
    std::atomic<uint64_t> in_flight_reuses{0};
    std::atomic<uint64_t> timeouts{0};
    std::atomic<uint64_t> stale_rejections{0};
    std::atomic<uint64_t> errors{0};
};

class Semaphore {
public:
    explicit Semaphore(uint64_t permits) : permits_(permits) {}
    // False when the semaphore is closed.
    bool acquire();
    void release();
    void close();

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t permits_;
    bool closed_ = false;
};

// Held while one extraction runs; releasing it (destruction) frees the lane's permit.
class MetadataAdmissionPermit {
public:
    MetadataAdmissionPermit(std::shared_ptr<Semaphore> sem, MetadataLaneCounters* lane, std::chrono::nanoseconds wait)
        : sem_(std::move(sem)), lane_(lane), wait_(wait) {}
    MetadataAdmissionPermit(MetadataAdmissionPermit&& o) noexcept
        : sem_(std::move(o.sem_)), lane_(o.lane_), wait_(o.wait_) {
        o.lane_ = nullptr;
    }
    MetadataAdmissionPermit(const MetadataAdmissionPermit&) = delete;
    MetadataAdmissionPermit& operator=(const MetadataAdmissionPermit&) = delete;
    ~MetadataAdmissionPermit() { release(); }
    void release();
    std::chrono::nanoseconds wait() const { return wait_; }

private:
    std::shared_ptr<Semaphore> sem_;
    MetadataLaneCounters* lane_;
    std::chrono::nanoseconds wait_;
};

class MetadataAdmission {
public:
    static MetadataAdmission with_limits(uint64_t native_limit, uint64_t external_limit,
                                         std::shared_ptr<MetadataCounters> counters);
    // Blocks until a permit of the lane is free; fails with "Metadata admission lane closed".
    MetadataAdmissionPermit acquire(MetadataExtractionLane lane) const;
    // For tests: closes a lane's semaphore (nothing else does).
    void close(MetadataExtractionLane lane) const;
    const std::shared_ptr<MetadataCounters>& counters() const { return counters_; }

private:
    std::shared_ptr<Semaphore> native_;
    std::shared_ptr<Semaphore> external_;
    std::shared_ptr<MetadataCounters> counters_;
};

template <typename T>
class InFlightEntry {
public:
    void publish(T result) {
        {
            std::lock_guard lock(m_);
            result_ = std::move(result);
        }
        cv_.notify_all();
    }
    // A copy of the published result, waiting for it.
    T wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return result_.has_value(); });
        return *result_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<T> result_;
};

template <typename T>
class InFlightMap;

// The request that runs the extraction. Destroyed without `finish`, it publishes its cancel result
// and removes its key, so followers never wait forever.
template <typename T>
class InFlightLeader {
public:
    InFlightLeader(std::optional<T> cancel, std::string key, std::shared_ptr<InFlightMap<T>> map,
                   std::shared_ptr<InFlightEntry<T>> entry)
        : cancel_(std::move(cancel)), key_(std::move(key)), map_(std::move(map)), entry_(std::move(entry)) {}
    InFlightLeader(InFlightLeader&&) noexcept = default;
    InFlightLeader(const InFlightLeader&) = delete;
    ~InFlightLeader() {
        if (cancel_ && entry_) {
            entry_->publish(std::move(*cancel_));
            map_->remove(key_);
        }
    }
    void finish(T result) {
        entry_->publish(std::move(result));
        map_->remove(key_);
        cancel_.reset();
    }

private:
    std::optional<T> cancel_;
    std::string key_;
    std::shared_ptr<InFlightMap<T>> map_;
    std::shared_ptr<InFlightEntry<T>> entry_;
};

template <typename T>
using InFlightFollower = std::shared_ptr<InFlightEntry<T>>;

template <typename T>
using InFlightRole = std::variant<InFlightLeader<T>, InFlightFollower<T>>;

template <typename T>
class InFlightMap : public std::enable_shared_from_this<InFlightMap<T>> {
public:
    InFlightRole<T> join(const std::string& key, T cancel_result) {
        std::lock_guard lock(m_);
        if (auto it = entries_.find(key); it != entries_.end()) return InFlightFollower<T>(it->second);
        auto entry = std::make_shared<InFlightEntry<T>>();
        entries_.emplace(key, entry);
        return InFlightLeader<T>(std::move(cancel_result), key, this->shared_from_this(), std::move(entry));
    }
    void remove(const std::string& key) {
        std::lock_guard lock(m_);
        entries_.erase(key);
    }
    size_t size() {
        std::lock_guard lock(m_);
        return entries_.size();
    }

private:
    std::mutex m_;
    std::unordered_map<std::string, std::shared_ptr<InFlightEntry<T>>> entries_;
};

// The result shared among the requests for one content: a map, null (no extractor) or an error.
struct MetadataOutcome {
    std::optional<MetadataMap> map;
    std::optional<std::string> error;
};

// The embedded-cover result; its command comes with the audio extractor.
struct CoverOutcome {
    std::optional<nlohmann::json> cover;
    std::optional<std::string> error;
};

struct MetadataServiceState {
    std::shared_ptr<const MetadataService> service;
    MetadataAdmission admission;
    std::shared_ptr<MetadataCounters> counters;
    std::shared_ptr<InFlightMap<MetadataOutcome>> metadata_in_flight;
    std::shared_ptr<InFlightMap<CoverOutcome>> cover_in_flight;
};

}  // namespace korvel::services::metadata::admission
