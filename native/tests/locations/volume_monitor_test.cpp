// The debounce of volume reports: quiet period, latest reason wins, and the maximum wait.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "services/locations/volume_monitor/debouncer.hpp"
#include "services/locations/volume_monitor/volume_monitor.hpp"

namespace vm = korvel::services::volume_monitor;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

struct Recorder {
    std::mutex mu;
    std::vector<std::pair<std::string, steady_clock::time_point>> events;
    // The callback keeps a pointer to this Recorder and runs while the test thread sleeps, so a
    // test declares the Recorder before its Debouncer; destruction in reverse order then ends the
    // Debouncer first.
    vm::Debouncer::Emit emit() {
        return [this](const vm::DrivesChangedPayload& p) {
            std::lock_guard l(mu);
            events.emplace_back(p.reason, steady_clock::now());
        };
    }
    size_t size() {
        std::lock_guard l(mu);
        return events.size();
    }
};

TEST(VolumeDebounce, ABurstBecomesOneEventAfterTheQuietPeriod) {
    Recorder r;
    vm::Debouncer d(r.emit(), 120ms, 5000ms);
    d.request({"mounted", "linux"});
    std::this_thread::sleep_for(30ms);
    d.request({"unmounted", "linux"});
    std::this_thread::sleep_for(30ms);
    // Read before the third request, so the measured gap can't come out shorter than the real
    // wait; the 110 ms bound leaves 10 ms of slack under the 120 ms quiet period.
    auto last = steady_clock::now();
    d.request({"changed", "linux"});
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r.events[0].first, "changed");
    EXPECT_GE(r.events[0].second - last, 110ms);
    // A later report starts a new burst.
    d.request({"poll", "linux"});
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.events[1].first, "poll");
}

TEST(VolumeDebounce, ReportsCloserThanTheQuietPeriodStillEndInTheMaximumWait) {
    Recorder r;
    vm::Debouncer d(r.emit(), 100ms, 400ms);
    auto start = steady_clock::now();
    // Reports every 40 ms for a second: without the maximum wait this would never emit.
    while (steady_clock::now() - start < 1000ms) {
        d.request({"changed", "linux"});
        std::this_thread::sleep_for(40ms);
    }
    std::this_thread::sleep_for(250ms);
    // Locked here because events is read directly; calling size() under this lock would lock the
    // same non-recursive mutex twice.
    std::lock_guard l(r.mu);
    // One burst ends near 400 ms, the next some 400 ms later, and the last reports go out after
    // their quiet period: about three events, with 2 to 4 allowed for slow scheduling.
    ASSERT_GE(r.events.size(), 2u);
    ASSERT_LE(r.events.size(), 4u);
    auto first = r.events[0].second - start;
    EXPECT_GE(first, 380ms);
    EXPECT_LE(first, 600ms);
}

TEST(VolumeDebounce, ClosingDropsAPendingBurst) {
    Recorder r;
    {
        vm::Debouncer d(r.emit(), 200ms, 1000ms);
        d.request({"mounted", "linux"});
    }
    // The block ends well within the 200 ms quiet period, so an event here would mean that the
    // destructor had flushed the request.
    EXPECT_EQ(r.size(), 0u);
}

TEST(VolumeMonitor, FingerprintFollowsMountsNotTheirOrderOrCounters) {
    const std::string a = "1 0 8:1 / / rw - ext4 /dev/a rw\n2 1 0:5 / /mnt/x rw - tmpfs t rw\n";
    // Against a, the mount ids, a blank line and the rw/ro options of /mnt/x differ; b lacks
    // /mnt/x altogether.
    const std::string reordered = "9 0 8:1 / / rw - ext4 /dev/a rw\n\n7 1 0:5 / /mnt/x ro - tmpfs t ro\n";
    const std::string b = "1 0 8:1 / / rw - ext4 /dev/a rw\n";
    EXPECT_EQ(vm::mount_table_fingerprint(a), vm::mount_table_fingerprint(reordered));
    EXPECT_NE(vm::mount_table_fingerprint(a), vm::mount_table_fingerprint(b));
}

}  // namespace
