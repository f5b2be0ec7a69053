// The settings window: opening, placement, navigation of an open window, and closing with the last
// main window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/settings_window.hpp"
#include "scoped_home.hpp"
#include "support/fake_app.hpp"
#include <fstream>

using namespace korvel;
using korvel::testing::Answer;
using korvel::testing::FakeApp;
using korvel::testing::invoke;
using ::testing::ElementsAre;
using json = nlohmann::json;

namespace {
// Drives the settings window command and its helper functions against a FakeApp, which keeps
// windows in memory and records requests as lines of text such as "show korvel-settings". A test
// opens the windows that should already exist, makes the call, then compares the answer, the
// window's spec and the recorded requests or events. Putting a step's name into app.failing makes
// that step fail. Tests that build a settings window hold a ScopedHome, since the transparency
// step reads the preferences below KORVEL_HOME.
const lib::CommandTable& table() { return lib::command_table(); }
// Goes through the command table instead of calling the function, so argument parsing and the
// wrapping of errors are tested too. The default is an object without initialCategory.
Answer open_settings(FakeApp& app, json args = json::object()) {
    return invoke(table(), app, "open_settings_window_cmd", std::move(args));
}
}  // namespace

// Trimming covers Unicode white space, and a category that is empty afterwards counts as absent.
// So two spaces, "appearance", a space and a newline give "?category=appearance", while a tab and
// U+3000 alone give plain "/settings". The colon in "toolbar:pathbar" has to reach the URL
// unescaped.
TEST(OpenSettingsWindow, NewWindowPagePathFromTheTrimmedCategory) {
    ScopedHome home("settings");
    struct Case {
        json args;
        const char* url;
    } cases[] = {
        {json::object(), "/settings"},
        {{{"initialCategory", nullptr}}, "/settings"},
        {{{"initialCategory", ""}}, "/settings"},
        {{{"initialCategory", " \t\u3000 "}}, "/settings"},
        {{{"initialCategory", "  appearance \n"}}, "/settings?category=appearance"},
        {{{"initialCategory", "toolbar:pathbar"}}, "/settings?category=toolbar:pathbar"},
        {{{"initialCategory", "\u00a0general\u2003"}}, "/settings?category=general"},
    };
    for (auto& c : cases) {
        // Each case needs an app of its own: a settings window left over from the case before
        // would be focused and navigated instead of built, and its URL would be the old one.
        FakeApp app;
        app.open_window("main");
        auto a = open_settings(app, c.args);
        ASSERT_EQ(a.kind, Answer::Json) << c.args.dump() << ": " << a.text;
        EXPECT_TRUE(a.value.is_null());
        EXPECT_EQ(app.window("korvel-settings").spec.url, c.url) << c.args.dump();
        EXPECT_TRUE(app.events().empty()) << "a new window gets no navigation event";
    }

    FakeApp app;
    // Null is accepted as no category, but a number is refused while the arguments are parsed,
    // before a window is created.
    auto a = open_settings(app, {{"initialCategory", 5}});
    EXPECT_EQ(a.kind, Answer::Error);
    EXPECT_EQ(a.text,
              "invalid args `initialCategory` for command `open_settings_window_cmd`: invalid type: "
              "integer `5`, expected a string");
    EXPECT_FALSE(app.has_window("korvel-settings"));
}

TEST(OpenSettingsWindow, NewWindowIsBuiltHiddenThenGetsItsEffectsAndIsShown) {
    ScopedHome home("settings");
    FakeApp app;
    app.open_window("main", {1600, 1200}, {100, 50}, 2);
    auto a = open_settings(app);
    ASSERT_EQ(a.kind, Answer::Json) << a.text;
    auto w = app.window("korvel-settings");
    EXPECT_DOUBLE_EQ(w.spec.width, 1120);
    EXPECT_DOUBLE_EQ(w.spec.height, 900);
    EXPECT_TRUE(w.spec.resizable);
    // The spec keeps what the window was built with, so it says hidden even though the window has
    // been shown by now. The state after the show is in w.info.visible, checked at the end.
    EXPECT_FALSE(w.spec.visible);
    EXPECT_TRUE(w.spec.overlay_title_bar);
    // The window is built with its name for the desktop (task bars); the title text is cleared after.
    EXPECT_EQ(w.spec.title, "Korvel Settings");
    EXPECT_DOUBLE_EQ(w.spec.traffic_light_position.x, 14);
    EXPECT_DOUBLE_EQ(w.spec.traffic_light_position.y, 23);
    // Centred over the anchor: (1600 - 1120) / 2 + 100, (1200 - 900) / 2 + 50, in logical units.
    ASSERT_TRUE(w.spec.position);
    EXPECT_FALSE(w.spec.center);
    EXPECT_DOUBLE_EQ(w.spec.position->x, 340);
    EXPECT_DOUBLE_EQ(w.spec.position->y, 200);
    // Transparency from the preferences (on when they cannot be read), then shown, then the title.
    EXPECT_THAT(app.requests(), ElementsAre("create korvel-settings", "transparent korvel-settings on",
                                            "show korvel-settings", "title korvel-settings ''"));
    EXPECT_TRUE(w.info.visible);
}

