// When the application counts as idle: once per quiet period, never while activity goes on.
#include "framework/idle_watch.hpp"

#include <gtest/gtest.h>

using korvel::framework::IdleWatch;
using namespace std::chrono_literals;

namespace {
const IdleWatch::Clock::time_point t0{};
}

TEST(IdleWatch, DueOnceAfterTheQuietTimeAndAgainOnlyAfterNewActivity) {
    IdleWatch idle(5s);
    EXPECT_FALSE(idle.take(t0 + 10s)) << "nothing before the first activity";
    EXPECT_FALSE(idle.wait(t0 + 10s));

    idle.activity(t0);
    EXPECT_EQ(idle.wait(t0 + 1s), 4s);
    EXPECT_FALSE(idle.take(t0 + 4999ms));
    EXPECT_TRUE(idle.take(t0 + 5s));
    EXPECT_FALSE(idle.take(t0 + 6s)) << "once per idle period";
    EXPECT_FALSE(idle.take(t0 + 60s));
    EXPECT_FALSE(idle.wait(t0 + 60s)) << "nothing to wait for until the user is back";

    idle.activity(t0 + 61s);
    EXPECT_FALSE(idle.take(t0 + 65s));
    EXPECT_TRUE(idle.take(t0 + 66s));
}

TEST(IdleWatch, NeverDueWhileActivityKeepsComing) {
    IdleWatch idle(5s);
    // Activity every 4.9 s for two minutes; the timer asks just before each.
    auto now = t0;
    idle.activity(now);
    for (int i = 0; i < 25; ++i) {
        now += 4900ms;
        EXPECT_FALSE(idle.take(now)) << "at activity " << i;
        idle.activity(now);
        EXPECT_EQ(*idle.wait(now), 5s) << "the wait starts again with each activity";
    }
    EXPECT_FALSE(idle.take(now + 4999ms));
    EXPECT_TRUE(idle.take(now + 5s));
}
