// Window effects and the main-window commands, on the in-memory application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "commands/window.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using korvel::testing::FakeApp;
using korvel::testing::invoke;
using ::testing::ElementsAre;

namespace {
// The tests below run commands by name through this table, so they cover the lookup and the
// reading of arguments as well as the effect itself.
const lib::CommandTable& table() { return lib::command_table(); }
}  // namespace

// The result is 90 % of the monitor, rounded down, raised to at least 800x600 and centred. A
// 1024x640 monitor gives 921.6, cut to 921, and 576, raised to 600. The centre is then (1024 -
// 921) / 2 = 51.5 and (640 - 600) / 2 = 20. The monitor's own origin is added last: 1920 + 72 =
// 1992 and -200 + 45 = -155.
TEST(ClampGeometry, ShrinksToNinetyPercentWithMinimumsAndCentres) {
    struct Case {
        const char* name;
        double ww, wh, mx, my, mw, mh;
        // An empty result means the window is left as it is. A window exactly as large as its
        // monitor counts as fitting, although it is above 90 %.
        std::optional<commands::window::ClampResult> want;
    } cases[] = {
        {"both too large", 1600, 1200, 0, 0, 1440, 900, {{1296, 810, 72, 45}}},
        {"only the height too large", 1000, 1200, 0, 0, 1920, 1080, {{1000, 972, 460, 54}}},
        {"exactly the monitor's size", 1920, 1080, 0, 0, 1920, 1080, std::nullopt},
        {"smaller than the monitor", 800, 600, 0, 0, 1920, 1080, std::nullopt},
        {"height minimum wins over 90 %", 1600, 1200, 0, 0, 1024, 640, {{921, 600, 51.5, 20}}},
        {"monitor away from the origin", 1600, 1200, 1920, -200, 1440, 900, {{1296, 810, 1992, -155}}},
        {"minimums on a tiny monitor", 1600, 500, 0, 0, 700, 500, {{800, 600, -50, -50}}},
    };
    for (auto& c : cases) {
        auto got = commands::window::clamp_geometry(c.ww, c.wh, c.mx, c.my, c.mw, c.mh);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        // Both sides are empty here, because the assertion above has already matched them, so
        // there is nothing to dereference.
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->width, c.want->width) << c.name;
        EXPECT_DOUBLE_EQ(got->height, c.want->height) << c.name;
        EXPECT_DOUBLE_EQ(got->x, c.want->x) << c.name;
        EXPECT_DOUBLE_EQ(got->y, c.want->y) << c.name;
    }
}

TEST(ClampWindow, SetsSizeThenPositionAndSkipsFailedSteps) {
    FakeApp app;
    // The last number is 2 here and 1 in the CreateNewWindow test. Both expect 1296x810 at 72,45
    // from a 1440x900 monitor, so it must not change the requested numbers.
    app.monitor = framework::MonitorInfo{{0, 0}, {1440, 900}, 2};
    app.open_window("main", {1600, 1200});
    commands::window::clamp_window_to_monitor(app, "main");
    EXPECT_THAT(app.requests(), ElementsAre("size main 1296x810", "position main 72,45"));

    // A failed size request does not keep the position request from being sent.
    FakeApp failing;
    failing.monitor = app.monitor;
    failing.open_window("main", {1600, 1200});
    failing.failing = {"size"};
    commands::window::clamp_window_to_monitor(failing, "main");
    // A request that fails is missing from the fake's log, which is why the size does not appear
    // here.
    EXPECT_THAT(failing.requests(), ElementsAre("position main 72,45"));

    // No monitor, a failed query, a window that fits, a window that is not open: nothing happens.
    FakeApp none;
    none.monitor.reset();
    none.open_window("main", {1600, 1200});
    commands::window::clamp_window_to_monitor(none, "main");
    FakeApp broken;
    broken.open_window("main", {4000, 3000});
    broken.failing = {"info"};
    commands::window::clamp_window_to_monitor(broken, "main");
    FakeApp fits;
    // No monitor is set for this case, so it rests on the fake's default one. A default smaller
    // than 1920x1080 would make the clamp send requests and fail the test.
    fits.open_window("main", {1920, 1080});
    commands::window::clamp_window_to_monitor(fits, "main");
    commands::window::clamp_window_to_monitor(fits, "window-gone");
    EXPECT_TRUE(none.requests().empty());
    EXPECT_TRUE(broken.requests().empty());
    EXPECT_TRUE(fits.requests().empty());
}

