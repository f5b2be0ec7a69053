#pragma once
// Coalesces bursts of volume reports into one "drives-changed": the event goes out `quiet` after the
// last report of a burst (the latest report's reason wins), and at the latest `max_wait` after the
// burst's first report, so a stream of reports never postpones it for ever.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvel::services::volume_monitor {

struct DrivesChangedPayload {
    std::string reason;    // "mounted", "unmounted", "changed", "poll"
    std::string platform;  // "linux" here
};

class Debouncer {
public:
    using Emit = std::function<void(const DrivesChangedPayload&)>;
    Debouncer(Emit emit, std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait);
    ~Debouncer();  // closes the channel; a pending burst is dropped, as at process exit
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    void request(DrivesChangedPayload p);  // any thread

private:
    void loop();
    Emit emit_;
    std::chrono::milliseconds quiet_, max_wait_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<DrivesChangedPayload> queue_;
    bool closed_ = false;
    std::thread thread_;
};

inline constexpr std::chrono::milliseconds kQuiet{400};
inline constexpr std::chrono::milliseconds kMaxWait{2000};

}  // namespace korvel::services::volume_monitor
