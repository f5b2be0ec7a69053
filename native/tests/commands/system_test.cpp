// The system commands on a temporary home tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "commands/system.hpp"
#include "paths/user_folders.hpp"
#include "utils/text.hpp"
#include "config/config.hpp"
#include "framework/services/store.hpp"
#include "scoped_home.hpp"
#include "support/fake_app.hpp"
#include "utils/tool_paths.hpp"

using namespace korvel;
using korvel::testing::Answer;
using korvel::testing::FakeApp;
using korvel::testing::invoke;
namespace sys = korvel::commands::system;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Runs the system commands and the functions behind them, mostly against real files in temporary
// folders. Tests on the HomeTree fixture first get KORVEL_HOME and HOME redirected by its
// ScopedHome, then send a command name with JSON arguments through the command table to a FakeApp,
// and check both the answer and what is on disk. Other tests call functions that take their input
// as arguments, such as the standard folders, the text rules and the tool lookup. The environment,
// the file size limit and the system opener belong to the whole process, so tests that change them
// put them back.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the content is in the file before the caller goes on.
// Binary mode keeps bytes such as NUL as they are.
void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// With the error code a missing folder gives an empty list instead of an exception. The names are
// sorted because a directory iterator has no defined order, and the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh home tree for each test (see ScopedHome).
class HomeTree : public ::testing::Test {
protected:
    HomeTree()
        : scoped_(fmt::format("system-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          root_(scoped_.root),
          home_(scoped_.home) {}
    // All calls of one test share app_, so state managed there, such as the store registry, lasts
    // from one call to the next.
    Answer call(const std::string& name, json args = json::object()) {
        return invoke(lib::command_table(), app_, name, std::move(args));
    }
    // Makes the home tree's path invalid UTF-8: KORVEL_HOME unset, HOME in a folder with a bad name.
    void use_invalid_utf8_home() {
        // The bytes FF and FE never occur in UTF-8, yet Linux accepts them in a file name. The
        // folder lies below root_, so ScopedHome removes it with the rest.
        fs::path bad = root_ / std::string("h\xff\xfe");
        fs::create_directories(bad);
        ::unsetenv("KORVEL_HOME");
        ::setenv("HOME", bad.c_str(), 1);
        // Without KORVEL_HOME the home tree is the .korvel folder under HOME, so home_ has to
        // follow for the tests to write and look in the right place.
        home_ = bad / ".korvel";
    }

    // Has to stay ahead of root_ and home_: members are initialised in the order of declaration,
    // and those two copy their paths from it.
    ScopedHome scoped_;
    fs::path root_, home_;
    FakeApp app_;
};

}  // namespace

// A name is trimmed, refused when empty or when it contains "..", a slash, a backslash or a NUL,
// and then gets ".json" unless it already ends so. That ending is compared by case: "layout.JSON"
// becomes "layout.JSON.json", while "shortcuts.json" stays as it is.
TEST_F(HomeTree, StateFilePathNamesAndFolders) {
    struct Case {
        // A std::string, not a C string, because one case has a NUL in the middle that would
        // otherwise cut the name short.
        std::string name;
        const char* file;  // nullptr: refused with `error`
        const char* error = nullptr;
    } cases[] = {
        {"  session ", "session.json"},
        {"shortcuts.json", "shortcuts.json"},
        {"plugin-data", "plugin-data.json"},
        {"layout.JSON", "layout.JSON.json"},
        {"\u3000session\u2029", "session.json"},
        {"", nullptr, "Empty state file name"},
        {"  \t ", nullptr, "Empty state file name"},
        {"../session", nullptr, "Invalid state file name"},
        {"a..b", nullptr, "Invalid state file name"},
        {"sub/session", nullptr, "Invalid state file name"},
        {"sub\\session", nullptr, "Invalid state file name"},
        {std::string("session\0.json", 13), nullptr, "Invalid state file name"},
    };
    // Refused names first: they must not create the home tree.
    std::stable_partition(std::begin(cases), std::end(cases), [](const Case& c) { return c.file == nullptr; });
    for (auto& c : cases) {
        auto a = call("get_state_file_path_cmd", {{"name", c.name}});
        if (c.file) {
            ASSERT_EQ(a.kind, Answer::Json) << c.name << ": " << a.text;
            EXPECT_EQ(a.value, (home_ / "state" / c.file).string()) << c.name;
            EXPECT_FALSE(fs::exists(home_ / "state" / c.file)) << "the state file itself is never created";
        } else {
            EXPECT_EQ(a.kind, Answer::Error) << c.name;
            EXPECT_EQ(a.text, c.error) << c.name;
            EXPECT_FALSE(fs::exists(home_)) << "a refused name creates nothing: " << c.name;
        }
    }
    // A missing argument is refused while the arguments are parsed, so the text differs from that
    // for an empty name.
    auto a = call("get_state_file_path_cmd", json::object());
    EXPECT_EQ(a.text,
              "invalid args `name` for command `get_state_file_path_cmd`: command get_state_file_path_cmd "
              "missing required key name");
}

// The store of a state file opened by name: the file of `get_state_file_path_cmd`, refused for the same
// names, and the same open store as `plugin:store|load` of that path.
TEST_F(HomeTree, StateStoreOpenedByName) {
    // The registry must be managed by the app before the first call that opens a store. The test
    // keeps its own pointer to look up and change the stores that the command opens.
    auto stores = std::make_shared<framework::store::Registry>();
    app_.states().manage(stores);
    for (const char* bad : {"", " ", "../session", "a..b", "sub/session", "sub\\session"}) {
        auto a = call("open_state_store_cmd", {{"name", bad}});
        EXPECT_EQ(a.kind, Answer::Error) << bad;
        // Compared with the other command's answer instead of a fixed text, which ties both
        // commands to the same name rules.
        EXPECT_EQ(a.text, call("get_state_file_path_cmd", {{"name", bad}}).text) << bad;
        EXPECT_FALSE(fs::exists(home_)) << "a refused name creates nothing: " << bad;
    }
    // Written only after the loop, since the loop expects that the home folder does not exist yet.
    write_file(home_ / "state" / "session.json", R"({"state": {"sessionVersion": 5}, "other": 1})");
    auto a = call("open_state_store_cmd", {{"name", " session"}, {"key", "state"}});
    ASSERT_TRUE(a.ok()) << a.text;
    const auto file = (home_ / "state" / "session.json").string();
    EXPECT_EQ(a.value["path"], file);
    EXPECT_EQ(a.value["value"], json({{"sessionVersion", 5}}));
    const auto rid = a.value["rid"].get<uint64_t>();
    EXPECT_EQ(stores->find(file), rid) << "the store is open under its file, as plugin:store|load opens it";

    // Opened again: the same store, its value as held in memory (not read from the file again).
    stores->get(rid)->set("state", json({{"sessionVersion", 6}}));
    // With or without the suffix the name leads to the same path, and a store is found by its
    // path, hence the same rid as before.
    a = call("open_state_store_cmd", {{"name", "session.json"}, {"key", "state"}});
    EXPECT_EQ(a.value["rid"], rid);
    EXPECT_EQ(a.value["value"], json({{"sessionVersion", 6}}));
    // A missing key answers null; without a key there is no value.
    EXPECT_EQ(call("open_state_store_cmd", {{"name", "session"}, {"key", "none"}}).value["value"], nullptr);
    // The entries come as pairs of key and value in key order: "other" stands before "state"
    // although the file has them the other way round.
    a = call("open_state_store_cmd", {{"name", "session"}, {"entries", true}});
    EXPECT_EQ(a.value["entries"], json::parse(R"([["other", 1], ["state", {"sessionVersion": 6}]])"));
    EXPECT_FALSE(a.value.contains("value"));
    // A state file that does not exist yet is no error. With neither key nor entries asked for,
    // the answer has neither member.
    a = call("open_state_store_cmd", {{"name", "shortcuts"}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_FALSE(a.value.contains("value"));
    EXPECT_FALSE(a.value.contains("entries"));
    EXPECT_FALSE(fs::exists(home_ / "state" / "shortcuts.json")) << "opening never creates the file";

    // A file that is not a store is refused with the store's own error, and nothing is opened.
    write_file(home_ / "state" / "broken.json", "[1]");
    a = call("open_state_store_cmd", {{"name", "broken"}, {"key", "state"}});
    EXPECT_EQ(a.kind, Answer::Error);
    EXPECT_THAT(a.text, ::testing::HasSubstr("does not hold a JSON object"));
    EXPECT_FALSE(stores->find(home_ / "state" / "broken.json"));
    // The wrong type of key is refused even though the store itself is already open.
    a = call("open_state_store_cmd", {{"name", "session"}, {"key", 7}});
    EXPECT_EQ(a.kind, Answer::Error);
}

TEST_F(HomeTree, StateFolderIsCreatedAndItsFailureReported) {
    auto a = call("get_state_file_path_cmd", {{"name", "session"}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_TRUE(fs::is_directory(home_ / "state"));
    EXPECT_TRUE(fs::is_directory(home_ / "workspaces")) << "the whole home tree is made sure of";

    // A file where the home folder should be: the home tree's own error is passed on unchanged.
    fs::remove_all(home_);
    write_file(home_, "not a folder");
    a = call("get_state_file_path_cmd", {{"name", "session"}});
    EXPECT_EQ(a.kind, Answer::Error);
    // Only the start is compared; what follows depends on the error reported for the path.
    EXPECT_THAT(a.text, ::testing::StartsWith("Failed to create state dir: "));
}

TEST_F(HomeTree, PluginsDbPathAfterTheHomeTree) {
    auto a = call("get_plugins_db_path_cmd");
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(a.value, (home_ / "data" / "plugins.db").string());
    EXPECT_TRUE(fs::is_directory(home_ / "data"));
    // The command makes the folder but not the database, so an answered path does not mean that
    // the file exists.
    EXPECT_FALSE(fs::exists(home_ / "data" / "plugins.db"));
}

TEST_F(HomeTree, StrictPathsRefuseInvalidUtf8) {
    use_invalid_utf8_home();
    // The backup case needs a session file, or it would fail earlier with the text for a missing
    // session store.
    write_file(home_ / "state" / "session.json", "{}");
    struct Case {
        const char* cmd;
        json args;
        const char* text;
    } cases[] = {
        {"get_plugins_db_path_cmd", json::object(), "plugins.db path is not valid UTF-8"},
        {"get_state_file_path_cmd", {{"name", "session"}}, "State file path is not valid UTF-8"},
        {"backup_session_state_cmd", json::object(), "Session backup path is not valid UTF-8"},
    };
    for (auto& c : cases) {
        auto a = call(c.cmd, c.args);
        EXPECT_EQ(a.kind, Answer::Error) << c.cmd;
        EXPECT_EQ(a.text, c.text) << c.cmd;
    }
    // The copy whose path cannot be answered stays.
    auto names = names_in(home_ / "state");
    // The backup is written first and its path turned into text last, so an error answer here does
    // not mean that nothing was written. The other two commands make no copies, hence exactly one.
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("session-layout-recovery-"); }),
        1);
}

TEST_F(HomeTree, SessionBackupsNeverOverwriteEachOther) {
    // The content holds a NUL and a byte that is not UTF-8, so it survives only a copy made byte
    // by byte. The explicit length keeps the string from ending at the NUL.
    write_file(home_ / "state" / "session.json", std::string("{\"tabs\":[1,2,3]}\0\xff", 19));
    // The same fixed time is used twice to force a clash of names: the first backup gets the plain
    // name, the second the suffix "-1".
    auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    std::string first = sys::backup_session_state_at(at);
    std::string second = sys::backup_session_state_at(at);
    EXPECT_EQ(first, (home_ / "state" / "session-layout-recovery-1700000000123.json").string());
    EXPECT_EQ(second, (home_ / "state" / "session-layout-recovery-1700000000123-1.json").string());
    EXPECT_EQ(read_file(first), read_file(home_ / "state" / "session.json"));
    EXPECT_EQ(read_file(second), read_file(home_ / "state" / "session.json"));

    // Through the command: the current time in milliseconds.
    auto a = call("backup_session_state_cmd");
    // The digits must look like a present-day count of milliseconds, which has 13 of them; seconds
    // would have only 10. The optional suffix allows for a name already taken in that millisecond.
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_TRUE(std::regex_match(fs::path(a.value.get<std::string>()).filename().string(),
                                 std::regex(R"(session-layout-recovery-[1-9][0-9]{12,}(-[0-9]+)?\.json)")));

    // Every name of one millisecond taken.
    auto full = std::chrono::system_clock::time_point(std::chrono::milliseconds(42));
    write_file(home_ / "state" / "session-layout-recovery-42.json", "");
    // Together with the plain name this takes all the 1000 names tried for one millisecond: no
    // suffix, then "-1" to "-999". After that the backup has to give up instead of replacing a
    // file.
    for (int i = 1; i <= 999; ++i)
        write_file(home_ / "state" / fmt::format("session-layout-recovery-42-{}.json", i), "");
    try {
        sys::backup_session_state_at(full);
        ADD_FAILURE() << "expected a failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Could not allocate a unique timestamped session backup name");
    }
    EXPECT_EQ(read_file(home_ / "state" / "session-layout-recovery-42.json"), "") << "nothing overwritten";
}

TEST_F(HomeTree, SessionBackupWithoutASessionStore) {
    fs::path source = home_ / "state" / "session.json";
    // A folder named session.json counts as no session store, just like a missing file. The
    // missing case must run first, since the folder stays once it is made.
    for (bool as_folder : {false, true}) {
        if (as_folder) fs::create_directories(source);
        auto a = call("backup_session_state_cmd");
        EXPECT_EQ(a.kind, Answer::Error);
        EXPECT_EQ(a.text, fmt::format("Session store does not exist at {}", source.string()));
        auto names = names_in(home_ / "state");
        // The failed command must not leave a backup behind: the state folder holds nothing, or
        // just the folder made above.
        EXPECT_EQ(names, as_folder ? std::vector<std::string>{"session.json"} : std::vector<std::string>{});
    }

    try {
        // session.json is still a folder here, yet the answer is about the time, so the time is
        // checked before the session store.
        sys::backup_session_state_at(std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)));
        ADD_FAILURE() << "expected a failure";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("System time is before Unix epoch: "));
    }
}

