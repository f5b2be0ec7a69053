// The start-up mode switch.
#include <gtest/gtest.h>

#include "lib/run.hpp"

using korvel::lib::is_capture_host_mode;

// Checks a table of argument lists against is_capture_host_mode: the switch counts first, in the
// middle or last, but only as a whole argument with exact case, dashes and spacing.
TEST(Run, CaptureHostModeOnlyForTheExactSwitch) {
    struct Case {
        std::vector<std::string> argv;
        bool capture;
    } cases[] = {
        {{"korvel"}, false},
        {{"korvel", "--capture-host"}, true},
        {{"korvel", "/a.txt", "--capture-host", "/b.txt"}, true},
        {{"--capture-host"}, true},  // the program path is examined too
        {{"korvel", "--CAPTURE-HOST"}, false},
        {{"korvel", "--capture-host=1"}, false},
        {{"korvel", "--capture-hostx"}, false},
        {{"korvel", " --capture-host"}, false},
        {{"korvel", "-capture-host"}, false},
    };
    // EXPECT_EQ does not stop at a mismatch, so later rows still run; the printed argv identifies
    // the failing row.
    for (auto& c : cases) EXPECT_EQ(is_capture_host_mode(c.argv), c.capture) << ::testing::PrintToString(c.argv);
}
