// One-shot listings: shallow, plugin, recursive media listing, directory index, typed paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "directory_runtime/helpers.hpp"
#include "lib/command_table.hpp"
#include "services/filesystem/listing.hpp"
#include "services/folder_scan/registry.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using namespace korvel::testing;
using namespace korvel::services::filesystem;

namespace {
// Turns a thrown std::exception into its text, so one EXPECT_EQ checks both that a call failed and
// how. A call that succeeds gives "(no error)", which then shows up in the mismatch. Exceptions of
// other types pass through.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}
std::vector<std::string> names(const std::vector<FileEntry>& l) {
    std::vector<std::string> out;
    for (auto& e : l) out.push_back(e.name);
    return out;
}
// Cuts the root and one slash off the front: with root "/tmp/t" (6 characters), "/tmp/t/sub/b.mp3"
// becomes substr(7), "sub/b.mp3". Paths must lie under the root, because nothing here checks the
// prefix.
std::vector<std::string> rel_paths(const Tree& t, const std::vector<FileEntry>& l) {
    std::vector<std::string> out;
    for (auto& e : l) out.push_back(e.path.substr(t.str().size() + 1));
    return out;
}
}  // namespace

TEST(Listing, ShallowListsEverythingInSystemOrderAndFailsWithItsTexts) {
    Tree t;
    for (auto n : {".DS_Store", "b", "a"}) write_file(t / n);
    fs::create_directory(t / ".git");
    auto l = read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    auto got = names(l);
    // The listing comes in the file system's order, which a test cannot predict, so it is sorted
    // before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{".DS_Store", ".git", "a", "b"}));

    EXPECT_EQ(error_of([&] { read_directory_shallow_with_roots(t.str("a"), std::nullopt, nullptr); }),
              "Path is not a directory");
    EXPECT_EQ(error_of([&] { read_directory_shallow_with_roots(t.str("nope"), std::nullopt, nullptr); }),
              "Directory does not exist");

    fs::create_directory(t / "locked");
    // The child below may run as another user; it must be able to pass through the temporary root,
    // so that "locked" alone causes the failure.
    fs::permissions(t.root, fs::perms::all);
    fs::permissions(t / "locked", fs::perms::none);
    // Root ignores permission bits, hence the child process. Its gtest failures would not reach
    // this process, so the result travels as the exit status: 0 for the expected text, 1 for
    // another, 99 if root could not be given up, 98 if the child did not exit normally.
    int status = run_unprivileged([&] {
        auto text = error_of([&] { read_directory_shallow_with_roots(t.str("locked"), std::nullopt, nullptr); });
        return text == "Failed to read directory: Permission denied (os error 13)" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(Listing, LargeFolderKeepsOrderAcrossThreads) {
    Tree t;
    // The size follows from the number in the name, so an entry that received another file's facts
    // can be noticed: "f10" holds 10 % 7 = 3 bytes.
    for (int i = 0; i < 5000; ++i) write_file(t / ("f" + std::to_string(i)), std::string(i % 7, 'x'));
    auto l = read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    ASSERT_EQ(l.size(), 5000u);
    // The order is the directory's own, and every entry has its own facts.
    std::vector<std::string> sys;
    // Nothing changes the folder between the two walks, so a plain iterator gives the order to
    // expect.
    for (auto& d : fs::directory_iterator(t.root)) sys.push_back(d.path().filename().string());
    EXPECT_EQ(names(l), sys);
    for (auto& e : l) EXPECT_EQ(e.size, std::stoul(e.name.substr(1)) % 7) << e.name;
}

TEST(Listing, PluginListingReportsWhatItSkips) {
    Tree t;
    write_file(t / "ok");
    auto r = read_plugin_directory(t.str(), std::nullopt);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_TRUE(r.failures.empty());
    // The conversion to JSON is checked too, since it fixes the key names a reader of the answer
    // sees.
    json j = r;
    EXPECT_TRUE(j.contains("entries") && j.contains("failures"));
}

TEST(Listing, RecursiveMediaListingFollowsLinksOnlyInsideTheRoot) {
    Tree t;
    write_file(t / "a.jpg");
    write_file(t / "notes.txt");
    fs::create_directory(t / "sub");
    write_file(t / "sub/b.mp3");
    write_file(t / "sub/c.pdf");
    fs::create_symlink(t.root, t / "sub/self");          // a cycle
    fs::create_symlink("/", t / "sub/system");           // would walk the whole system
    fs::create_symlink(t.root.parent_path(), t / "up");  // an ancestor outside the root
    fs::create_directory(t / "media");
    write_file(t / "media/c.MOV");
    // With these two links c.MOV can be reached as media/c.MOV, link1/c.MOV and link2/c.MOV, yet
    // it may be listed once only.
    fs::create_symlink(t / "media", t / "link1");
    fs::create_symlink(t / "media", t / "link2");
    auto l = read_directory_recursive(t.str());
    auto got = rel_paths(t, l);
    // Sorting makes the positions below certain: "link1", "link2" and "media" all fall between
    // "a.jpg" and "sub/b.mp3", so whichever way won is at index 1. The .txt and .pdf files are
    // left out, and the upper-case .MOV counts as media.
    std::sort(got.begin(), got.end());
    // media/c.MOV is listed once, by whichever way was met first.
    ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], "a.jpg");
    EXPECT_TRUE(got[1].ends_with("c.MOV"));
    EXPECT_EQ(got[2], "sub/b.mp3");
}

TEST(Listing, RecursiveListingIsDepthFirstAndCancellable) {
    Tree t;
    fs::create_directories(t / "d/e");
    write_file(t / "d/e/x.png");
    write_file(t / "d/y.png");
    auto l = read_directory_recursive(t.str("d"));
    auto got = names(l);
    // Whether d/e or d/y.png is met first is up to the file system, so both orders pass.
    EXPECT_TRUE(got == (std::vector<std::string>{"x.png", "y.png"}) ||
                got == (std::vector<std::string>{"y.png", "x.png"}));

    // The flag is set before the call, so the walk has to notice it without help from another
    // thread. It is passed by pointer and must outlive the call.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(error_of([&] { read_directory_recursive(t.str(), &cancel); }), "cancelled");

    // Through the command: a cancel sent before the walk started still stops it.
    for (int i = 0; i < 200; ++i) fs::create_directory(t / ("many" + std::to_string(i)));
    // No scan is registered under this id yet; the cancel has to be remembered until the command
    // arrives with the same scanId.
    services::folder_scan::cancel("rec-1");
    FakeApp app;
    auto a =
        invoke(lib::command_table(), app, "read_directory_recursive_cmd", {{"path", t.str()}, {"scanId", "rec-1"}});
    EXPECT_EQ(a.text, "cancelled");
    // The cancelled command must also clear its id, or a later scan using it could be affected.
    EXPECT_FALSE(services::folder_scan::is_registered("rec-1"));
}

TEST(Listing, RecursiveListingFailsOnAnUnreadableSubfolder) {
    Tree t;
    fs::create_directories(t / "s/locked");
    write_file(t / "s/a.jpg");
    // The root and "s" are opened to all so that the child can reach and read them; only "locked"
    // refuses. The whole call must then fail, instead of answering with just a.jpg.
    fs::permissions(t.root, fs::perms::all);
    fs::permissions(t / "s", fs::perms::all);
    fs::permissions(t / "s/locked", fs::perms::none);
    int status = run_unprivileged([&] {
        auto text = error_of([&] { read_directory_recursive(t.str("s")); });
        return text == "Failed to read directory: Permission denied (os error 13)" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(Listing, DirectoryIndexWithStopPaths) {
    Tree t;
    fs::create_directories(t / "a/b/deep");
    fs::create_directories(t / "a/c/d");
    fs::create_symlink(t / "a/c", t / "a/link");
    // The stop path is given with a trailing slash and must still match "a/b". It removes that
    // folder as well as what lies below it, so "a/b/deep" is absent too.
    auto rows = list_directories_recursive(t.str("a"), {t.str("a/b") + "/"});
    std::vector<std::string> got;
    for (auto& r : rows) got.push_back(r.path.substr(t.str().size() + 1));
    std::sort(got.begin(), got.end());
    // The starting folder is not among its own rows, and the symlink "a/link" is neither listed
    // nor followed.
    EXPECT_EQ(got, (std::vector<std::string>{"a/c", "a/c/d"}));
    EXPECT_TRUE(list_directories_recursive(t.str("a"), {t.str("a")}).empty());
    fs::create_directory(t / "empty");
    EXPECT_TRUE(list_directories_recursive(t.str("empty"), {}).empty());
    // A missing folder gets this text here, where the shallow listing says "Directory does not
    // exist".
    EXPECT_EQ(error_of([&] { list_directories_recursive(t.str("nope"), {}); }), "Path is not a directory");
}

TEST(Listing, ResolveTypedPaths) {
    Tree t;
    fs::create_directories(t / "home/Documents");
    fs::create_symlink(t / "home/Documents", t / "docs-link");
    const char* old = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards `old` is
    // only tested for null.
    std::string saved = old ? old : "";
    ::setenv("HOME", t.str("home").c_str(), 1);
    // Blanks around the text are trimmed before "~" is replaced by HOME.
    EXPECT_EQ(resolve_explorer_directory("  ~ "), t.str("home"));
    // Enclosing quotes come off before "~" is looked at; otherwise the text would not begin with
    // it.
    EXPECT_EQ(resolve_explorer_directory("\"~/Documents\""), t.str("home/Documents"));
    // The answer is the link's target, not the path as typed.
    EXPECT_EQ(resolve_explorer_directory(t.str("docs-link")), t.str("home/Documents"));
    EXPECT_EQ(error_of([] { resolve_explorer_directory("~nosuchuser"); }), "Directory does not exist");
    // A lone quote is not a pair around an empty path, so it fails as a missing folder and not
    // with "Path is empty".
    EXPECT_EQ(error_of([] { resolve_explorer_directory("\""); }), "Directory does not exist");
    EXPECT_EQ(error_of([] { resolve_explorer_directory(" \t"); }), "Path is empty");
    write_file(t / "file");
    EXPECT_EQ(error_of([&] { resolve_explorer_directory(t.str("file")); }), "Path is not a directory");
    if (old) ::setenv("HOME", saved.c_str(), 1);
}

TEST(Listing, ReadDirectoryCommandAnswersJsonText) {
    Tree t;
    write_file(t / "one");
    FakeApp app;
    auto a = invoke(lib::command_table(), app, "read_directory", {{"path", t.str()}});
    ASSERT_TRUE(a.ok()) << a.text;
    auto j = json::parse(a.text);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["name"], "one");
    EXPECT_EQ(j[0]["exif_data"], nullptr);
    auto bad = invoke(lib::command_table(), app, "read_directory", {{"path", t.str("nope")}});
    EXPECT_EQ(bad.text, "Directory does not exist");
    // Asked for packed entries: the same listing, packed (its head's text, a zero byte, the tail);
    // failures are the same texts.
    const ipc::Headers packed_please{{"X-Korvel-Entry-Packed", "1"}};
    auto packed = invoke(lib::command_table(), app, "read_directory", {{"path", t.str()}}, "main", packed_please);
    ASSERT_TRUE(packed.ok()) << packed.text;
    EXPECT_EQ(packed.content_type, "application/x-korvel-entry-packed");
    // JSON text escapes control characters, so the first zero byte ends the head, whatever the
    // tail holds.
    const size_t zero = packed.text.find('\0');
    ASSERT_NE(zero, std::string::npos);
    json list = json::array();
    // The tail is a view into packed.text. The ASSERT above has to come first: npos + 1 wraps to
    // 0, and the whole text would be taken for the tail.
    expand_entry_packed(json::parse(packed.text.substr(0, zero)), std::string_view(packed.text).substr(zero + 1), list);
    EXPECT_EQ(list, j);
    bad = invoke(lib::command_table(), app, "read_directory", {{"path", t.str("nope")}}, "main", packed_please);
    EXPECT_EQ(bad.text, "Directory does not exist");
}

// A large folder examined by several threads gives the listing one thread gives: every entry, in the
// order the file system returns them.
TEST(Listing, ThreadsKeepTheListingAndItsOrder) {
    Tree t;
    // 7919 and 3000 share no factor, so the names n0 to n2999 are each made once but out of
    // numeric order: i = 1 makes n1919.
    for (int i = 0; i < 3000; ++i) write_file(t / ("n" + std::to_string((i * 7919) % 3000)), std::string(i % 5, 'x'));
    fs::create_directory(t / "dir");
    fs::create_symlink(t / "n1", t / "link");
    // No folder reaches this threshold, so the first listing is the single-threaded one the others
    // are compared with.
    set_parallel_listing_threshold(SIZE_MAX);
    auto one = read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    set_parallel_listing_threshold(4);
    auto many = read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    auto plugin = read_plugin_directory(t.str(), std::nullopt);
    // The setting outlasts the test. It is put back before the ASSERT, which returns from the test
    // when it fails.
    set_parallel_listing_threshold(kParallelListingThreshold);
    ASSERT_EQ(one.size(), 3002u);
    EXPECT_EQ(many, one);
    EXPECT_EQ(plugin.entries, one);
    EXPECT_TRUE(plugin.failures.empty());
}

// Names long enough to take several directory reads: the threads start on the first batches while the
// rest are still being read (or only once enough names are in), and the listing is still the one a
// single thread gives, odd bytes and links included.
TEST(Listing, ThreadsStartingWhileNamesAreReadKeepTheListing) {
    Tree t;
    // Names come to 181 to 184 bytes, within the usual limit of 255, and add up to more than 500
    // KB for the folder.
    const std::string pad(180, 'p');
    for (int i = 0; i < 3000; ++i) write_file(t / (pad + std::to_string((i * 7919) % 3000)), std::string(i % 3, 'x'));
    write_file(t / std::string("odd-\xff\xfe-bytes"));
    fs::create_symlink(t / "missing", t / "broken");
    // A symlink may be made before its target; "sub" exists by the time the folder is listed, so
    // only "broken" stays broken.
    fs::create_symlink(t / "sub", t / "to-dir");
    fs::create_directory(t / "sub");
    set_parallel_listing_threshold(SIZE_MAX);
    auto one = read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    ASSERT_EQ(one.size(), 3004u);
    // All three lie below the 3004 entries: one is passed at once, the others only after many
    // names are in.
    for (size_t threshold : {size_t(1), size_t(2000), size_t(2999)}) {
        set_parallel_listing_threshold(threshold);
        EXPECT_EQ(read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr), one) << threshold;
        auto plugin = read_plugin_directory(t.str(), std::nullopt);
        EXPECT_EQ(plugin.entries, one) << threshold;
        EXPECT_TRUE(plugin.failures.empty()) << threshold;
    }
    set_parallel_listing_threshold(kParallelListingThreshold);
}

// The change event's rows, expanded, say what the entries' objects say (odd names, links, a path that
// is not the folder's path plus the name, a text that needed replacing), in order.
TEST(Listing, EntryRowsExpandToTheEntries) {
    Tree t;
    write_file(t / "f1", "xy");
    write_file(t / "it's \"quoted\"\\", "abc");
    write_file(t / "line\nbreak \u00e9\x01", "x");
    write_file(t / std::string("bad-\xff-utf8"), "x");
    fs::create_directory(t / "sub.app");
    fs::create_directory(t / "sub");
    fs::create_symlink(t / "f1", t / "to-f1");
    fs::create_symlink(t / "nowhere", t / "broken");
    fs::create_symlink(t / "sub", t / "to-sub");
    auto entries = read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    // Four files, two folders and three links.
    ASSERT_EQ(entries.size(), 9u);
    FileEntry odd;
    odd.name = "elsewhere";
    odd.path = "/other/elsewhere";
    odd.is_file = odd.online_only = odd.is_workspace = odd.is_child_workspace = true;
    // From 2^53 on, a double cannot tell all neighbouring integers apart. Rows still carry the
    // number; the packed form refuses it.
    odd.size = 1ull << 53;
    // Placed in the middle, so the rows after it must return to the folder's own path. Entries 0
    // to 3 keep their indexes for the edits below.
    entries.insert(entries.begin() + 4, odd);
    entries[1].created = 1700000000000;
    entries[1].modified = 1600000000000;
    entries[2].created = std::nullopt;
    entries[3].modified = std::nullopt;
    const std::string objects = entries_json(entries);
    // Rows are written relative to this base, which has to end in a slash and comes first in the
    // array.
    const std::string base = t.str() + "/";
    std::string text = "[";
    append_json_string(text, base);
    for (const FileEntry& e : entries) {
        text += ',';
        append_entry_row(text, e, base);
    }
    text += ']';
    json list = json::array();
    expand_entry_rows(json::parse(text), list);
    // Parsed values are compared, so the two texts may differ in escaping or key order.
    EXPECT_EQ(list, json::parse(objects));
    EXPECT_LT(text.size() * 3, objects.size());
    json none = json::array();
    expand_entry_rows(json::parse("[\"/x/\"]"), none);
    EXPECT_TRUE(none.empty());
}

// Packed entries say what the entries' objects say (odd names, links, a path that is not the folder's
// path plus the name, times missing, far apart or near the limit); a listing whose numbers a double
// could not hold, or whose names hold a zero byte, has no packed form.
TEST(Listing, EntryPackedExpandsToTheEntries) {
    Tree t;
    write_file(t / "f1", "xy");
    write_file(t / "it's \"quoted\"\\", "abc");
    write_file(t / "line\nbreak \u00e9\x01", "x");
    write_file(t / std::string("\xef\xbb\xbf-bad-\xff-utf8"), "x");
    fs::create_directory(t / "sub");
    fs::create_symlink(t / "f1", t / "to-f1");
    fs::create_symlink(t / "nowhere", t / "broken");
    auto entries = read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    ASSERT_EQ(entries.size(), 7u);
    FileEntry odd;
    odd.name = "elsewhere";
    odd.path = "/other/elsewhere";
    odd.is_file = odd.online_only = odd.is_workspace = odd.is_child_workspace = true;
    // The largest size and, on the next line, the largest time that can be packed. The modified
    // time of 0 is a real time and must not come back as missing.
    odd.size = (1ull << 53) - 1;
    odd.created = (1ull << 51) - 1;
    odd.modified = 0;
    entries.insert(entries.begin() + 3, odd);
    // The times now cover modified before created, each one missing alone, both missing, and a
    // fall from 1700000000000 to 5 with an entry lacking a created time between. Index 4 is the
    // listing's former entry 3, moved by the insert.
    entries[0].created = 1700000000000;
    entries[0].modified = 1600000000000;
    entries[1].created = std::nullopt;
    entries[1].modified = (1ull << 51) - 1;
    entries[2].created = 5;
    entries[2].modified = std::nullopt;
    entries[4].created = entries[4].modified = std::nullopt;
    // The folder's path may come with or without its trailing slash; both must expand alike.
    for (const std::string& dir : {t.str(), t.str() + "/"}) {
        std::string head, tail;
        ASSERT_TRUE(entry_packed(entries, dir, head, tail));
        json list = json::array();
        expand_entry_packed(json::parse(head), tail, list);
        EXPECT_EQ(list, json::parse(entries_json(entries)));
        EXPECT_LT((head.size() + tail.size()) * 4, entries_json(entries).size());
        // A tail cut short, or with a byte too many, does not match its head.
        json bad = json::array();
        EXPECT_THROW(expand_entry_packed(json::parse(head), std::string_view(tail).substr(0, tail.size() - 1), bad),
                     Error);
        EXPECT_THROW(expand_entry_packed(json::parse(head), tail + '\0', bad), Error);
    }
    {
        std::string head, tail;
        ASSERT_TRUE(entry_packed({}, "/x", head, tail));
        // An empty listing is still packable: the base gains its slash and the count is 0.
        EXPECT_EQ(head, R"(["/x/",0,0,[],[]])");
        EXPECT_TRUE(tail.empty());
        json none = json::array();
        expand_entry_packed(json::parse(head), tail, none);
        EXPECT_TRUE(none.empty());
    }
    // True only if packing is refused and both outputs keep their earlier text, so a caller can
    // fall back without clearing them. Each call changes a fresh copy.
    auto unpackable = [&](auto change) {
        auto copy = entries;
        change(copy[2]);
        std::string head = "h", tail = "t";
        return !entry_packed(copy, t.str(), head, tail) && head == "h" && tail == "t";
    };
    // This and the next two are one past the largest values accepted above.
    EXPECT_TRUE(unpackable([](FileEntry& e) { e.size = 1ull << 53; }));
    EXPECT_TRUE(unpackable([](FileEntry& e) { e.created = 1ull << 51; }));
    EXPECT_TRUE(unpackable([](FileEntry& e) { e.modified = 1ull << 51; }));
    // The length is given because a plain literal would end at the zero byte and leave the name
    // "a".
    EXPECT_TRUE(unpackable([](FileEntry& e) { e.name = std::string("a\0b", 3); }));
}

// A created time's step reaches back to the last known one, however many entries between them have
// none, across a long listing.
TEST(Listing, EntryPackedKeepsItsStepsAcrossLongListings) {
    std::vector<FileEntry> entries;
    for (size_t i = 0; i < 40000; ++i) {
        FileEntry e;
        e.name = "n" + std::to_string(i) + (i % 5000 == 7 ? std::string("\"\\\n\x01\xc3\xa9") : std::string());
        e.path = "/d/" + e.name;
        e.is_file = i % 3 != 0;
        e.is_dir = i % 3 == 0;
        e.is_symlink = i % 1001 == 0;
        if (e.is_symlink) e.symlink_target = "/t/" + e.name;
        if (i % 4099 == 5) e.path = "/elsewhere/" + e.name;
        e.size = i * 977;
        // The remainder makes times climb and drop back: entry 12 adds 95028, entry 13 only 2947.
        e.created = 1700000000000ull + (i * 7919) % 100000;
        // Taken from the created time before the loops below clear some of those, so many entries
        // end up with a modified time and no created one.
        e.modified = i % 11 ? std::optional<std::uint64_t>(*e.created + i % 13) : std::nullopt;
        entries.push_back(std::move(e));
    }
    // Long runs without a created time; none at the very start; steps back and forth.
    for (size_t i = 8000; i < 8192 * 2 + 40; ++i) entries[i].created = std::nullopt;
    for (size_t i = 0; i < 3; ++i) entries[i].created = std::nullopt;
    // One very early time forces a huge step down and another back up.
    entries[8192 * 3].created = 5;
    entries[8192 * 4 - 1].modified = std::nullopt;
    entries[8192 * 4 - 1].created = std::nullopt;
    // Besides the whole list: exactly 8192 entries, one more than that, and a list whose first
    // 8424 entries have no created time, so there is no earlier one to step from.
    for (const std::vector<FileEntry>& list : {entries, std::vector<FileEntry>(entries.begin(), entries.begin() + 8192),
                                               std::vector<FileEntry>(entries.begin(), entries.begin() + 8193),
                                               std::vector<FileEntry>(entries.begin() + 8000, entries.end())}) {
        std::string head, tail;
        ASSERT_TRUE(entry_packed(list, "/d", head, tail));
        auto parsed = json::parse(head);
        // The head's second element is the number of entries.
        ASSERT_EQ(parsed[1], list.size());
        json expanded = json::array();
        expand_entry_packed(parsed, tail, expanded);
        EXPECT_EQ(expanded, json::parse(entries_json(list)));
    }
}