TEST(OpenSettingsWindow, PlacementFallsBackToCentringOnTheScreen) {
    ScopedHome home("settings");
    // No main window at all.
    FakeApp none;
    ASSERT_TRUE(open_settings(none).ok());
    EXPECT_TRUE(none.window("korvel-settings").spec.center);
    EXPECT_FALSE(none.window("korvel-settings").spec.position);

    // The content-author window is no anchor.
    FakeApp author_only;
    author_only.open_window("korvel-author", {800, 600}, {5, 5});
    ASSERT_TRUE(open_settings(author_only).ok());
    EXPECT_TRUE(author_only.window("korvel-settings").spec.center);

    // The anchor's geometry cannot be read.
    FakeApp unreadable;
    unreadable.open_window("main", {1600, 1200}, {100, 50});
    // The helper is called directly so that the test can name the anchor itself, even one that is
    // not open. The size is filled in because centring over an anchor is worked out from it.
    framework::WindowSpec spec;
    spec.width = 1120;
    spec.height = 900;
    unreadable.failing = {"info"};
    commands::settings_window::position_settings_window(unreadable, spec, std::string("main"));
    EXPECT_TRUE(spec.center);
    EXPECT_FALSE(spec.position);
    // An anchor that has closed meanwhile.
    unreadable.failing.clear();
    commands::settings_window::position_settings_window(unreadable, spec, std::string("window-gone"));
    EXPECT_TRUE(spec.center);

    // A further main window anchors as well as "main" does.
    FakeApp further;
    // (1200 - 1120) / 2 - 300 = -260 and (1000 - 900) / 2 + 20 = 70. A negative position is kept
    // as it is, not moved to zero.
    further.open_window("window-0d3c6a1e-8a54-4f7e-9b1e-2b3c4d5e6f70", {1200, 1000}, {-300, 20});
    ASSERT_TRUE(open_settings(further).ok());
    auto pos = further.window("korvel-settings").spec.position;
    ASSERT_TRUE(pos);
    EXPECT_DOUBLE_EQ(pos->x, -260);
    EXPECT_DOUBLE_EQ(pos->y, 70);
}

// Only a readable boolean false turns transparency off. A missing file, broken TOML and a value of
// the wrong type all end in the default, on, without failing the command.
TEST(OpenSettingsWindow, TransparencyFollowsThePreferences) {
    struct Case {
        const char* file;  // nullptr: no config.toml
        const char* want;
    } cases[] = {
        {nullptr, "transparent korvel-settings on"},
        {"[appearance]\nwindow_transparency = false\n", "transparent korvel-settings off"},
        {"[appearance]\nwindow_transparency = true\n", "transparent korvel-settings on"},
        {"this is [not toml", "transparent korvel-settings on"},
        {"[appearance]\nwindow_transparency = \"no\"\n", "transparent korvel-settings on"},
    };
    for (auto& c : cases) {
        ScopedHome home("settings-config");
        if (c.file) {
            // ScopedHome sets KORVEL_HOME but does not create that folder, and the stream would
            // not create it either.
            std::filesystem::create_directories(home.home);
            std::ofstream(home.home / "config.toml") << c.file;
        }
        FakeApp app;
        ASSERT_TRUE(open_settings(app).ok());
        auto r = app.requests();
        EXPECT_NE(std::find(r.begin(), r.end(), c.want), r.end()) << (c.file ? c.file : "<no file>");
    }
}