TEST_F(HomeTree, FailedCopyLeavesNoTarget) {
    // A file size limit makes the copy fail midway (EFBIG instead of the signal).
    std::string big(256 * 1024, 'x');
    // Has to be written before the limit is lowered, because the limit holds for this process's
    // own writes too.
    write_file(home_ / "state" / "session.json", big);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit return an
    // error that the copy can report.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges. At 64 KiB the limit stops the copy of a 256 KiB file partway through.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string text;
    try {
        sys::backup_session_state_at(std::chrono::system_clock::time_point(std::chrono::milliseconds(7)));
    } catch (const Error& e) {
        // The text is only kept here and compared further down, once the limit and the signal
        // handler are back in place.
        text = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    fs::path source = home_ / "state" / "session.json";
    fs::path target = home_ / "state" / "session-layout-recovery-7.json";
    EXPECT_EQ(text, fmt::format("Failed to back up session store from {} to {}: File too large", source.string(),
                                target.string()));
    // A partial file left here would look like a valid backup and keep its name taken.
    EXPECT_FALSE(fs::exists(target));
}

TEST(SystemFonts, SortedCaseInsensitivelyAndStably) {
    std::vector<std::string> names = {"Zapf", "arial", "Noto Sans", "Arial", "Ärzte", "Émoji", "ARIAL", "b"};
    // Names that differ only in case count as equal and keep their input order, so "arial",
    // "Arial", "ARIAL" come out as they went in. Letters outside ASCII sort after "Zapf", not
    // beside A and E as a language's own rules would place them.
    sys::sort_font_families(names);
    EXPECT_EQ(names, (std::vector<std::string>{"arial", "Arial", "ARIAL", "b", "Noto Sans", "Zapf", "Ärzte", "Émoji"}));

    // This part reads the fonts installed on the machine, so it needs fontconfig and DejaVu Sans
    // there.
    auto fonts = sys::get_system_fonts_cmd();
    ASSERT_FALSE(fonts.empty()) << "fontconfig knows at least the DejaVu fonts";
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), "DejaVu Sans"), fonts.end());
    auto sorted = fonts;
    // A stable sort leaves a sorted list unchanged, so equality shows that the command's answer
    // was already in order.
    sys::sort_font_families(sorted);
    EXPECT_EQ(fonts, sorted);
}

