// The content-authoring commands: fixed refusals outside debug builds, the developer tools inside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/author.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using korvel::testing::Answer;
using korvel::testing::FakeApp;
using korvel::testing::invoke;
namespace author = korvel::commands::author;
namespace fs = std::filesystem;

TEST(AuthorCommands, RefuseWithTheirFixedTextsOutsideDebugBuilds) {
    FakeApp app;
    app.open_window("main");
    auto text_of = [](auto&& f) {
        try {
            f();
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("<no error>");
    };
    EXPECT_EQ(text_of([&] { author::detail::reload_main_window(false, app); }),
              "Reload main window is only available in debug builds");
    EXPECT_EQ(text_of([&] { author::detail::open_author_window(false, app); }),
              "Content author is only available in debug builds");
    EXPECT_EQ(text_of([&] { author::detail::resolve_author_path(false, "/r", "x"); }),
              "Author path resolution is only available in debug builds");
    EXPECT_EQ(text_of([&] { author::detail::author_project_root(false, fs::current_path()); }),
              "Author project root is only available in debug builds");
    EXPECT_FALSE(author::detail::has_main_window(false, app)) << "false even while \"main\" is open";
    EXPECT_TRUE(app.requests().empty());
    EXPECT_FALSE(app.has_window("korvel-author"));
}

TEST(AuthorCommands, ArgumentDecodingComesBeforeTheCommand) {
    FakeApp app;
    auto a = invoke(lib::command_table(), app, "resolve_author_path_cmd", {{"relative", "src/x.json"}});
    EXPECT_EQ(a.kind, Answer::Error);
    EXPECT_EQ(a.text, "invalid args `root` for command `resolve_author_path_cmd`: command resolve_author_path_cmd "
                      "missing required key root");
    a = invoke(lib::command_table(), app, "resolve_author_path_cmd", {{"root", "/r"}, {"relative", 3}});
    EXPECT_EQ(a.text, "invalid args `relative` for command `resolve_author_path_cmd`: invalid type: integer `3`, "
                      "expected a string");
}

TEST(AuthorCommands, TheRegisteredCommandsFollowTheBuild) {
#ifdef KORVEL_DEBUG_BUILD
    EXPECT_TRUE(author::authoring_available());
#else
    EXPECT_FALSE(author::authoring_available());
    FakeApp app;
    app.open_window("main");
    auto a = invoke(lib::command_table(), app, "has_main_window_cmd");
    EXPECT_EQ(a.value, false);
    a = invoke(lib::command_table(), app, "get_author_project_root_cmd");
    EXPECT_EQ(a.text, "Author project root is only available in debug builds");
#endif
}

TEST(AuthorCommands, DeveloperToolsInDebugBuilds) {
    FakeApp app;
    EXPECT_FALSE(author::detail::has_main_window(true, app));
    EXPECT_THROW(author::detail::reload_main_window(true, app), Error);
    app.open_window("main");
    EXPECT_TRUE(author::detail::has_main_window(true, app));
    author::detail::reload_main_window(true, app);
    EXPECT_EQ(app.window("main").reloads, 1);

    author::detail::open_author_window(true, app);
    ASSERT_TRUE(app.has_window("korvel-author"));
    EXPECT_EQ(app.window("korvel-author").spec.url, "/author");
    author::detail::open_author_window(true, app);  // a second call focuses the open one
    EXPECT_EQ(app.requests().back(), "focus korvel-author");

    struct Case {
        const char* root;
        const char* relative;
        const char* want;  // nullptr: refused
    } cases[] = {
        {"/work/ui", "src/authoring/help-spots.json", "/work/ui/src/authoring/help-spots.json"},
        {"/work/ui", "./src/../src/x.svelte", "/work/ui/src/x.svelte"},
        {"/work/ui/", "a", "/work/ui/a"},
        {"/work/ui", "../secret", nullptr},
        {"/work/ui", "src/../../secret", nullptr},
        {"/work/ui", "/etc/passwd", nullptr},
    };
    for (auto& c : cases) {
        if (c.want) {
            EXPECT_EQ(author::detail::resolve_author_path(true, c.root, c.relative), c.want) << c.relative;
        } else {
            EXPECT_THROW(author::detail::resolve_author_path(true, c.root, c.relative), Error) << c.relative;
        }
    }

    // The project root: the "ui" folder of the checkout above the build.
    fs::path tmp = fs::temp_directory_path() / fmt::format("korvel-author-{}", ::getpid());
    fs::create_directories(tmp / "ui");
    fs::create_directories(tmp / "native");
    fs::create_directories(tmp / "build" / "dev");
    std::ofstream(tmp / "ui" / "package.json") << "{}";
    std::ofstream(tmp / "native" / "CMakeLists.txt") << "";
    EXPECT_EQ(author::detail::author_project_root(true, tmp / "build" / "dev"), fs::canonical(tmp / "ui").string());
    fs::remove(tmp / "ui" / "package.json");
    EXPECT_THROW(author::detail::author_project_root(true, tmp / "build" / "dev"), Error);
    fs::remove_all(tmp);
}
