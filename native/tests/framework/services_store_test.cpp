// Key-value store files: path resolution, reading and atomic writing, the shared store per file.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/services/store.hpp"
#include "services_support.hpp"
#include "utils/error.hpp"

namespace fs = std::filesystem;
namespace store = korvel::framework::store;
using json = nlohmann::json;
using korvel::test::read_text;
using korvel::test::TempDir;
using korvel::test::write_text;

// The path is normalised before it is judged: "sub/./a/../b.json" comes out as sub/b.json, while
// "a/../../outside.json" reduces to "../outside.json" and is refused. An absolute path comes back
// normalised even when it lies outside the data folder, because holding it to permitted roots is
// left to resolve_store_file, tested next. "." is refused since it names the data folder itself
// and not a file in it.
TEST(StorePath, ResolvesRelativePathsUnderTheDataFolderAndRefusesEscapes) {
    const fs::path data = "/home/u/.local/share/com.korvel";
    struct Case {
        const char* input;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"settings.json", "/home/u/.local/share/com.korvel/settings.json"},
        {"sub/./a/../b.json", "/home/u/.local/share/com.korvel/sub/b.json"},
        {"/home/u/.korvel/state/session.json", "/home/u/.korvel/state/session.json"},
        {"/home/u/.korvel/state/../state/shortcuts.json", "/home/u/.korvel/state/shortcuts.json"},
        {"../outside.json", nullptr},
        {"a/../../outside.json", nullptr},
        {"", nullptr},
        {".", nullptr},
    };
    for (auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(store::resolve_path(data, c.input), fs::path(c.expected)) << c.input;
        } else {
            EXPECT_THROW(store::resolve_path(data, c.input), korvel::Error) << c.input;
        }
    }
}

TEST(StorePath, StoresLiveOnlyInTheDataFolderAndTheGivenRoots) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path state = dir / "home" / "state";
    fs::create_directories(data);
    fs::create_directories(state);
    fs::create_directories(dir / "elsewhere");
    // The link sits inside a permitted root but leads out of it, so a check on the text of the
    // path alone would accept state/link/x.json.
    fs::create_symlink(dir / "elsewhere", state / "link");
    const std::vector<fs::path> roots{state};
    // A relative name needs no root of its own: the data folder is permitted although `roots` does
    // not list it.
    EXPECT_EQ(store::resolve_store_file(data, roots, "settings.json"), data / "settings.json");
    EXPECT_EQ(store::resolve_store_file(data, roots, (state / "session.json").string()), state / "session.json");
    // These fail for different reasons: plainly outside, climbing out with "..", leaving through
    // the link, and sharing only leading characters with a root. "home/statefile.json" begins with
    // the text "home/state" but is not in that folder, so the comparison has to go by whole path
    // components.
    for (const fs::path bad : {dir / "elsewhere" / "x.json", fs::path("/etc/passwd"), state / ".." / "outside.json",
                               state / "link" / "x.json", dir / "home" / "statefile.json"}) {
        EXPECT_THROW(store::resolve_store_file(data, roots, bad.string()), korvel::Error) << bad;
    }
}

TEST(StoreFile, MissingOrEmptyFilesGiveTheDefaultsAndBadFilesFail) {
    TempDir dir;
    json defaults{{"theme", "dark"}};
    EXPECT_EQ(store::read_file(dir / "none.json", defaults), defaults);
    // Whitespace alone counts as empty, so it yields the defaults instead of a parse error.
    write_text(dir / "empty.json", "  \n");
    EXPECT_EQ(store::read_file(dir / "empty.json", defaults), defaults);

    // A truncated file must fail and not fall back to the defaults, or the caller would take
    // damaged data for a fresh start. The message has to name the file.
    write_text(dir / "broken.json", "{\"state\": {\"a\": 1");
    try {
        store::read_file(dir / "broken.json", defaults);
        FAIL() << "a broken file must not load";
    } catch (const korvel::Error& e) {
        EXPECT_NE(std::string(e.what()).find("broken.json"), std::string::npos) << e.what();
    }
    // Valid JSON is not enough: a store maps keys to values, so the top level must be an object.
    write_text(dir / "array.json", "[1, 2]");
    EXPECT_THROW(store::read_file(dir / "array.json", defaults), korvel::Error);
    // A folder exists but cannot be read as a file, which must not be mistaken for a missing file.
    fs::create_directories(dir / "folder.json");
    EXPECT_THROW(store::read_file(dir / "folder.json", defaults), korvel::Error);
}

