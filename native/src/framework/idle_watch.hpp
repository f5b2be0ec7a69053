#pragma once
// When the user has left the application alone long enough for a pause to go unnoticed.
//
// Every command from a page, every answer and event sent to one, and every input event in a window
// is activity. Once `quiet` has passed since the last activity, the idle period is due exactly once:
// the next due moment needs new activity first. Time is passed in, so the rule can be checked without
// a clock; framework/app.cpp drives it from the main loop.
#include <chrono>
#include <optional>

namespace korvel::framework {

class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit IdleWatch(Clock::duration quiet) : quiet_(quiet) {}

    // Something happened at `now`: a new idle period starts with it.
    void activity(Clock::time_point now) {
        last_ = now;
        done_ = false;
    }
    // True once per idle period, the first time it is asked at or after `quiet` without activity.
    bool take(Clock::time_point now) {
        if (done_ || now - last_ < quiet_) return false;
        done_ = true;
        return true;
    }
    // How long from `now` until `take` can be true; nothing when this idle period was taken already.
    std::optional<Clock::duration> wait(Clock::time_point now) const {
        if (done_) return std::nullopt;
        auto left = last_ + quiet_ - now;
        return left > Clock::duration::zero() ? left : Clock::duration::zero();
    }

private:
    Clock::duration quiet_;
    Clock::time_point last_{};
    bool done_ = true;  // nothing to do until the first activity
};

}  // namespace korvel::framework