TEST(SystemPaths, StandardFoldersUnderTheHome) {
    // The home folder and the text of the user-dirs file are passed in, so this test needs neither
    // the environment nor the disk. No text means the English default names.
    auto defaults = korvel::paths::system_paths_for(fs::path("/home/ann"), std::nullopt);
    EXPECT_EQ(defaults, (std::map<std::string, std::string>{{"home", "/home/ann"},
                                                            {"desktop", "/home/ann/Desktop"},
                                                            {"documents", "/home/ann/Documents"},
                                                            {"downloads", "/home/ann/Downloads"},
                                                            {"pictures", "/home/ann/Pictures"},
                                                            {"videos", "/home/ann/Videos"}}));

    std::string dirs =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"
        "  XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
        "XDG_VIDEOS_DIR=\"$HOME\"\n"
        "XDG_DOCUMENTS_DIR=relative/ignored\n"
        "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    // A value may use $HOME, be absolute, have leading spaces on its line or contain escaped
    // quotes. The relative one is ignored, so "documents" keeps its default. The music folder is
    // not among the answered names, so the size stays six.
    auto custom = korvel::paths::system_paths_for(fs::path("/home/ann"), dirs);
    EXPECT_EQ(custom.at("desktop"), "/home/ann/Schreibtisch");
    EXPECT_EQ(custom.at("downloads"), "/data/dl");
    EXPECT_EQ(custom.at("pictures"), "/home/ann/My \"Pics\"");
    EXPECT_EQ(custom.at("videos"), "/home/ann");
    EXPECT_EQ(custom.at("documents"), "/home/ann/Documents");
    EXPECT_EQ(custom.size(), 6u);

    EXPECT_TRUE(korvel::paths::system_paths_for(std::nullopt, dirs).empty()) << "an unknown home gives an empty object";

    // These paths are converted with loss instead of being refused: the byte FF becomes U+FFFD,
    // which is EF BF BD in UTF-8. The database and state file commands answer an error for such a
    // path.
    auto lossy = korvel::paths::system_paths_for(fs::path("/home/\xff"), std::nullopt);
    EXPECT_EQ(lossy.at("home"), "/home/\xef\xbf\xbd");
}

