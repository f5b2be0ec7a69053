// Window geometry memory: the file, what is remembered of a maximized window, and where a saved
// window may come back.
#include <gtest/gtest.h>

#include "framework/services/window_state.hpp"
#include "services_support.hpp"

namespace ws = korvel::framework::window_state;
using json = nlohmann::json;
using korvel::test::read_text;
using korvel::test::TempDir;
using korvel::test::write_text;

TEST(WindowStateFile, KeepsUsableEntriesAndSurvivesABrokenFile) {
    TempDir dir;
    auto file = dir / ws::kFileName;
    EXPECT_TRUE(ws::read_file(file).empty());
    write_text(file, R"({
        "main": {"x": 80, "y": 60, "width": 1400, "height": 900, "maximized": false},
        "window-1": {"width": 800, "height": 600, "maximized": true},
        "half": {"x": 5, "width": 800, "height": 600},
        "zero": {"x": 0, "y": 0, "width": 0, "height": 600},
        "text": {"width": "800", "height": 600},
        "junk": 7})");
    auto all = ws::read_file(file);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all["main"].x, 80);
    EXPECT_EQ(all["main"].height, 900);
    EXPECT_TRUE(all["window-1"].maximized);
    EXPECT_FALSE(all["window-1"].x.has_value());
    EXPECT_FALSE(all["half"].x.has_value());  // half a position is no position

    ws::write_file(file, all);
    EXPECT_EQ(json::parse(read_text(file))["main"],
              (json{{"x", 80.0}, {"y", 60.0}, {"width", 1400.0}, {"height", 900.0}, {"maximized", false}}));
    EXPECT_EQ(ws::read_file(file).size(), 3u);

    write_text(file, "{not json");
    EXPECT_TRUE(ws::read_file(file).empty());
}

TEST(WindowStateRemember, AMaximizedWindowKeepsItsNormalGeometry) {
    ws::Geometry before{100.0, 50.0, 1200, 800, false};
    ws::Observed maximized{0.0, 0.0, 1920, 1080, true, false};
    auto g = ws::remember(before, maximized);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->maximized);
    EXPECT_EQ(g->x, 100);
    EXPECT_EQ(g->width, 1200);

    ws::Observed normal{300.0, 200.0, 1000, 700, false, false};
    g = ws::remember(before, normal);
    EXPECT_FALSE(g->maximized);
    EXPECT_EQ(g->x, 300);
    EXPECT_EQ(g->height, 700);

    // A platform that does not tell positions keeps the one known before.
    g = ws::remember(before, ws::Observed{std::nullopt, std::nullopt, 1000, 700, false, false});
    EXPECT_EQ(g->x, 100);
    EXPECT_EQ(g->width, 1000);

    // Fullscreen changes nothing but is not "maximized".
    g = ws::remember(before, ws::Observed{0.0, 0.0, 1920, 1080, false, true});
    EXPECT_EQ(g->width, 1200);
    EXPECT_FALSE(g->maximized);

    // Nothing usable observed and nothing known: nothing to remember.
    EXPECT_FALSE(ws::remember(std::nullopt, ws::Observed{}).has_value());
    g = ws::remember(std::nullopt, ws::Observed{0.0, 0.0, 1400, 900, true, false});
    EXPECT_TRUE(g->maximized);
    EXPECT_FALSE(g->x.has_value());
}

TEST(WindowStateRestore, ComesBackOnlyWhereTheUserCanReachIt) {
    std::vector<ws::Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        ws::Geometry saved;
        bool positioned;
        double width, height;
    } cases[] = {
        {{100.0, 100.0, 1200, 800, false}, true, 1200, 800},
        {{2000.0, 100.0, 1000, 700, false}, true, 1000, 700},   // on the second monitor
        {{5000.0, 100.0, 1000, 700, false}, false, 1000, 700},  // that monitor is gone
        {{100.0, -200.0, 1000, 700, false}, false, 1000, 700},  // title bar above the screen
        {{100.0, 1070.0, 1000, 700, false}, false, 1000, 700},  // title bar below the screen
        {{-950.0, 100.0, 1000, 700, false}, false, 1000, 700},  // only 50 px visible
        {{-900.0, 100.0, 1000, 700, false}, true, 1000, 700},   // 100 px visible
        {{100.0, 100.0, 4000, 3000, false}, true, 1920, 1080},  // shrunk to the largest monitor
        {{std::nullopt, std::nullopt, 1000, 700, true}, false, 1000, 700},
    };
    for (auto& c : cases) {
        auto plan = ws::plan_restore(c.saved, two);
        ASSERT_TRUE(plan.size);
        EXPECT_EQ(plan.position.has_value(), c.positioned) << c.saved.x.value_or(-1) << "," << c.saved.y.value_or(-1);
        EXPECT_EQ(plan.size->first, c.width);
        EXPECT_EQ(plan.size->second, c.height);
        EXPECT_EQ(plan.maximized, c.saved.maximized);
    }
    // Without any known monitor the size still comes back, the position does not.
    auto plan = ws::plan_restore({10.0, 10.0, 800, 600, false}, {});
    EXPECT_EQ(plan.size->first, 800);
    EXPECT_FALSE(plan.position);
}