TEST(OpenSettingsWindow, OpenWindowIsFocusedAndNavigated) {
    FakeApp app;
    app.open_window("main");
    // The window starts minimised, and a single focus request is still all that is expected, with
    // no separate request to restore it.
    app.open_window("korvel-settings", {1120, 900}, {0, 0}).info.minimized = true;

    auto a = open_settings(app, {{"initialCategory", "  appearance "}});
    ASSERT_EQ(a.kind, Answer::Json) << a.text;
    EXPECT_THAT(app.requests(), ElementsAre("focus korvel-settings"));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    // The event is sent to the target "*", not to the label of the settings window. The payload
    // carries the trimmed category.
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].event, "korvel-settings-navigate");
    EXPECT_EQ(events[0].payload, json({{"category", "appearance"}}));

    // Without a category (or a blank one): focus only.
    for (json args : {json::object(), json{{"initialCategory", "   "}}, json{{"initialCategory", nullptr}}}) {
        // Drops what earlier calls recorded. The check for no events relies on this as well,
        // because the first call left one behind.
        app.clear_requests();
        ASSERT_TRUE(open_settings(app, args).ok());
        EXPECT_THAT(app.requests(), ElementsAre("focus korvel-settings"));
        EXPECT_TRUE(app.events().empty());
    }
}

// Each case lets one step fail and expects that step's text as the answer. What was done before is
// not undone: after a failed show the window exists, after a failed create it does not.
TEST(OpenSettingsWindow, FailuresAnswerTheirTextsAndStopThere) {
    ScopedHome home("settings");
    struct Case {
        const char* fail;
        bool already_open;
        const char* text;
        bool window_after;
    } cases[] = {
        {"focus", true, "Failed to focus settings window: focus failed", true},
        {"emit", true, "Failed to emit settings navigation: emit failed", true},
        {"create", false, "Failed to open settings window: create failed", false},
        {"show", false, "Failed to show settings window: show failed", true},
    };
    for (auto& c : cases) {
        FakeApp app;
        app.open_window("main");
        if (c.already_open) app.open_window("korvel-settings");
        app.failing = {c.fail};
        // The category is needed for the "emit" case: without one no event is sent, and the
        // failing step would never be reached.
        auto a = open_settings(app, {{"initialCategory", "general"}});
        EXPECT_EQ(a.kind, Answer::Error) << c.fail;
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(app.has_window("korvel-settings"), c.window_after) << c.fail;
        if (std::string(c.fail) == "show") {
            EXPECT_FALSE(app.window("korvel-settings").info.visible) << "a failed show leaves it open but hidden";
            auto r = app.requests();
            // The title is cleared after the show, so its absence proves that the command stopped
            // at the failure.
            EXPECT_EQ(std::count(r.begin(), r.end(), "title korvel-settings ''"), 0);
        }
    }
}

TEST(CloseSettingsIfLastMain, ClosesTheSettingsWindowOnlyWithTheLastMainWindow) {
    struct Case {
        const char* name;
        std::vector<std::string> open;
        std::string closing;
        bool settings_asked;
    } cases[] = {
        {"last main window", {"main", "korvel-settings"}, "main", true},
        {"another main window stays", {"main", "window-a", "korvel-settings"}, "main", false},
        {"the other one closes later", {"window-a", "korvel-settings"}, "window-a", true},
        {"the settings window itself", {"korvel-settings"}, "korvel-settings", false},
        {"the author window", {"korvel-author", "korvel-settings"}, "korvel-author", false},
        {"the author window is no main window", {"main", "korvel-author", "korvel-settings"}, "main", true},
        {"no settings window", {"main"}, "main", false},
    };
    for (auto& c : cases) {
        FakeApp app;
        for (auto& l : c.open) app.open_window(l);
        // The closing window is still open in the app at this point, so the function has to leave
        // it out when it looks for other main windows. With "main" and "korvel-settings" open and
        // "main" closing, none remains and the settings window is asked to close.
        commands::settings_window::close_settings_if_last_main(app, c.closing);
        auto r = app.requests();
        bool asked = std::find(r.begin(), r.end(), "close korvel-settings") != r.end();
        EXPECT_EQ(asked, c.settings_asked) << c.name;
        // Where the settings window is left alone, no other request may be made either.
        EXPECT_EQ(r.size(), asked ? 1u : 0u) << c.name;
    }

    // A failure is swallowed.
    FakeApp app;
    // These two windows are the case in which a close is requested, so the failing step is really
    // reached.
    app.open_window("main");
    app.open_window("korvel-settings");
    app.failing = {"close"};
    EXPECT_NO_THROW(commands::settings_window::close_settings_if_last_main(app, "main"));
}