TEST(StoreFile, SaveReplacesTheFileWholeThroughARename) {
    TempDir dir;
    fs::path file = dir / "state" / "session.json";
    // Nothing has created the "state" folder yet, so this also shows that write_file makes the
    // parent folder.
    store::write_file(file, json{{"a", 1}});
    // A second name for the old file keeps the old content: the new content came in by a rename,
    // never by rewriting the old file in place.
    fs::create_hard_link(file, dir / "old-link.json");
    store::write_file(file, json{{"a", 2}, {"b", {1, 2}}});
    EXPECT_EQ(json::parse(read_text(file)), (json{{"a", 2}, {"b", {1, 2}}}));
    EXPECT_EQ(json::parse(read_text(dir / "old-link.json")), (json{{"a", 1}}));
    // No temporary sibling is left behind.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    // The lock file is expected to stay beside the store after a save.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".korvel.lock", "session.json"}));
}

// The temporary file has to be removed on the error path too: afterwards the folder holds the lock
// file and the untouched s.json folder, nothing more.
TEST(StoreFile, AFailedSaveReportsAndLeavesNothingBehind) {
    TempDir dir;
    // The name is taken by a folder with content: the final rename fails.
    fs::create_directories(dir / "s.json" / "inside");
    EXPECT_THROW(store::write_file(dir / "s.json", json{{"a", 1}}), korvel::Error);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".korvel.lock", "s.json"}));
    EXPECT_TRUE(fs::is_directory(dir / "s.json" / "inside"));
}

TEST(Store, ChangesStayInMemoryUntilSavedAndReloadDropsThem) {
    TempDir dir;
    fs::path file = dir / "shortcuts.json";
    write_text(file, R"({"shortcutOverrides": {"x": ["Cmd+K"]}, "other": 1})");
    store::Store s(file, json::object());
    s.reload();
    EXPECT_EQ(s.length(), 2u);
    EXPECT_EQ(*s.get("shortcutOverrides"), (json{{"x", {"Cmd+K"}}}));
    EXPECT_FALSE(s.get("missing").has_value());

    // From two keys, one is replaced, "nothing" is added and "other" is erased, which leaves two.
    // The second erase returns false because the key is already gone.
    s.set("shortcutOverrides", json::object());
    s.set("nothing", nullptr);
    EXPECT_TRUE(s.has("nothing"));  // a null value is still a key
    EXPECT_TRUE(s.erase("other"));
    EXPECT_FALSE(s.erase("other"));
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"nothing", "shortcutOverrides"}));
    // Not saved yet: the file is untouched.
    EXPECT_EQ(json::parse(read_text(file))["other"], 1);

    s.save();
    EXPECT_EQ(json::parse(read_text(file)), (json{{"nothing", nullptr}, {"shortcutOverrides", json::object()}}));

    // The reload goes back to the two keys saved above, so the length is 2 again and not 3.
    s.set("unsaved", 5);
    s.reload();
    EXPECT_FALSE(s.has("unsaved"));
    EXPECT_EQ(s.length(), 2u);
}

TEST(Store, ResetGoesBackToTheDefaultsAndClearEmpties) {
    TempDir dir;
    store::Store s(dir / "s.json", json{{"zoom", 1.0}});
    // s.json does not exist, so the reload fills the store from the defaults.
    s.reload();
    EXPECT_EQ(*s.get("zoom"), 1.0);
    s.set("zoom", 1.5);
    s.set("extra", "x");
    // Reset restores the changed "zoom" and also drops "extra", which has no default. Clear
    // differs in that the defaults do not come back.
    s.reset();
    EXPECT_EQ(s.entries(), (std::vector<std::pair<std::string, json>>{{"zoom", 1.0}}));
    s.clear();
    EXPECT_EQ(s.length(), 0u);
    EXPECT_TRUE(s.values().empty());
}

// A reload has to parse the file before it replaces anything, so that a failure leaves the entries
// loaded earlier in place.
TEST(Store, AReloadOfABrokenFileKeepsTheEntries) {
    TempDir dir;
    fs::path file = dir / "s.json";
    write_text(file, R"({"a": 1})");
    store::Store s(file, json::object());
    s.reload();
    write_text(file, "{oops");
    EXPECT_THROW(s.reload(), korvel::Error);
    EXPECT_EQ(*s.get("a"), 1);
}

