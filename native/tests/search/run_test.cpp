// The search run on real folders: scopes, hidden and ignored entries, caps, dates, bundles, links,
// names that are not UTF-8 or hold a backslash, the home scope's system folders, cancellation, and
// the two commands through the command table.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "folder_store/state.hpp"
#include "helpers.hpp"
#include "lib/command_table.hpp"
#include "services/search/cancel_state.hpp"
#include "services/search_run/run.hpp"
#include "services/search_scope/search_scope.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

using namespace korvel::services::search;
using namespace korvel::services::search_run;
using korvel::testing::TempDir;
using search_test::write;
using json = nlohmann::json;

namespace {

// The fields not set here keep their defaults, so a test changes only what it checks. The cap of
// 1000 is above the hit count of every query built here, so a truncated result has another cause
// unless the test lowers the cap.
SearchQuery query(const std::string& text, const std::string& dir, bool recursive = true) {
    SearchQuery q;
    q.text = text;
    q.scope.kind = SearchScope::Kind::Path;
    q.scope.path = dir;
    q.scope.recursive = recursive;
    q.max_results = 1000;
    return q;
}

// Runs with a fresh flag that stays false and without an observer, so calls do not affect one
// another. An error of the run passes through as an exception, which error_of relies on.
SearchResult go(const SearchQuery& q) {
    std::atomic<bool> cancel{false};
    return run(q, cancel, nullptr, nullptr);
}

// Keeps the order of the result, so comparing with a vector checks the sorting as well as the set
// of hits.
std::vector<std::string> names(const SearchResult& r) {
    std::vector<std::string> out;
    for (const auto& h : r.files) out.push_back(h.entry.name);
    return out;
}

// A run that succeeds gives an empty string, so a comparison with an expected message fails when
// nothing was thrown.
std::string error_of(const SearchQuery& q) {
    try {
        go(q);
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "";
}

// Splits the milliseconds for utimensat: 1700000000123 becomes 1700000000 s and 123000000 ns.
// Expects ms of zero or more, since the remainder of a negative value is negative and is no valid
// tv_nsec. A symbolic link gets the time itself, not its target.
void set_mtime(const std::string& p, std::int64_t ms) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
    ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

TEST(SearchRun, ScopesAndErrors) {
    TempDir t;
    std::string d = t.path().string();
    write(d + "/a.txt");
    write(d + "/sub/b.txt");
    EXPECT_EQ(error_of(query("x", d + "/a.txt")), "Path is not a directory");
    EXPECT_EQ(error_of(query("x", d + "/missing")), "Directory does not exist");
    // The folder is missing on purpose: getting the glob message instead of "Directory does not
    // exist" shows that the query is checked before the scope.
    auto glob_content = query("", d + "/missing");
    glob_content.target = SearchTarget::Content;
    glob_content.mode = SearchMode::Glob;
    EXPECT_EQ(error_of(glob_content), "Glob patterns are not supported for content search");
    // Empty text and only unknown conditions: empty at once, the scope not even looked at.
    auto owner = query("  ", d + "/missing");
    // The text is two spaces, so blank text must count as empty. Had the run looked at the scope,
    // it would have thrown for the missing folder.
    owner.filter_group = korvel::decode::from_json<korvel::services::search_filter::FilterGroup>(
        {{"children", {{{"type", "condition"}, {"property", "owner"}, {"operator", "is"}}}}});
    auto empty = go(owner);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_FALSE(empty.truncated);
    // Recursive and not: never the folder itself.
    EXPECT_EQ(names(go(query(".txt", d))), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Empty text without a filter selects nothing, although the folder holds a.txt and sub.
    EXPECT_EQ(names(go(query("", d, false))).size(), 0u);
    EXPECT_EQ(names(go(query(".txt", d, false))), (std::vector<std::string>{"a.txt"}));
    // Without recursion a direct subfolder is still a hit by its own name; it just isn't entered.
    auto sub = go(query("sub", d, false));
    ASSERT_EQ(sub.files.size(), 1u);
    EXPECT_TRUE(sub.files[0].entry.is_dir);
    // Regex and glob names.
    auto g = query("*.TXT", d);
    g.mode = SearchMode::Glob;
    EXPECT_EQ(go(g).files.size(), 2u);
    auto bad = query("[", d);
    bad.mode = SearchMode::Regex;
    // rfind with position 0 tests for a prefix. The rest of the message comes from the regex
    // engine and is left open.
    EXPECT_EQ(error_of(bad).rfind("Invalid regex pattern: ", 0), 0u);
}

TEST(SearchRun, CapHiddenIgnoredDatesAndFilters) {
    TempDir t;
    std::string d = t.path().string();
    // The size follows the number: m0.md is empty, m1.md has 100 bytes and m4.md has 400. The size
    // filter further down depends on this.
    for (int i = 0; i < 5; ++i) write(d + "/m" + std::to_string(i) + ".md", std::string(i * 100, 'x'));
    auto capped = query("m", d);
    capped.max_results = 2;
    auto r = go(capped);
    EXPECT_EQ(r.files.size(), 2u);
    // The total counts the hits that were kept, 2, and not the 5 files that match.
    EXPECT_EQ(r.total_matches, 2u);
    EXPECT_TRUE(r.truncated);
    // Exactly as many matches as the cap allows. The list is full but nothing was left out, so
    // truncated has to stay false; it takes a further match to set it.
    TempDir two;
    write((two / "m1").string());
    write((two / "m2").string());
    capped.scope.path = two.path().string();
    r = go(capped);
    EXPECT_EQ(r.files.size(), 2u);
    EXPECT_FALSE(r.truncated);

    write(d + "/.hidden/m9.md");
    write(d + "/.ignore", "m4.md\n");
    auto h = query("m", d);
    EXPECT_EQ(go(h).files.size(), 4u);  // m4 ignored, .hidden skipped
    // Showing hidden entries does not switch off the ignore rules, so m4.md stays out. Neither
    // ".hidden" nor ".ignore" contains an m, so they add no hits of their own.
    h.include_hidden = true;
    EXPECT_EQ(go(h).files.size(), 5u);  // + .hidden/m9.md

    // Date window, inclusive at both ends.
    set_mtime(d + "/m1.md", 1700000000123);
    auto w = query("m1", d);
    w.date_from_ms = 1700000000123;
    EXPECT_EQ(go(w).files.size(), 1u);
    // One millisecond past the file's time already loses it, so the comparison must not round to
    // whole seconds.
    w.date_from_ms = 1700000000124;
    EXPECT_EQ(go(w).files.size(), 0u);
    // The lower bound has to go first. Left at ...124 it would reject the file whatever the upper
    // bound does.
    w.date_from_ms.reset();
    w.date_to_ms = 1700000000123;
    EXPECT_EQ(go(w).files.size(), 1u);

    // Empty text with a file-fact filter walks everything that passes it.
    auto f = query("", d);
    f.filter_group = korvel::decode::from_json<korvel::services::search_filter::FilterGroup>(
        {{"children",
          {{{"type", "condition"}, {"property", "size"}, {"operator", "gte"}, {"value", 250}, {"sizeUnit", "B"}}}}});
    // m3.md has 300 bytes and passes; m2.md with 200 is too small, and m4.md with 400 is still
    // ignored.
    EXPECT_EQ(names(go(f)), (std::vector<std::string>{"m3.md"}));
    // Only a global-property condition: nothing the walk can select.
    f.filter_group = korvel::decode::from_json<korvel::services::search_filter::FilterGroup>(
        {{"children", {{{"type", "condition"}, {"property", "rating"}, {"operator", "gte"}, {"value", 1}}}}});
    EXPECT_TRUE(go(f).files.empty());
}

TEST(SearchRun, ContentBundlesLinksAndOddNames) {
    TempDir t;
    std::string d = t.path().string();
    write(d + "/notes.txt", "first\nsecond NEEDLE here\n");
    write(d + "/Tool.APP/inside.txt", "needle inside\n");
    // The explicit length keeps the NUL in the string; built from the literal alone it would end
    // before it. The NUL is what keeps this file out of the content hits, though the needle comes
    // first.
    write(d + "/bin.dat", std::string("needle\0", 7));
    ::symlink("notes.txt", (d + "/needle-link").c_str());
    // The byte 0xFF never occurs in valid UTF-8, so this name cannot be turned into text.
    std::string bad = d + "/needle-\xff.txt";
    write(bad, "needle");
    // A backslash is an ordinary character here: both files are hits.
    write(d + "/dir/x", "");
    write(d + "/dir\\x", "");

    auto c = query("needle", d);
    c.target = SearchTarget::Content;
    auto r = go(c);
    // Lower-cased, notes.txt comes before tool.app/inside.txt. In plain byte order 'T' comes
    // before 'n' and the two would swap. The link is absent too, so its target is not reported a
    // second time.
    ASSERT_EQ(names(r), (std::vector<std::string>{"notes.txt", "inside.txt"}));  // by lower-cased path
    EXPECT_EQ(r.files[0].preview->line, 2u);
    EXPECT_EQ(r.files[0].preview->text, "second NEEDLE here");

    auto n = go(query("needle", d));
    // The link is a hit by name (neither file nor folder); the non-UTF-8 name never is.
    ASSERT_EQ(names(n), (std::vector<std::string>{"needle-link"}));
    EXPECT_TRUE(n.files[0].entry.is_symlink);
    EXPECT_FALSE(n.files[0].entry.is_file);
    EXPECT_FALSE(n.files[0].entry.is_dir);
    EXPECT_FALSE(n.files[0].preview);

    // The folder Tool.APP is reported as a file, as a bundle, whatever the case of its suffix. The
    // content search above still went inside it and found inside.txt.
    auto app = go(query("tool", d));
    ASSERT_EQ(app.files.size(), 1u);
    EXPECT_TRUE(app.files[0].entry.is_file);
    EXPECT_FALSE(app.files[0].entry.is_dir);

    auto xq = query("*x", d);
    xq.mode = SearchMode::Glob;
    auto x = go(xq);
    // Full paths are compared because they differ only in the separator. Code that turned
    // backslashes into slashes would make both hits the same path.
    std::vector<std::string> paths;
    for (const auto& h : x.files) paths.push_back(h.entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{d + "/dir/x", d + "/dir\\x"}));

    // The JSON answer: a hit without a preview has only "entry".
    auto j = json::parse(result_json(n));
    // This counts the keys of the hit object, so a "preview" key holding null would fail as well.
    EXPECT_EQ(j["files"][0].size(), 1u);
    EXPECT_EQ(j["totalMatches"], 1);
    EXPECT_EQ(json::parse(result_json(r))["files"][0]["preview"], (json{{"line", 2}, {"text", "second NEEDLE here"}}));
}

TEST(SearchRun, HomeScopeSkipsSystemFolders) {
    TempDir t;
    std::string home = t.path().string();
    // Home now means the temporary folder, so this has to be in place before the first run.
    search_test::Env h("HOME", home);
    // Each file has the same name, so only its folder decides whether it is found. "library2"
    // shows that a name that merely begins like Library is not skipped.
    for (const char* p : {"/Library/hit", "/library2/hit", "/.Trash/hit", "/.local/share/Trash/files/hit",
                          "/.cache/hit", "/docs/hit", "/VirtualBox VMs/hit", "/.Trash-1000/hit"})
        write(home + p);
    SearchQuery q = query("hit", "");
    q.scope.kind = SearchScope::Kind::Home;
    // Without this the dot folders would drop out as hidden, and the test could not tell that the
    // system folder rule skips them.
    q.include_hidden = true;
    std::vector<std::string> got;
    for (const auto& hit : go(q).files) got.push_back(hit.entry.path.substr(home.size()));
    EXPECT_EQ(got, (std::vector<std::string>{"/docs/hit", "/library2/hit"}));
    q.include_system = true;
    EXPECT_EQ(go(q).files.size(), 8u);
    // A pane search inside Library does search it.
    EXPECT_EQ(go(query("hit", home + "/Library")).files.size(), 1u);
    using korvel::services::search_scope::is_system_dir;
    EXPECT_TRUE(is_system_dir("/proc/1", std::nullopt));
    EXPECT_TRUE(is_system_dir("/run", std::nullopt));
    // Beginning with the letters of /dev is not enough; the folder name has to match as a whole.
    EXPECT_FALSE(is_system_dir("/devel/x", std::nullopt));
    // The home folder itself must not count as a system folder, or a home search would have
    // nothing to walk.
    EXPECT_FALSE(is_system_dir(home, home));
}

TEST(SearchRun, CancelStopsTheWalk) {
    TempDir t;
    std::string d = t.path().string();
    for (int i = 0; i < 200; ++i) write(d + "/f" + std::to_string(i));
    // Cancelled before it starts: empty and truncated.
    std::atomic<bool> cancelled{true};
    auto r = run(query("f", d), cancelled, nullptr, nullptr);
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(r.truncated);
    // Cancelled after a few hits: those hits, truncated.
    struct Stopper : RunObserver {
        // A reference to the very flag that the run reads, so the observer can cancel the walk
        // from inside a callback.
        std::atomic<bool>& flag;
        int seen = 0;
        explicit Stopper(std::atomic<bool>& f) : flag(f) {}
        void on_hit(const SearchHit&) override {
            // The flag is set during the third callback. That hit is kept and no fourth follows,
            // so the run has to look at the flag between hits.
            if (++seen == 3) flag = true;
        }
    };
    std::atomic<bool> flag{false};
    Stopper s(flag);
    r = run(query("f", d), flag, nullptr, nullptr, &s);
    EXPECT_EQ(r.files.size(), 3u);
    EXPECT_TRUE(r.truncated);
}

TEST(SearchCancelState, RegisterReplacesAndFinishKeepsOthers) {
    korvel::SearchCancelState st;
    auto first = st.register_run(7);
    // The same generation again: the newer flag takes the place of the older one, and a cancel
    // then reaches only the newer run.
    auto second = st.register_run(7);
    st.cancel(7);
    EXPECT_FALSE(first->load());
    EXPECT_TRUE(second->load());
    // The flag passed in tells the runs apart. An older run that ends late must not remove the
    // entry of the run that replaced it.
    st.finish(7, first);
    EXPECT_EQ(st.flags.count(7), 1u);
    st.finish(7, second);
    EXPECT_EQ(st.flags.count(7), 0u);
    // A cancel that comes before its run: the run starts cancelled; other runs do not.
    st.cancel(99);
    EXPECT_TRUE(st.flags.empty());
    EXPECT_FALSE(st.register_run(98)->load());
    EXPECT_TRUE(st.register_run(99)->load());
    EXPECT_FALSE(st.register_run(99)->load());  // taken once
    // Only the last few early cancels are kept.
    for (uint64_t g = 1000; g < 1000 + korvel::SearchCancelState::kEarlyKept + 10; ++g) st.cancel(g);
    EXPECT_EQ(st.early.size(), korvel::SearchCancelState::kEarlyKept);
    EXPECT_FALSE(st.register_run(1000)->load());
    EXPECT_TRUE(st.register_run(1000 + korvel::SearchCancelState::kEarlyKept + 9)->load());
}

TEST(SearchCommands, ThroughTheCommandTable) {
    TempDir home{"korvel-home"};
    TempDir t;
    write((t / "Report.pdf").string());
    korvel::testing::FakeApp app;
    // The test keeps its own pointer to the shared state so that it can look at the flags after
    // the command returns.
    auto cancels = std::make_shared<korvel::SearchCancelState>();
    app.states().manage(cancels);
    json q = {{"text", "report"},
              {"target", "filename"},
              {"mode", "simple"},
              {"caseSensitive", false},
              {"scope", {{"kind", "path"}, {"path", t.path().string()}, {"recursive", true}}},
              {"includeHidden", false},
              {"includeSystem", false},
              {"respectGitignore", true},
              {"maxResults", 1000}};
    const auto& table = korvel::lib::command_table();
    // Before the profile store is registered: the missing-state text.
    auto early = korvel::testing::invoke(table, app, "search_files_cmd", {{"query", q}, {"generation", 1}});
    EXPECT_FALSE(early.ok());
    // The store lives in a folder of its own, so its files cannot turn up in the search of t.
    auto store = korvel::folder_store::FolderStoreState::open_or_create(home.path());
    app.states().manage(store);
    auto a = korvel::testing::invoke(table, app, "search_files_cmd", {{"query", q}, {"generation", 1}});
    ASSERT_TRUE(a.ok()) << a.text;
    auto j = json::parse(a.text);
    EXPECT_EQ(j["files"].size(), 1u);
    EXPECT_EQ(j.begin().key(), "files");
    EXPECT_TRUE(cancels->flags.empty());  // finished: its entry is gone
    // A failed run answers its error text.
    q["scope"]["path"] = (t / "nope").string();
    auto f = korvel::testing::invoke(table, app, "search_files_cmd", {{"query", q}, {"generation", 2}});
    EXPECT_EQ(f.text, "Directory does not exist");
    // No run 5 exists yet. The command still succeeds and the cancel is held until that generation
    // registers.
    auto c = korvel::testing::invoke(table, app, "search_cancel_cmd", {{"generation", 5}});
    EXPECT_TRUE(c.ok());
    // The run of a cancel that came first answers at once, truncated.
    q["scope"]["path"] = t.path().string();
    auto cancelled = korvel::testing::invoke(table, app, "search_files_cmd", {{"query", q}, {"generation", 5}});
    ASSERT_TRUE(cancelled.ok()) << cancelled.text;
    EXPECT_EQ(json::parse(cancelled.text)["truncated"], true);
    auto missing = korvel::testing::invoke(table, app, "search_cancel_cmd", json::object());
    EXPECT_NE(missing.text.find("generation"), std::string::npos);
}
