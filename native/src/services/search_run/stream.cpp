/*
 * Hits wait in pending_ until on_hit, on_progress or finish flushes them in the calling thread; no
 * timer runs here, so the caller must end with finish to send the tail.
 */
#include "services/search_run/stream.hpp"

#include <exception>
#include <utility>

namespace korvel::services::search_run {

HitBatcher::HitBatcher(Sink sink, const std::atomic<bool>& cancel, std::size_t max_batch, Clock::duration interval)
    : sink_(std::move(sink)), cancel_(cancel), max_batch_(max_batch ? max_batch : 1), interval_(interval) {}

bool HitBatcher::closed() const { return broken_ || !sink_ || cancel_.load(std::memory_order_relaxed); }

void HitBatcher::on_hit(const search::SearchHit& hit) {
    if (closed()) return;
    pending_.push_back(hit);
    // An unset last_ does not matter for the first hit, as batches_ == 0 already flushes it.
    if (batches_ == 0 || pending_.size() >= max_batch_ || now() - last_ >= interval_) flush();
}

void HitBatcher::on_progress() {
    if (!pending_.empty() && !closed() && now() - last_ >= interval_) flush();
}

void HitBatcher::finish() {
    if (!pending_.empty() && !closed()) flush();
    pending_.clear();
}

void HitBatcher::flush() {
    try {
        sink_(pending_);
        ++batches_;
        sent_ += pending_.size();
    } catch (const std::exception&) {
        broken_ = true;
    }
    // Also runs after a throw: that batch is dropped and not counted.
    pending_.clear();
    last_ = now();
}

}  // namespace korvel::services::search_run