TEST(Store, ASaveKeepsWhatAnotherProcessSavedMeanwhile) {
    // Two stores on one file stand for two processes: each save puts its own changes on top of
    // what the file holds at that moment.
    TempDir dir;
    fs::path file = dir / "state" / "session.json";
    store::write_file(file, json{{"old", 1}, {"gone", 2}, {"state", {{"a", 1}, {"b", 1}}}});
    // Both stores load before either saves, so they start from the same content, and each one's
    // changes are measured against it.
    store::Store one(file, json::object()), two(file, json::object());
    one.reload();
    two.reload();

    one.set("mine", "one");
    one.set("state", json{{"a", 2}, {"b", 1}});
    one.erase("gone");
    one.save();
    two.set("theirs", "two");
    two.set("state", json{{"a", 1}, {"b", 3}, {"c", 3}});
    two.save();  // its stale "mine", "gone" and state.a do not win: it did not change them
    // The merge goes inside objects. "state" began as a=1, b=1; the first store saved a=2, and the
    // second changed b to 3 and added c=3 while its a was still the loaded 1. The result is
    // therefore a=2, b=3, c=3.
    json want = {{"old", 1}, {"mine", "one"}, {"theirs", "two"}, {"state", {{"a", 2}, {"b", 3}, {"c", 3}}}};
    EXPECT_EQ(json::parse(read_text(file)), want);
    EXPECT_EQ(*two.get("mine"), "one") << "after a save the store holds what the file holds";

    // A changed value wins over the other's; an erase of a key the other changed meanwhile wins too.
    one.set("old", 10);
    two.set("old", 20);
    one.save();
    two.save();
    EXPECT_EQ(json::parse(read_text(file))["old"], 20);
    one.set("zoom", 2.0);
    one.save();
    two.save();  // takes in what the file holds
    EXPECT_EQ(*two.get("zoom"), 2.0);
    EXPECT_TRUE(two.erase("zoom"));
    two.save();
    EXPECT_FALSE(json::parse(read_text(file)).contains("zoom"));

    // A default the store never saved yields to a value the file holds.
    store::Store three(dir / "other.json", json{{"zoom", 1.0}});
    three.reload();
    // The file appears after the store loaded its defaults. Only "x" was set, so the save must
    // keep 1.5 from the file; counting the default 1.0 as a change would overwrite it.
    store::write_file(dir / "other.json", json{{"zoom", 1.5}});
    three.set("x", 1);
    three.save();
    EXPECT_EQ(json::parse(read_text(dir / "other.json")), (json{{"x", 1}, {"zoom", 1.5}}));
}

// Load returns a handle, and loading the same path again returns the same one. A change made
// through one handle is therefore visible through the other without a save. Find answers for a
// file that was never loaded with no value, whereas get throws on an unknown handle.
TEST(StoreRegistry, OneStorePerFileSharedByEveryCaller) {
    TempDir dir;
    store::Registry reg;
    auto a = reg.load(dir / "session.json", json::object());
    auto b = reg.load(dir / "session.json", json::object());
    auto c = reg.load(dir / "plugin-data.json", json::object());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    reg.get(a)->set("state", json{{"sessionVersion", 5}});
    EXPECT_EQ(*reg.get(b)->get("state"), (json{{"sessionVersion", 5}}));
    EXPECT_EQ(reg.find(dir / "plugin-data.json"), c);
    EXPECT_FALSE(reg.find(dir / "other.json").has_value());
    EXPECT_THROW(reg.get(999), korvel::Error);
}

// A failed load must not leave a registered store behind, since a later save through it could
// replace content that might still be rescued by hand. The text is compared exactly to show that
// the load wrote nothing.
TEST(StoreRegistry, ABrokenFileIsNotOpenedAndNeverOverwritten) {
    TempDir dir;
    fs::path file = dir / "session.json";
    write_text(file, "{\"state\": ");
    store::Registry reg;
    EXPECT_THROW(reg.load(file, json::object()), korvel::Error);
    EXPECT_FALSE(reg.find(file).has_value());
    EXPECT_EQ(read_text(file), "{\"state\": ");
}