TEST_F(HomeTree, SystemPathsCommandReadsHomeAndTheUserDirsFile) {
    fs::path user = root_ / "user";
    auto a = call("get_system_paths_cmd");
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(a.value["home"], user.string());
    EXPECT_EQ(a.value["videos"], (user / "Videos").string());
    EXPECT_FALSE(fs::exists(user / "Videos")) << "existence is not tested";

    // The file is looked for directly in XDG_CONFIG_HOME. ScopedHome had unset that variable and
    // puts back its former value at the end.
    write_file(root_ / "cfg" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
    // The second call has to see the changed variable, so the folders must not be kept from the
    // first call.
    a = call("get_system_paths_cmd");
    EXPECT_EQ(a.value["videos"], (user / "Filme").string());
}

TEST(SystemCommands, DragIconInstalledOrFromADevelopmentCheckout) {
    fs::path tmp = fs::temp_directory_path() / fmt::format("korvel-drag-{}", ::getpid());
    fs::remove_all(tmp);
    FakeApp app;

    // Installed: the resolved path, unchanged (not canonicalised).
    app.resources = tmp / "inst" / "." / "resources";
    // Written without the "." folder that app.resources contains. Both paths name the same file,
    // but a canonical answer would have lost the "." and failed the comparison.
    write_file(tmp / "inst" / "resources" / "icons" / "drag-icon.png", "png");
    auto a = invoke(lib::command_table(), app, "get_drag_icon_path_cmd");
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(a.value, (tmp / "inst" / "." / "resources" / "icons" / "drag-icon.png").string());

    // Development: the first existing fallback, canonical; three levels up comes before one level up.
    app.resources = tmp / "dev" / "build" / "x" / "resources";
    fs::create_directories(app.resources);
    a = invoke(lib::command_table(), app, "get_drag_icon_path_cmd");
    EXPECT_EQ(a.kind, Answer::Error);
    EXPECT_EQ(a.text, "Could not find drag icon in development mode");

    // The fallbacks are added from the lowest rank to the highest, so each new file has to win
    // over those already there: first the one in the resources folder, then dev/build/native, then
    // dev/native.
    write_file(app.resources / "icons" / "32x32.png", "d");
    a = invoke(lib::command_table(), app, "get_drag_icon_path_cmd");
    EXPECT_EQ(a.value, fs::canonical(app.resources / "icons" / "32x32.png").string());
    write_file(tmp / "dev" / "build" / "native" / "icons" / "32x32.png", "c");
    a = invoke(lib::command_table(), app, "get_drag_icon_path_cmd");
    EXPECT_EQ(a.value, fs::canonical(tmp / "dev" / "build" / "native" / "icons" / "32x32.png").string());
    write_file(tmp / "dev" / "native" / "icons" / "32x32.png", "a");
    a = invoke(lib::command_table(), app, "get_drag_icon_path_cmd");
    EXPECT_EQ(a.value, fs::canonical(tmp / "dev" / "native" / "icons" / "32x32.png").string());
    fs::remove_all(tmp);
}

TEST(SystemCommands, PlatformAndVersion) {
    FakeApp app;
    // The version comes from the running app, so the test can set it freely.
    app.app_version = "0.1.0";
    // This answer and the next tie the test to a Linux build.
    EXPECT_EQ(invoke(lib::command_table(), app, "is_macos_cmd").value, false);
    EXPECT_EQ(invoke(lib::command_table(), app, "is_linux_cmd").value, true);
    EXPECT_EQ(invoke(lib::command_table(), app, "get_app_version_cmd").value, "0.1.0");
}

TEST(SystemCommands, ShippedResourcesExist) {
    // The files the commands hand out are part of the source tree (CMake copies them beside korvel).
    fs::path resources = fs::path(__FILE__).parent_path().parent_path().parent_path() / "resources";
    // The folder is found from the path of this source file, so the source tree must still be
    // where it was at compile time.
    for (const char* f : {"icons/drag-icon.png", "licenses/ffmpeg-LGPL.txt", "licenses/exiftool-Artistic.txt"})
        EXPECT_TRUE(fs::is_regular_file(resources / f)) << f;
    // The eight bytes are the PNG signature, so a file that merely has the right name does not
    // pass.
    EXPECT_EQ(read_file(resources / "icons" / "drag-icon.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(TextRules, TrimAndUtf8) {
    namespace text = korvel::utils::text;
    EXPECT_EQ(text::trim(" \t\n\v\f\r\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y\u3000 "), "x y");
    EXPECT_EQ(text::trim("\u200bx\u200b"), "\u200bx\u200b") << "zero-width space is not white space";
    // An invalid byte is not white space: it ends the trimming and is kept, without an error.
    EXPECT_EQ(text::trim(" \xff "), "\xff");
    EXPECT_EQ(text::trim("   "), "");
    EXPECT_TRUE(text::is_utf8("ä€𝄞"));
    // C3 opens a sequence of two bytes, so on its own it is incomplete.
    EXPECT_FALSE(text::is_utf8("\xc3"));
    // One bad byte becomes one U+FFFD, and the valid text around it is kept.
    EXPECT_EQ(text::lossy("a\xffz"), "a\xef\xbf\xbdz");
}

// --- the external-tool lookup -------------------------------------------------------------------

namespace {
// Replaces an earlier file of that name and sets the execute bit, without which the lookup passes
// a file on PATH over.
void write_script(const fs::path& p, const std::string& body) {
    write_file(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}
}  // namespace

TEST(ToolLookup, BesideTheExecutableFirstThenPath) {
    namespace tp = korvel::utils::tool_paths;
    fs::path tmp = fs::temp_directory_path() / fmt::format("korvel-tools-{}", ::getpid());
    fs::remove_all(tmp);
    fs::path exe = tmp / "bin", path1 = tmp / "p1", path2 = tmp / "p2";
    fs::create_directories(exe);
    fs::create_directories(path1);
    // The value also has a relative entry and an empty one, which the lookup must get past to
    // reach path1 and path2. The folder path2 does not exist until a script is written into it.
    std::string path_env = "relative:" + path1.string() + "::" + path2.string();

    EXPECT_FALSE(tp::locate("ffmpeg", "-version", exe, path_env)) << "nothing anywhere";

    write_script(path2 / "ffmpeg", "echo path2");
    auto p = tp::locate("ffmpeg", "-version", exe, path_env);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path, path2 / "ffmpeg");
    EXPECT_FALSE(p->bundled);
    // The output is handed back as printed, with its newline; trimming is left to the caller.
    EXPECT_EQ(p->stdout_text, "path2\n");

    // The first PATH match fails its version run: it is no working helper, and the lookup does not
    // go on to later PATH entries (the shell would run the first one too).
    write_script(path1 / "ffmpeg", "echo bad; exit 3");
    EXPECT_FALSE(tp::locate("ffmpeg", "-version", exe, path_env));

    // A file on PATH that is not executable is passed over.
    write_file(path1 / "exiftool", "not a program");
    write_script(path2 / "exiftool", "echo \"  12.57 \"");
    p = tp::locate("exiftool", "-ver", exe, path_env);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path, path2 / "exiftool");

    // Shipped copies: the plain name, then the target-suffixed name ahead of it.
    write_script(exe / "ffmpeg", "echo \"plain $1\"");
    p = tp::locate("ffmpeg", "-version", exe, path_env);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->bundled);
    EXPECT_EQ(p->path, exe / "ffmpeg");
    EXPECT_EQ(p->stdout_text, "plain -version\n");
    write_script(exe / "ffmpeg-x86_64-unknown-linux-gnu", "echo suffixed");
    p = tp::locate("ffmpeg", "-version", exe, path_env);
    EXPECT_EQ(p->path, exe / "ffmpeg-x86_64-unknown-linux-gnu");

    // A shipped copy that cannot run, or that exits with a failure, falls through to the next candidate.
    write_file(exe / "ffmpeg-x86_64-unknown-linux-gnu", "#!/nonexistent/interpreter\n");
    // The execute bit is set, so the file looks like a program; it is the start itself that fails,
    // for lack of the interpreter.
    fs::permissions(exe / "ffmpeg-x86_64-unknown-linux-gnu", fs::perms::owner_all);
    p = tp::locate("ffmpeg", "-version", exe, path_env);
    EXPECT_EQ(p->path, exe / "ffmpeg");
    // A shipped copy that fails is skipped, whereas the first match on PATH ends the lookup even
    // when it fails.
    write_script(exe / "ffmpeg-x86_64-unknown-linux-gnu", "exit 1");
    p = tp::locate("ffmpeg", "-version", exe, path_env);
    EXPECT_EQ(p->path, exe / "ffmpeg");
    fs::remove_all(tmp);
}

// --- commands that hand a path to the system opener ---------------------------------------------

namespace {
// Records what the commands hand to the system opener; fails with `failure` when it is set.
struct RecordingOpener {
    std::vector<std::string> opened;
    std::optional<std::string> failure;
    std::function<void(const std::string&)> saved;
    RecordingOpener() {
        // path_opener() gives access to the one function used by the whole process, so the old one
        // is kept and put back by the destructor. The replacement holds a pointer to this object
        // and must not be called after it is gone.
        saved = sys::path_opener();
        sys::path_opener() = [this](const std::string& p) {
            // Throws before recording, so opened lists only the paths that were accepted.
            if (failure) throw Error(*failure);
            opened.push_back(p);
        };
    }
    ~RecordingOpener() { sys::path_opener() = saved; }
};
}  // namespace

TEST_F(HomeTree, LegalNoticesGoToTheOpenerUnchecked) {
    RecordingOpener opener;
    app_.resources = root_ / "res";  // holds no licence files: the opener decides
    ASSERT_TRUE(call("open_ffmpeg_legal_notices_cmd").ok());
    ASSERT_TRUE(call("open_exiftool_legal_notices_cmd").ok());
    EXPECT_EQ(opener.opened,
              (std::vector<std::string>{(root_ / "res" / "licenses" / "ffmpeg-LGPL.txt").string(),
                                        (root_ / "res" / "licenses" / "exiftool-Artistic.txt").string()}));

    // The commands put their own text with the tool's name in front of the opener's message, which
    // follows unchanged.
    opener.failure = "failed to open it: No such file or directory";
    auto a = call("open_ffmpeg_legal_notices_cmd");
    EXPECT_EQ(a.text, "Failed to open FFmpeg legal notice: failed to open it: No such file or directory");
    a = call("open_exiftool_legal_notices_cmd");
    EXPECT_EQ(a.text, "Failed to open ExifTool legal notice: failed to open it: No such file or directory");
}

TEST_F(HomeTree, RevealHomeAndConfigFile) {
    RecordingOpener opener;
    auto a = call("reveal_korvel_home_cmd");
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_TRUE(a.value.is_null());
    // The home tree is created before the opener is called, so there is a folder to show even on a
    // first start.
    EXPECT_TRUE(fs::is_directory(home_ / "state"));
    EXPECT_EQ(opener.opened, std::vector<std::string>{home_.string()});

    // Without a preferences file: the defaults are written as a new file with its header, then opened.
    a = call("reveal_config_file_cmd");
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(opener.opened.back(), (home_ / "config.toml").string());
    std::string written = read_file(home_ / "config.toml");
    EXPECT_TRUE(written.starts_with(config::new_file_header())) << written;
    // The written file must also read back as the defaults, so creating it changes no setting.
    EXPECT_EQ(config::load(), config::AppConfig{});

    // An existing preferences file is opened as it is, its bytes untouched.
    const std::string bytes = "# mine\n[appearance]\nwindow_transparency = false # keep\n";
    write_file(home_ / "config.toml", bytes);
    a = call("reveal_config_file_cmd");
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(opener.opened.back(), (home_ / "config.toml").string());
    EXPECT_EQ(read_file(home_ / "config.toml"), bytes);

    // The opener's failure is the answer, unchanged.
    opener.failure = "no application for it";
    // Unlike the legal notice commands, these two add no text of their own to the opener's
    // message.
    EXPECT_EQ(call("reveal_korvel_home_cmd").text, "no application for it");
    EXPECT_EQ(call("reveal_config_file_cmd").text, "no application for it");

    // The home tree's own failure comes first and nothing is opened.
    opener.failure.reset();
    opener.opened.clear();
    fs::remove_all(home_);
    write_file(home_, "a file");
    a = call("reveal_korvel_home_cmd");
    EXPECT_EQ(a.kind, Answer::Error);
    EXPECT_THAT(a.text, ::testing::StartsWith("Failed to create state dir: "));
    EXPECT_TRUE(opener.opened.empty());
}
