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

// The detail functions take the debug flag as a plain argument, so passing false here tests the
// refusals in whatever build compiles the test, a debug build included.
TEST(AuthorCommands, RefuseWithTheirFixedTextsOutsideDebugBuilds) {
    FakeApp app;
    app.open_window("main");
    // Turns a call into the text of the Error it throws. A call that returns normally yields "<no
    // error>", which equals none of the expected texts, so a missing refusal fails the comparison
    // instead of passing unnoticed.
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
    // The refusal by flag has to win over any complaint about the path: the expected text says
    // nothing of "/r" or "x".
    EXPECT_EQ(text_of([&] { author::detail::resolve_author_path(false, "/r", "x"); }),
              "Author path resolution is only available in debug builds");
    EXPECT_EQ(text_of([&] { author::detail::author_project_root(false, fs::current_path()); }),
              "Author project root is only available in debug builds");
    // This query reports the refusal as a value, not as an Error, so it is called directly and not
    // through text_of.
    EXPECT_FALSE(author::detail::has_main_window(false, app)) << "false even while \"main\" is open";
    // Checked after all the refused calls: with "main" open a reload would have had a window to
    // act on, so an empty list shows the refusal came before any request to the app.
    EXPECT_TRUE(app.requests().empty());
    EXPECT_FALSE(app.has_window("korvel-author"));
}

// These calls go through the command table, and the expected texts are the same in both builds:
// bad arguments are reported before the command gets to refuse by build. That is why no #ifdef is
// needed here.
TEST(AuthorCommands, ArgumentDecodingComesBeforeTheCommand) {
    FakeApp app;
    auto a = invoke(lib::command_table(), app, "resolve_author_path_cmd", {{"relative", "src/x.json"}});
    EXPECT_EQ(a.kind, Answer::Error);
    EXPECT_EQ(a.text,
              "invalid args `root` for command `resolve_author_path_cmd`: command resolve_author_path_cmd "
              "missing required key root");
    // With `root` now present and a string, decoding gets as far as `relative`, and the error
    // names that argument instead.
    a = invoke(lib::command_table(), app, "resolve_author_path_cmd", {{"root", "/r"}, {"relative", 3}});
    EXPECT_EQ(a.text,
              "invalid args `relative` for command `resolve_author_path_cmd`: invalid type: integer `3`, "
              "expected a string");
}

// Ties the macro the tests are compiled with to what authoring_available() reports; only one of
// the two branches exists in a given build.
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

// Passes true for the flag, so the developer behaviour is exercised in release builds too.
TEST(AuthorCommands, DeveloperToolsInDebugBuilds) {
    FakeApp app;
    // These two checks need an app without windows, so they must stay ahead of open_window: the
    // query answers false, while the reload throws.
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

    // Resolution under a real tree: links are followed, and whatever ends outside the root is refused.
    fs::path base = fs::temp_directory_path() / fmt::format("korvel-author-paths-{}", ::getpid());
    // The process id keeps parallel runs apart. A tree left by an earlier run with the same id
    // must go first, because create_symlink throws when the link's name is already taken.
    fs::remove_all(base);
    fs::create_directories(base / "ui" / "src");
    fs::create_directories(base / "outside");
    fs::create_symlink(base / "outside", base / "ui" / "src" / "out-link");
    fs::create_symlink(base / "ui" / "src", base / "ui" / "in-link");
    // A relative link target is read from the link's own folder: from ui/src, "../../outside" is
    // the outside folder next to ui. The file secret.json is never created, so this link dangles
    // and must still be refused.
    fs::create_symlink("../../outside/secret.json", base / "ui" / "src" / "file-link.json");
    const std::string root = (base / "ui").string();
    // The temporary folder may itself lie behind a link, so the expected answers are built on the
    // canonical form, while the function is given the plain one.
    const std::string ui = fs::canonical(base / "ui").string();
    // None of the accepted files exist, so resolution must work for names yet to be created. For
    // example "in-link/App.svelte" becomes ui/src/App.svelte, while "src/../../secret" goes into
    // src, back to ui, then up to the parent, and is refused.
    struct Case {
        std::string root;
        const char* relative;
        std::string want;  // empty: refused
    } cases[] = {
        {root, "src/authoring/help-spots.json", ui + "/src/authoring/help-spots.json"},
        {root, "./src/../src/x.svelte", ui + "/src/x.svelte"},
        {root + "/", "a", ui + "/a"},
        {root, "in-link/App.svelte", ui + "/src/App.svelte"},
        {root, "../secret", ""},
        {root, "src/../../secret", ""},
        {root, "/etc/passwd", ""},
        {root, "src/out-link/secret.json", ""},
        {root, "src/out-link/new/deeper.json", ""},
        {root, "src/file-link.json", ""},
        {(base / "missing").string(), "a", ""},
    };
    for (auto& c : cases) {
        if (!c.want.empty()) {
            EXPECT_EQ(author::detail::resolve_author_path(true, c.root, c.relative), c.want) << c.relative;
        } else {
            EXPECT_THROW(author::detail::resolve_author_path(true, c.root, c.relative), Error) << c.relative;
        }
    }
    fs::remove_all(base);

    // The project root: the "ui" folder of the checkout above the build.
    fs::path tmp = fs::temp_directory_path() / fmt::format("korvel-author-{}", ::getpid());
    fs::create_directories(tmp / "ui");
    fs::create_directories(tmp / "native");
    // The lookup starts here, two levels below the folder that holds ui and native.
    fs::create_directories(tmp / "build" / "dev");
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // the lookup runs.
    std::ofstream(tmp / "ui" / "package.json") << "{}";
    std::ofstream(tmp / "native" / "CMakeLists.txt") << "";
    EXPECT_EQ(author::detail::author_project_root(true, tmp / "build" / "dev"), fs::canonical(tmp / "ui").string());
    // Only package.json goes; the ui folder and native/CMakeLists.txt stay, so the throw shows
    // that a folder of the right name is not enough.
    fs::remove(tmp / "ui" / "package.json");
    EXPECT_THROW(author::detail::author_project_root(true, tmp / "build" / "dev"), Error);
    fs::remove_all(tmp);
}

#ifdef KORVEL_DEBUG_BUILD
TEST(AuthorCommands, ThePathCommandAcceptsOnlyThisBuildsProjectRoot) {
    FakeApp app;
    auto root = invoke(lib::command_table(), app, "get_author_project_root_cmd");
    // Fatal on purpose: the next line reads the value as a string, which would throw on an error
    // answer.
    ASSERT_TRUE(root.ok()) << root.text;
    const std::string project = root.value.get<std::string>();
    auto a = invoke(lib::command_table(), app, "resolve_author_path_cmd",
                    {{"root", project}, {"relative", "src/authoring/help-spots.json"}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(a.value, project + "/src/authoring/help-spots.json");
    // "passwd" stays inside each of these folders, so the refusal can only concern the root
    // itself, as the expected text confirms.
    for (const char* other : {"/", "/etc", "/tmp"}) {
        a = invoke(lib::command_table(), app, "resolve_author_path_cmd", {{"root", other}, {"relative", "passwd"}});
        EXPECT_EQ(a.kind, Answer::Error) << other;
        EXPECT_THAT(a.text, ::testing::HasSubstr("is not the project root")) << other;
    }
    // The reverse case: the right root with a relative path that climbs out of it, which gives a
    // different text.
    a = invoke(lib::command_table(), app, "resolve_author_path_cmd",
               {{"root", project}, {"relative", "../native/CMakeLists.txt"}});
    EXPECT_THAT(a.text, ::testing::HasSubstr("is outside the project root"));
}
#endif
