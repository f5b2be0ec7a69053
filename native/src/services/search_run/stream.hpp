#pragma once
// Hands a run's hits to a sink in batches while the walk goes on, so a caller can show them before the
// run completes: the first hit at once (the earliest possible first result), then a batch whenever
// `max_batch` hits are waiting or `interval` has passed since the last batch, and what is left when
// `finish` is called. Once the run's cancel flag is up nothing more is handed over. A sink that throws
// ends the stream (the run itself goes on and still answers with every hit).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "services/search_run/run.hpp"

namespace korvel::services::search_run {

class HitBatcher final : public RunObserver {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::vector<search::SearchHit>&)>;

    HitBatcher(Sink sink, const std::atomic<bool>& cancel, std::size_t max_batch = 256,
               Clock::duration interval = std::chrono::milliseconds(100));

    void on_hit(const search::SearchHit& hit) override;
    void on_progress() override;
    // The last batch; nothing when the run was cancelled.
    void finish();

    std::size_t batches_sent() const { return batches_; }
    std::size_t hits_sent() const { return sent_; }

    // The clock the interval is measured with (tests replace it).
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

private:
    void flush();
    bool closed() const;

    Sink sink_;
    const std::atomic<bool>& cancel_;
    std::size_t max_batch_;
    Clock::duration interval_;
    std::vector<search::SearchHit> pending_;
    Clock::time_point last_{};
    std::size_t batches_ = 0, sent_ = 0;
    bool broken_ = false;
};

}  // namespace korvel::services::search_run