TEST(WindowTransparency, ScopedWindowsAreMainAndSettingsOnly) {
    FakeApp app;
    app.open_window("main");
    // This label has the form create_new_window_cmd hands out. Such a window shows the main
    // interface but is out of scope, so the effect must pass it by.
    app.open_window("window-1b4e28ba-2fa1-41d2-883f-0016d3cca427");
    app.open_window("korvel-author");
    auto a = invoke(table(), app, "apply_window_transparency_cmd", {{"enabled", true}});
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    EXPECT_TRUE(a.value.is_null());
    EXPECT_THAT(app.requests(), ElementsAre("transparent main on"));

    // The log accumulates across calls. Without clearing it, the "on" request from the first call
    // would still head the list checked next.
    app.clear_requests();
    app.open_window("korvel-settings");
    commands::window::apply_window_transparency_to_scoped_windows(app, false);
    EXPECT_THAT(app.requests(), ElementsAre("transparent main off", "transparent korvel-settings off"));

    // Failures inside the effect are not reported.
    app.failing = {"transparent"};
    a = invoke(table(), app, "apply_window_transparency_cmd", {{"enabled", false}});
    EXPECT_EQ(a.kind, korvel::testing::Answer::Json);

    struct Bad {
        nlohmann::json args;
        const char* text;
    } bad[] = {
        {nlohmann::json::object(),
         "invalid args `enabled` for command `apply_window_transparency_cmd`: command "
         "apply_window_transparency_cmd missing required key enabled"},
        {{{"enabled", "yes"}},
         "invalid args `enabled` for command `apply_window_transparency_cmd`: invalid type: "
         "string \"yes\", expected a boolean"},
    };
    // The fake still fails "transparent" at this point. It makes no difference, since these
    // answers come from reading the arguments.
    for (auto& b : bad) {
        a = invoke(table(), app, "apply_window_transparency_cmd", b.args);
        EXPECT_EQ(a.kind, korvel::testing::Answer::Error);
        EXPECT_EQ(a.text, b.text);
    }
}

TEST(CreateNewWindow, OpensAFurtherMainWindowFittedToItsMonitor) {
    FakeApp app;
    app.monitor = framework::MonitorInfo{{0, 0}, {1440, 900}, 1};
    app.open_window("main", {1296, 810}, {72, 45});
    auto first = invoke(table(), app, "create_new_window_cmd");
    auto second = invoke(table(), app, "create_new_window_cmd");
    ASSERT_EQ(first.kind, korvel::testing::Answer::Json) << first.text;
    ASSERT_EQ(second.kind, korvel::testing::Answer::Json) << second.text;
    std::string a = first.value, b = second.value;
    EXPECT_NE(a, b);
    // This is the version 4 UUID layout in lower case: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    const std::regex v4("^window-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(a, v4)) << a;
    EXPECT_TRUE(std::regex_match(b, v4)) << b;

    auto w = app.window(a);
    EXPECT_EQ(w.spec.url, "/");
    EXPECT_EQ(w.spec.title, "Korvel");
    EXPECT_TRUE(w.spec.overlay_title_bar);
    // The request order matters as much as the final state: "show" comes after size and position,
    // so the window is not seen at its unfitted size.
    EXPECT_TRUE(w.info.visible) << "shown once it fits its monitor";
    EXPECT_TRUE(w.spec.center);
    // The clamp sends nothing for a window that fits, so these numbers also require the size a new
    // window is built with to exceed 1440x900 in at least one direction.
    EXPECT_DOUBLE_EQ(w.info.outer_size.width, 1296);
    EXPECT_DOUBLE_EQ(w.info.outer_size.height, 810);
    EXPECT_DOUBLE_EQ(w.info.outer_position.x, 72);
    EXPECT_DOUBLE_EQ(w.info.outer_position.y, 45);
    // Only the clamp touches it: no title change, no transparency; "main" is left alone.
    EXPECT_THAT(app.requests(),
                ElementsAre("create " + a, fmt::format("size {} 1296x810", a), fmt::format("position {} 72,45", a),
                            "show " + a, "create " + b, fmt::format("size {} 1296x810", b),
                            fmt::format("position {} 72,45", b), "show " + b));
}

TEST(CreateNewWindow, BuildFailureAnswersTheFrameworkTextAlone) {
    FakeApp app;
    app.failing = {"create"};
    auto a = invoke(table(), app, "create_new_window_cmd");
    EXPECT_EQ(a.kind, korvel::testing::Answer::Error);
    EXPECT_EQ(a.text, "create failed");
    // A failed create ends the command, so no size, position or show request may follow for a
    // label that has no window.
    EXPECT_TRUE(app.requests().empty());
}
