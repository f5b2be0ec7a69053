// Directory sessions, leases, the debounce and the change worker on real folders.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "directory_runtime/helpers.hpp"
#include "services/filesystem/listing.hpp"
#include "directory_runtime/state.hpp"
#include "lib/command_table.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using namespace korvel::testing;
using namespace korvel::directory_runtime;
using namespace std::chrono_literals;

namespace {

// A test's application and runtime. The runtime's workers hold the application by reference (as the
// real one's do) and its listing threads run the test's reader: both finish before the application and
// the test's locals go.
struct Live {
    explicit Live(RuntimeOptions o = {}) : rt(DirectoryRuntimeState::create(std::move(o))) {}
    ~Live() { rt->stop(); }
    FakeApp app;
    std::shared_ptr<DirectoryRuntimeState> rt;
};

std::vector<FakeApp::Event> changes(FakeApp& app) {
    std::vector<FakeApp::Event> out;
    for (auto& e : app.events())
        if (e.event == "directory-change") out.push_back(e);
    return out;
}

std::set<std::string> names_of(const json& entries) {
    std::set<std::string> out;
    for (auto& e : entries) out.insert(e["name"].get<std::string>());
    return out;
}

std::set<std::string> names_of(const std::vector<FileEntry>& entries) {
    std::set<std::string> out;
    for (auto& e : entries) out.insert(e.name);
    return out;
}

std::set<std::string> names_of(const Listing& entries) { return names_of(*entries); }

std::vector<std::string> kinds(const json& evidence) {
    std::vector<std::string> out;
    for (auto& e : evidence) out.push_back(e["kind"]);
    return out;
}

}  // namespace

TEST(Sessions, OpenAnswersOneSessionPerFolder) {
    Tree t;
    write_file(t / "a");
    fs::create_symlink(t.root, t / "../" / (t.root.filename().string() + "-link"));
    std::string link = t.root.string() + "-link";
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    auto r1 = rt->open_directory(t.str(), std::nullopt, false, app);
    EXPECT_EQ(r1.path, t.str());
    EXPECT_EQ(r1.revision, 1u);
    EXPECT_FALSE(r1.folderUnavailable);
    EXPECT_EQ(names_of(r1.entries), (std::set<std::string>{"a"}));
    for (auto p : {t.str() + "/", "  " + t.str() + "\t", link}) {
        auto r = rt->open_directory(p, std::nullopt, false, app);
        EXPECT_EQ(r.path, t.str());
        EXPECT_EQ(r.revision, 1u);
    }
    // The open command's form answers the session's recorded listing itself, not a copy of it.
    auto shared1 = rt->open_directory_shared(t.str(), std::nullopt, false, app);
    auto shared2 = rt->open_directory_shared(link, std::nullopt, false, app);
    ASSERT_TRUE(shared1.entries);
    EXPECT_EQ(shared1.entries.get(), shared2.entries.get());
    EXPECT_EQ(names_of(*shared1.entries), (std::set<std::string>{"a"}));
    EXPECT_EQ(directory_runtime::open_result_json(shared1), directory_runtime::open_result_json(r1));
    // A listing whose numbers a double could not hold has no packed form: the answer is the objects' text.
    auto wide_entries = *shared1.entries;
    wide_entries[0].size = 1ull << 53;
    directory_runtime::SharedOpenResult wide{shared1.path, directory_runtime::make_listing(wide_entries),
                                             shared1.revision, false};
    bool packed = true;
    EXPECT_EQ(directory_runtime::open_result_packed(wide, packed), directory_runtime::open_result_json(wide));
    EXPECT_FALSE(packed);
    EXPECT_EQ(json::parse(directory_runtime::open_result_json(wide))["entries"][0]["size"], 1ull << 53);
    auto s = rt->session_snapshot(t.str());
    EXPECT_EQ(s->lease_count(), 1u);  // repeated opens take no further lease
    EXPECT_TRUE(rt->is_watched(t.str()));
    rt->release_directory(t.str());
    EXPECT_FALSE(rt->session_snapshot(t.str()));
    EXPECT_FALSE(rt->is_watched(t.str()));
    rt->release_directory("/no/session/here");  // succeeds, changes nothing
    fs::remove(link);
}

TEST(Sessions, MissingFolderIsUnavailableUntilForced) {
    Tree t;
    std::atomic<int> reads{0};
    RuntimeOptions o;
    o.reader = [&](const std::string& k, const std::optional<std::string>& a, const std::set<std::string>& r) {
        ++reads;
        return services::filesystem::read_directory_shallow_with_roots(k, a, &r);
    };
    Live live(o);
    auto& app = live.app;
    auto& rt = live.rt;
    auto r = rt->open_directory(t.str("later"), std::nullopt, false, app);
    EXPECT_TRUE(r.folderUnavailable);
    EXPECT_EQ(r.revision, 1u);
    EXPECT_FALSE(rt->is_watched(t.str("later")));
    rt->open_directory(t.str("later"), std::nullopt, false, app);
    EXPECT_EQ(reads, 1);
    fs::create_directory(t / "later");
    r = rt->open_directory(t.str("later"), std::nullopt, true, app);
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(r.folderUnavailable);
}

TEST(Sessions, ConcurrentOpensShareOneReadAndSlowReadsAnswerUnavailable) {
    Tree t;
    write_file(t / "a");
    std::atomic<int> reads{0};
    std::atomic<int> delay_ms{200};
    RuntimeOptions o;
    o.read_limit = 400ms;
    o.reader = [&](const std::string& k, const std::optional<std::string>& a, const std::set<std::string>& r) {
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
        return services::filesystem::read_directory_shallow_with_roots(k, a, &r);
    };
    Live live(o);
    auto& app = live.app;
    auto& rt = live.rt;
    auto f1 = std::async(std::launch::async, [&] { return rt->open_directory(t.str(), std::nullopt, false, app); });
    std::this_thread::sleep_for(20ms);
    auto f2 = std::async(std::launch::async, [&] { return rt->open_directory(t.str(), std::nullopt, true, app); });
    auto a = f1.get(), b = f2.get();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(names_of(a.entries), names_of(b.entries));
    EXPECT_EQ(a.revision, b.revision);

    delay_ms = 800;
    auto slow = rt->open_directory(t.str("..") + "/" + t.root.filename().string(), std::nullopt, true, app);
    EXPECT_TRUE(slow.folderUnavailable);
    EXPECT_TRUE(slow.entries.empty());
}

TEST(Sessions, TenCreatesMakeOneChange) {
    Tree t;
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    rt->open_directory(t.str(), std::nullopt, false, app);
    for (int i = 0; i < 10; ++i) {
        write_file(t / ("f" + std::to_string(i)), "");
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(wait_until([&] { return !changes(app).empty(); }));
    std::this_thread::sleep_for(200ms);
    auto ch = changes(app);
    ASSERT_EQ(ch.size(), 1u) << [&] {
        std::string s;
        for (auto& c : ch) s += c.payload["evidence"].dump() + "\n";
        return s;
    }();
    auto& p = ch[0].payload;
    EXPECT_EQ(p["path"], t.str());
    EXPECT_EQ(p["revision"]["filesystemGeneration"], 2);
    EXPECT_EQ(names_of(p["entries"]).size(), 10u);
    int creates = 0;
    for (auto& k : kinds(p["evidence"])) creates += k == "create";
    EXPECT_EQ(creates, 10);
    // Every "directory-change" is followed by an "fs-change" for the same path.
    auto all = app.events();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].event == "directory-change") {
            ASSERT_LT(i + 1, all.size());
            EXPECT_EQ(all[i + 1].event, "fs-change");
            EXPECT_EQ(all[i + 1].payload, (json{{"path", t.str()}}));
        }
}

TEST(Sessions, RenamesRemovalsAndChangesArePatched) {
    Tree t;
    write_file(t / "a");
    write_file(t / "b");
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    rt->open_directory(t.str(), std::nullopt, false, app);
    fs::rename(t / "a", t / "c");
    ASSERT_TRUE(wait_until([&] { return changes(app).size() == 1; }));
    auto p = changes(app)[0].payload;
    EXPECT_EQ(kinds(p["evidence"]), (std::vector<std::string>{"rename"}));
    EXPECT_EQ(names_of(p["entries"]), (std::set<std::string>{"b", "c"}));
    fs::remove(t / "b");
    ASSERT_TRUE(wait_until([&] { return changes(app).size() == 2; }));
    EXPECT_EQ(names_of(changes(app)[1].payload["entries"]), (std::set<std::string>{"c"}));
    write_file(t / "c", "longer text");
    ASSERT_TRUE(wait_until([&] { return changes(app).size() == 3; }));
    EXPECT_EQ(changes(app)[2].payload["entries"][0]["size"], 11);
    // A change of the folder's own attributes changes no entry but still raises the revision.
    fs::permissions(t.root, fs::perms::owner_all | fs::perms::group_read);
    ASSERT_TRUE(wait_until([&] { return changes(app).size() == 4; }));
    EXPECT_EQ(changes(app)[3].payload["revision"]["filesystemGeneration"], 5);
    // Created and removed before the worker ran: the patch cannot stat it, the folder is read again.
    write_file(t / "brief");
    fs::remove(t / "brief");
    ASSERT_TRUE(wait_until([&] { return changes(app).size() == 5; }));
    auto last = changes(app)[4].payload;
    EXPECT_EQ(kinds(last["evidence"]).back(), "overflow");
    EXPECT_EQ(names_of(last["entries"]), (std::set<std::string>{"c"}));
}

TEST(Sessions, TheFolderItselfGoneMakesTheSessionUnavailable) {
    for (bool rename : {false, true}) {
        Tree t;
        fs::create_directory(t / "w");
        Live live;
        auto& app = live.app;
        auto& rt = live.rt;
        rt->open_directory(t.str("w"), std::nullopt, false, app);
        if (rename)
            fs::rename(t / "w", t / "w2");
        else
            fs::remove(t / "w");
        ASSERT_TRUE(wait_until([&] { return !changes(app).empty(); })) << rename;
        auto p = changes(app).back().payload;
        EXPECT_TRUE(p["folderUnavailable"].get<bool>());
        EXPECT_TRUE(p["entries"].empty());
        EXPECT_EQ(kinds(p["evidence"]), (std::vector<std::string>{"root-gone"}));
        EXPECT_TRUE(rt->session_snapshot(t.str("w"))->folder_unavailable);
        // The folder comes back: a forced open reads it and watches it again.
        fs::create_directory(t / "w");
        auto r = rt->open_directory(t.str("w"), std::nullopt, true, app);
        EXPECT_FALSE(r.folderUnavailable);
        EXPECT_TRUE(rt->is_watched(t.str("w")));
        write_file(t / "w/again");
        ASSERT_TRUE(wait_until([&] { return names_of(changes(app).back().payload["entries"]).count("again") > 0; }));
    }
}

TEST(Sessions, ReportsWithoutALeaseAndAfterTheLastReleaseAreDropped) {
    Tree t;
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    rt->queue_evidence(
        t.str(), {platform::fs_events::NotifyEvent{platform::fs_events::EventKind::Create, {}, {}, {t.str("x")}}, {}},
        app);
    EXPECT_FALSE(rt->session_snapshot(t.str()));
    rt->open_directory(t.str(), std::nullopt, false, app);
    write_file(t / "x");
    std::this_thread::sleep_for(20ms);  // the worker waits for quiet
    rt->release_directory(t.str());
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(changes(app).empty());
}

// Fault: one caller's release must not end another caller's watch.
TEST(Sessions, OpenDemandAndWatchLeasesAreCountedApart) {
    Tree t;
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    rt->open_directory(t.str(), std::nullopt, false, app);
    rt->retain_watch(t.str(), app);
    rt->release_directory(t.str());
    EXPECT_TRUE(rt->is_watched(t.str()));
    write_file(t / "seen");
    ASSERT_TRUE(wait_until([&] { return !changes(app).empty(); }));

    // Twice watched, once unwatched: still watched; the second unwatch ends it.
    rt->retain_watch(t.str(), app);
    rt->release_watch(t.str());
    EXPECT_TRUE(rt->is_watched(t.str()));
    rt->release_watch(t.str());
    EXPECT_FALSE(rt->is_watched(t.str()));
    EXPECT_FALSE(rt->session_snapshot(t.str()));
    rt->release_watch(t.str("never"));  // unwatching what was never watched succeeds

    // The explorer's release leaves a plugin's watch, and the plugin's unwatch leaves the explorer's.
    rt->retain_watch(t.str(), app);
    rt->open_directory(t.str(), std::nullopt, false, app);
    rt->release_watch(t.str());
    EXPECT_TRUE(rt->is_watched(t.str()));
}

// A reader that holds the first read of a folder until it is let go.
struct HeldRead {
    std::promise<void> reading, resume;
    std::shared_future<void> go_on = resume.get_future().share();
    std::atomic<bool> told{false};
    RuntimeOptions options() {
        RuntimeOptions o;
        o.reader = [this](const std::string& k, const std::optional<std::string>& a, const std::set<std::string>& r) {
            if (!told.exchange(true)) {
                reading.set_value();
                go_on.wait();
            }
            return services::filesystem::read_directory_shallow_with_roots(k, a, &r);
        };
        return o;
    }
};

// Fault: the page left a big folder before its answer came, and the open took the demand and the watch
// again when its read ended: the folder kept sending its changes to every window. A release names its
// demand and ends it whether it runs before the open begins or while it reads.
TEST(Sessions, AReleaseEndsItsOwnOpenInEitherOrder) {
    for (bool while_reading : {false, true}) {
        SCOPED_TRACE(while_reading ? "released while the open reads" : "released before the open begins");
        Tree t;
        write_file(t / "a");
        HeldRead held;
        Live live(held.options());
        auto& app = live.app;
        auto& rt = live.rt;
        if (!while_reading) rt->release_directory(t.str(), "d1");
        auto opening =
            std::async(std::launch::async, [&] { return rt->open_directory(t.str(), std::nullopt, false, app, "d1"); });
        held.reading.get_future().wait();
        // Another open of the same demand joins the read (the page's re-open of a folder it shows).
        auto joining =
            std::async(std::launch::async, [&] { return rt->open_directory(t.str(), std::nullopt, false, app, "d1"); });
        ASSERT_TRUE(wait_until([&] {
            auto s = rt->session_snapshot(t.str());
            return s && s->opens == 2;
        }));
        if (while_reading) rt->release_directory(t.str(), "d1");
        held.resume.set_value();
        auto first = opening.get();
        auto joined = joining.get();
        // Both answer the folder's listing, and no session, watch or change is left behind.
        EXPECT_EQ(names_of(first.entries), std::set<std::string>{"a"});
        EXPECT_EQ(names_of(joined.entries), std::set<std::string>{"a"});
        EXPECT_FALSE(first.folderUnavailable);
        EXPECT_FALSE(rt->session_snapshot(t.str()));
        EXPECT_FALSE(rt->is_watched(t.str()));
        write_file(t / "after");
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(changes(app).empty());

        // A later open of the same released demand takes nothing either; a new demand is watched.
        rt->open_directory(t.str(), std::nullopt, false, app, "d1");
        EXPECT_FALSE(rt->is_watched(t.str()));
        auto again = rt->open_directory(t.str(), std::nullopt, false, app, "d2");
        EXPECT_EQ(names_of(again.entries), (std::set<std::string>{"a", "after"}));
        EXPECT_TRUE(rt->is_watched(t.str()));
        write_file(t / "seen");
        EXPECT_TRUE(wait_until([&] { return !changes(app).empty(); }));
    }
}

// Fault: leaving a folder and coming straight back sends a release and then an open; both run on the
// task pool, and the release that runs last ended the demand of the folder on screen, which then went
// unwatched. A release ends only the demand it names.
TEST(Sessions, ALateReleaseLeavesTheNewerOpensDemand) {
    for (bool while_reading : {false, true}) {
        SCOPED_TRACE(while_reading ? "the first open still reads" : "the first open has answered");
        Tree t;
        write_file(t / "a");
        HeldRead held;
        if (!while_reading) held.told = true;  // no read is held
        Live live(held.options());
        auto& app = live.app;
        auto& rt = live.rt;
        if (while_reading) {
            // d1 reads; the page leaves (d1 released) and comes back (d2 joins the read).
            auto opening = std::async(std::launch::async,
                                      [&] { return rt->open_directory(t.str(), std::nullopt, false, app, "d1"); });
            held.reading.get_future().wait();
            rt->release_directory(t.str(), "d1");
            auto back = std::async(std::launch::async,
                                   [&] { return rt->open_directory(t.str(), std::nullopt, false, app, "d2"); });
            ASSERT_TRUE(wait_until([&] {
                auto s = rt->session_snapshot(t.str());
                return s && s->opens == 2;
            }));
            held.resume.set_value();
            EXPECT_EQ(names_of(opening.get().entries), std::set<std::string>{"a"});
            EXPECT_EQ(names_of(back.get().entries), std::set<std::string>{"a"});
        } else {
            // d1 answered; the come-back's open d2 runs before d1's release.
            rt->open_directory(t.str(), std::nullopt, false, app, "d1");
            rt->open_directory(t.str(), std::nullopt, false, app, "d2");
            rt->release_directory(t.str(), "d1");
        }
        ASSERT_TRUE(rt->is_watched(t.str()));
        const size_t before = changes(app).size();
        write_file(t / "seen");
        ASSERT_TRUE(wait_until([&] { return changes(app).size() > before; }));
        EXPECT_EQ(rt->session_snapshot(t.str())->open_demand, "d2");
        // d2's own release ends it.
        rt->release_directory(t.str(), "d2");
        EXPECT_FALSE(rt->is_watched(t.str()));
        EXPECT_FALSE(rt->session_snapshot(t.str()));
    }
}

// Fault: a session made by a watch request alone must be read whole before it is served.
TEST(Sessions, AWatchOnlySessionIsReadWholeBeforeItIsServed) {
    Tree t;
    write_file(t / "old1");
    write_file(t / "old2");
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    rt->retain_watch(t.str(), app);
    write_file(t / "new");
    ASSERT_TRUE(wait_until([&] { return !changes(app).empty(); }));
    EXPECT_EQ(names_of(changes(app)[0].payload["entries"]), (std::set<std::string>{"old1", "old2", "new"}));
    auto r = rt->open_directory(t.str(), std::nullopt, false, app);
    EXPECT_EQ(names_of(r.entries), (std::set<std::string>{"old1", "old2", "new"}));
}

// Fault: a lease counted before its watcher failed is taken back.
TEST(Sessions, AFailedWatchTakesNoLease) {
    Tree t;
    write_file(t / "file");
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    try {
        rt->retain_watch(t.str("file"), app);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to watch path '" + t.str("file") + "': Not a directory (os error 20)");
    }
    EXPECT_FALSE(rt->session_snapshot(t.str("file")));
    // An existing session keeps its count.
    rt->open_directory(t.str(), std::nullopt, false, app);
    fs::create_directory(t / "d");
    rt->retain_watch(t.str("d"), app);
    EXPECT_EQ(rt->session_snapshot(t.str("d"))->watch_leases, 1u);
    // And the lock is not poisoned by an expected failure.
    EXPECT_NO_THROW(rt->release_watch(t.str("d")));
}

// Fault: a move from A to B must not put B's entry into A's listing.
TEST(Sessions, AMoveBetweenTwoOpenFolders) {
    Tree t;
    fs::create_directory(t / "A");
    fs::create_directory(t / "B");
    write_file(t / "A/doc");
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    rt->open_directory(t.str("A"), std::nullopt, false, app);
    rt->open_directory(t.str("B"), std::nullopt, false, app);
    fs::rename(t / "A/doc", t / "B/doc");
    ASSERT_TRUE(wait_until([&] { return changes(app).size() >= 2; }));
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(names_of(rt->session_snapshot(t.str("A"))->entries).empty());
    EXPECT_EQ(names_of(rt->session_snapshot(t.str("B"))->entries), (std::set<std::string>{"doc"}));
    // The same move reported as one rename pair to A's session (another watcher might).
    rt->queue_evidence(t.str("A"),
                       {platform::fs_events::NotifyEvent{platform::fs_events::EventKind::Modify,
                                                         platform::fs_events::ModifyKind::Name,
                                                         platform::fs_events::RenameMode::Both,
                                                         {t.str("A/doc"), t.str("B/doc")}},
                        {}},
                       app);
    ASSERT_TRUE(wait_until([&] { return changes(app).size() >= 3; }));
    EXPECT_TRUE(names_of(rt->session_snapshot(t.str("A"))->entries).empty());
}

// Fault: a folder written without pause must still refresh; pending evidence stays bounded.
TEST(Sessions, TheDebounceHasACapAndPendingEvidenceABound) {
    Tree t;
    RuntimeOptions o;
    o.max_delay = 300ms;
    o.max_pending = 50;
    Live live(o);
    auto& app = live.app;
    auto& rt = live.rt;
    rt->open_directory(t.str(), std::nullopt, false, app);
    auto start = std::chrono::steady_clock::now();
    {
        std::ofstream out(t / "download");
        while (std::chrono::steady_clock::now() - start < 1200ms && changes(app).empty()) {
            out << std::string(100, 'x') << std::flush;
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_FALSE(changes(app).empty()) << "no refresh while the file was being written";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
    // Repeated writes to one file are one piece of evidence.
    auto first = changes(app)[0].payload;
    EXPECT_LE(first["evidence"].size(), 3u);

    // More distinct evidence than the bound: one "overflow", and the folder is read again.
    auto before = changes(app).size();
    for (int i = 0; i < 200; ++i) write_file(t / ("n" + std::to_string(i)), "");
    ASSERT_TRUE(wait_until([&] {
        auto c = changes(app);
        return c.size() > before && names_of(c.back().payload["entries"]).size() == 201;
    }));
    bool saw_overflow_only = false;
    for (size_t i = before; i < changes(app).size(); ++i)
        if (kinds(changes(app)[i].payload["evidence"]) == std::vector<std::string>{"overflow"})
            saw_overflow_only = true;
    EXPECT_TRUE(saw_overflow_only);
}

// Fault: a slow re-read that began before a change must not overwrite the patch of that change.
TEST(Sessions, ASlowReReadNeverLandsOverALaterChange) {
    Tree t;
    write_file(t / "a");
    std::atomic<int> reads{0};
    RuntimeOptions o;
    o.reader = [&](const std::string& k, const std::optional<std::string>& a, const std::set<std::string>& r) {
        auto list = services::filesystem::read_directory_shallow_with_roots(k, a, &r);
        if (++reads == 2) std::this_thread::sleep_for(600ms);  // the worker's re-read is slow
        return list;
    };
    Live live(o);
    auto& app = live.app;
    auto& rt = live.rt;
    rt->open_directory(t.str(), std::nullopt, false, app);
    rt->queue_evidence(t.str(), {std::nullopt, "lost events"}, app);  // forces a re-read
    ASSERT_TRUE(wait_until([&] { return reads == 2; }));
    write_file(t / "late");  // while the re-read is under way
    ASSERT_TRUE(wait_until([&] {
        auto c = changes(app);
        return !c.empty() && names_of(c.back().payload["entries"]).count("late");
    }));
    std::this_thread::sleep_for(800ms);
    auto c = changes(app);
    EXPECT_TRUE(names_of(c.back().payload["entries"]).count("late"));
    EXPECT_TRUE(names_of(rt->session_snapshot(t.str())->entries).count("late"));
    for (size_t i = 1; i < c.size(); ++i)
        EXPECT_GT(c[i].payload["revision"]["filesystemGeneration"],
                  c[i - 1].payload["revision"]["filesystemGeneration"]);
}

TEST(Sessions, QueueOverflowMakesEverySessionReadAgain) {
    Tree t;
    fs::create_directory(t / "a");
    fs::create_directory(t / "b");
    Live live;
    auto& app = live.app;
    // The changes are read for their path and evidence only: expanding 16,401 entries into JSON for
    // every change would make the test's own bookkeeping the slow part.
    app.keep_event_lists = false;
    auto& rt = live.rt;
    rt->open_directory(t.str("a"), std::nullopt, false, app);
    rt->open_directory(t.str("b"), std::nullopt, false, app);
    ASSERT_TRUE(rt->watcher()->pause_reading_for_tests(true)) << "the reader never paused";
    for (int i = 0; i <= 16400; ++i) ::close(::creat((t.str("a") + "/f" + std::to_string(i)).c_str(), 0644));
    write_file(t / "b/x");
    rt->watcher()->pause_reading_for_tests(false);
    auto size_of = [&](const std::string& key) {
        auto s = rt->session_snapshot(key);
        return s ? s->entries->size() : 0;
    };
    ASSERT_TRUE(wait_until([&] { return size_of(t.str("a")) == 16401 && size_of(t.str("b")) == 1; }, 30s, 200ms));
    // Read in place: copying every 16,401-entry listing at each poll held the senders up.
    auto overflowed = [&] {
        std::set<std::string> out;
        app.visit_events([&](const FakeApp::Event& c) {
            if (c.event != "directory-change") return;
            auto k = kinds(c.payload.at("evidence"));
            if (std::find(k.begin(), k.end(), "overflow") != k.end())
                out.insert(c.payload.at("path").get<std::string>());
        });
        return out;
    };
    EXPECT_TRUE(wait_until([&] { return overflowed() == std::set<std::string>{t.str("a"), t.str("b")}; }, 10s, 100ms));
}

TEST(Sessions, CommandsThroughTheTable) {
    Tree t;
    write_file(t / "a");
    Live live;
    auto& app = live.app;
    app.states().manage(live.rt);
    auto& table = lib::command_table();
    auto open = invoke(table, app, "open_directory_cmd",
                       {{"path", t.str() + "/"}, {"activeWorkspaceRoot", nullptr}, {"force", false}});
    ASSERT_TRUE(open.ok()) << open.text;
    auto j = json::parse(open.text);
    EXPECT_EQ(j["path"], t.str());
    EXPECT_EQ(j["revision"], (json{{"filesystemGeneration", 1}}));
    EXPECT_EQ(j["folderUnavailable"], false);
    EXPECT_EQ(j["entries"].size(), 1u);
    EXPECT_TRUE(invoke(table, app, "watch_directory_cmd", {{"path", t.str()}}).ok());
    EXPECT_TRUE(invoke(table, app, "unwatch_directory_cmd", {{"path", t.str()}}).ok());
    EXPECT_TRUE(invoke(table, app, "release_directory_cmd", {{"path", t.str()}}).ok());
    EXPECT_FALSE(live.rt->is_watched(t.str()));
    // A named demand ends with the release that names it, not with another's.
    ASSERT_TRUE(invoke(table, app, "open_directory_cmd", {{"path", t.str()}, {"demand", "p:1"}}).ok());
    EXPECT_TRUE(invoke(table, app, "release_directory_cmd", {{"path", t.str()}, {"demand", "p:0"}}).ok());
    EXPECT_TRUE(live.rt->is_watched(t.str()));
    EXPECT_TRUE(invoke(table, app, "release_directory_cmd", {{"path", t.str()}, {"demand", "p:1"}}).ok());
    EXPECT_FALSE(live.rt->is_watched(t.str()));
    auto bad = invoke(table, app, "watch_directory_cmd", {{"path", t.str("a")}});
    EXPECT_EQ(bad.text, "Failed to watch path '" + t.str("a") + "': Not a directory (os error 20)");
    // A page that reads packed entries gets the same answer with its entries packed: the answer's
    // text, a zero byte, and the packed tail.
    write_file(t / "b", "xyz");
    fs::create_symlink(t / "a", t / "to-a");
    json args{{"path", t.str()}, {"activeWorkspaceRoot", nullptr}, {"force", true}};
    auto plain = invoke(table, app, "open_directory_cmd", args);
    ASSERT_TRUE(plain.ok()) << plain.text;
    EXPECT_EQ(plain.content_type, "application/json");
    auto expected = json::parse(plain.text);
    EXPECT_EQ(expected["entries"].size(), 3u);
    auto by_name = [](json j) {
        std::sort(j["entries"].begin(), j["entries"].end(),
                  [](const json& a, const json& b) { return a["name"] < b["name"]; });
        j.erase("revision");
        return j;
    };
    auto packed = invoke(table, app, "open_directory_cmd", args, "main", {{"x-korvel-entry-packed", "1"}});
    ASSERT_TRUE(packed.ok()) << packed.text;
    EXPECT_EQ(packed.content_type, "application/x-korvel-entry-packed; at=entries");
    const size_t zero = packed.text.find('\0');
    ASSERT_NE(zero, std::string::npos);
    auto from_packed = json::parse(packed.text.substr(0, zero));
    json packed_list = json::array();
    services::filesystem::expand_entry_packed(from_packed["entries"], std::string_view(packed.text).substr(zero + 1),
                                              packed_list);
    from_packed["entries"] = packed_list;
    EXPECT_EQ(by_name(from_packed), by_name(expected));
    EXPECT_TRUE(invoke(table, app, "release_directory_cmd", {{"path", t.str()}}).ok());
}

namespace {

namespace fse = platform::fs_events;

fse::Report notify(fse::EventKind kind, std::vector<std::string> paths, fse::ModifyKind mk = fse::ModifyKind::Any,
                   fse::RenameMode rm = fse::RenameMode::Any) {
    return {fse::NotifyEvent{kind, mk, rm, std::move(paths)}, {}};
}

}  // namespace

// Fault: "identical evidence kept once" dropped the second create of create, remove, create; the
// patch then ended with the entry removed while the file was on disk.
TEST(Sessions, PendingEvidenceKeepsItsOrder) {
    using K = fse::EventKind;
    Tree t;
    RuntimeOptions o;
    o.debounce = 20s;  // nothing is taken while the test looks at the pending list
    o.max_delay = 20s;
    Live live(o);
    auto& app = live.app;
    auto& rt = live.rt;
    rt->open_directory(t.str(), std::nullopt, false, app);
    auto x = t.str("x"), y = t.str("y");
    auto create = [&](const std::string& p) { return notify(K::Create, {p}); };
    auto remove = [&](const std::string& p) { return notify(K::Remove, {p}); };
    auto write = [&](const std::string& p) { return notify(K::Modify, {p}, fse::ModifyKind::Data); };
    auto rename = [&](const std::string& a, const std::string& b) {
        return notify(K::Modify, {a, b}, fse::ModifyKind::Name, fse::RenameMode::Both);
    };
    fse::Report lost{std::nullopt, "lost"};
    struct Case {
        const char* what;
        std::vector<fse::Report> reports;
        std::vector<std::string> kept;
    };
    std::vector<Case> cases = {
        {"create, remove, create", {create(x), remove(x), create(x)}, {"create", "remove", "create"}},
        {"a file written again and again", {write(x), write(x), write(x)}, {"content-change"}},
        {"writes to two files in turn", {write(x), write(y), write(x), write(y)}, {"content-change", "content-change"}},
        {"a create between two writes",
         {write(x), create(x), write(x)},
         {"content-change", "create", "content-change"}},
        {"the same rename twice", {rename(x, y), rename(x, y)}, {"rename"}},
        {"a create of the target between", {rename(x, y), create(y), rename(x, y)}, {"rename", "create", "rename"}},
        {"lost events twice", {lost, create(x), lost}, {"overflow", "create"}},
    };
    for (auto& c : cases) {
        for (auto& r : c.reports) rt->queue_evidence(t.str(), r, app);
        std::vector<std::string> kept;
        auto session = rt->session_snapshot(t.str());
        for (auto& e : session->pending_evidence) kept.push_back(kind_text(e.kind));
        EXPECT_EQ(kept, c.kept) << c.what;
        rt->release_directory(t.str());  // a new session for the next case
        rt->open_directory(t.str(), std::nullopt, false, app);
    }
}

TEST(Sessions, AFileRecreatedWithinTheDebounceStaysListed) {
    Tree t;
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    rt->open_directory(t.str(), std::nullopt, false, app);
    write_file(t / "again", "1");
    fs::remove(t / "again");
    write_file(t / "again", "22");
    ASSERT_TRUE(wait_until([&] { return !changes(app).empty(); }));
    std::this_thread::sleep_for(150ms);  // a report still on its way lands in the same listing
    EXPECT_EQ(names_of(changes(app).back().payload["entries"]), (std::set<std::string>{"again"}));
    EXPECT_EQ(names_of(rt->open_directory(t.str(), std::nullopt, false, app).entries),
              (std::set<std::string>{"again"}));
}

// Fault: the watch started after the first read, so a change made while the folder was read was lost
// for good (the listing was served from memory from then on).
TEST(Sessions, ChangesMadeDuringTheFirstReadReachTheListing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;  // made once the reader has listed the folder
        std::set<std::string> want;
    };
    std::vector<Case> cases = {
        {"created", [](const fs::path& d) { write_file(d / "late"); }, {"a", "b", "late"}},
        {"removed", [](const fs::path& d) { fs::remove(d / "a"); }, {"b"}},
        {"renamed", [](const fs::path& d) { fs::rename(d / "a", d / "c"); }, {"b", "c"}},
    };
    for (auto& c : cases) {
        Tree t;
        write_file(t / "a");
        write_file(t / "b");
        RuntimeOptions o;
        auto first_read = std::make_shared<std::atomic<bool>>(true);
        o.reader = [first_read, change = c.change, root = t.root](
                       const std::string& k, const std::optional<std::string>& a, const std::set<std::string>& r) {
            auto list = services::filesystem::read_directory_shallow_with_roots(k, a, &r);
            if (first_read->exchange(false)) {
                change(root);
                std::this_thread::sleep_for(100ms);  // the report arrives while the read is still running
            }
            return list;
        };
        Live live(o);
        auto& app = live.app;
        auto& rt = live.rt;
        auto first = rt->open_directory(t.str(), std::nullopt, false, app);
        EXPECT_EQ(names_of(first.entries), (std::set<std::string>{"a", "b"})) << c.what;  // as read
        ASSERT_TRUE(wait_until([&] { return !changes(app).empty(); })) << c.what;
        EXPECT_EQ(names_of(changes(app).back().payload["entries"]), c.want) << c.what;
        EXPECT_EQ(names_of(rt->open_directory(t.str(), std::nullopt, false, app).entries), c.want) << c.what;
        EXPECT_EQ(changes(app).back().payload["revision"]["filesystemGeneration"], 2) << c.what;
    }
    // A folder that turns out unavailable keeps no watch from its read.
    Tree t;
    Live live;
    auto& app = live.app;
    auto& rt = live.rt;
    EXPECT_TRUE(rt->open_directory(t.str("missing"), std::nullopt, false, app).folderUnavailable);
    RuntimeOptions o;
    o.reader = [](const std::string&, const std::optional<std::string>&,
                  const std::set<std::string>&) -> std::vector<FileEntry> { throw Error("Directory does not exist"); };
    Live failing_live(o);
    auto& failing = failing_live.rt;  // with the application above
    EXPECT_TRUE(failing->open_directory(t.str(), std::nullopt, false, app).folderUnavailable);
    EXPECT_FALSE(failing->is_watched(t.str()));
}

// The change event is written straight to text, its entries in slices of compact rows; expanded and
// joined, it says what its JSON form says, in a fraction of that text.
TEST(Sessions, ChangePayloadTextMatchesItsJsonForm) {
    Tree t;
    for (size_t i = 0; i < kChangeSliceEntries + 1; ++i) write_file(t / ("f" + std::to_string(i)), "");
    write_file(t / "it's \"quoted\"\\", "abc");
    write_file(t / "line\nbreak \u00e9", "x");
    fs::create_directory(t / "sub");
    fs::create_symlink(t / "f1", t / "to-f1");
    fs::create_symlink(t / "nowhere", t / "broken");
    auto listing = services::filesystem::read_directory_shallow_with_roots(t.str(), std::nullopt, nullptr);
    // Entries whose path is not the folder's path and their name, and no times.
    FileEntry odd;
    odd.name = "elsewhere";
    odd.path = "/other/place/elsewhere";
    odd.is_file = odd.online_only = odd.is_workspace = odd.is_child_workspace = true;
    odd.size = 1ull << 53;
    listing.push_back(odd);
    odd.name = "f1";
    odd.path = t.str() + "/f1x";
    listing.push_back(odd);
    DirectoryChangePayload p{t.str(),
                             7,
                             {{DirectoryEvidenceKind::Create, t.str("x"), {}, {}},
                              {DirectoryEvidenceKind::Rename, {}, t.str("a"), t.str("b")},
                              DirectoryEvidence::overflow()},
                             make_listing(listing),
                             false};
    auto joined = [](const framework::EventText& e) {
        json j = json::parse(e.json);
        EXPECT_EQ(e.list_key, "entries");
        EXPECT_NE(e.expand, nullptr);
        json list = json::array();
        for (auto& s : e.slices) e.expand(json::parse(s), list);
        j[e.list_key] = list;
        return j;
    };
    auto text = change_event_text(p);
    EXPECT_EQ(text.slices.size(), 2u);
    json expected = p;
    EXPECT_EQ(joined(text), expected);
    const auto& entries = expected["entries"];
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const json& e) {
        return e["symlink_target"].is_string() && e["symlink_broken"] == true;
    }));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const json& e) { return e["is_dir"] == true; }));
    size_t compact = 0;
    for (auto& s : text.slices) compact += s.size();
    EXPECT_LT(compact * 4, entries.dump().size());
    // A handle without a page (the fake app) expands the rows the same way.
    FakeApp app;
    app.emit_all_text("directory-change", change_event_text(p), p.path);
    auto got = app.events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, expected);
    p.entries.reset();
    p.folderUnavailable = true;
    text = change_event_text(p);
    EXPECT_TRUE(text.slices.empty());
    EXPECT_EQ(joined(text), json(p));
}

// The application may go once `stop` returns: a worker in the middle of its run finishes first, one
// waiting for its batch wakes and ends, and nothing afterwards starts another.
TEST(Sessions, StopWaitsForTheWorkersAndStartsNoMore) {
    Tree t;
    write_file(t / "a");
    std::atomic<int> reads{0};
    RuntimeOptions o;
    o.reader = [&](const std::string& k, const std::optional<std::string>& a, const std::set<std::string>& r) {
        auto list = services::filesystem::read_directory_shallow_with_roots(k, a, &r);
        if (++reads == 2) std::this_thread::sleep_for(400ms);  // the worker's re-read is slow
        return list;
    };
    {
        auto app = std::make_unique<FakeApp>();
        auto rt = DirectoryRuntimeState::create(o);
        rt->open_directory(t.str(), std::nullopt, false, *app);
        rt->queue_evidence(t.str(), {std::nullopt, "lost events"}, *app);  // forces a re-read
        ASSERT_TRUE(wait_until([&] { return reads == 2; }));
        rt->stop();
        EXPECT_EQ(changes(*app).size(), 1u);  // the re-read's listing was sent before stop returned
        app.reset();                          // a worker still running would use it now
        write_file(t / "b");                  // the watch has ended
        FakeApp other;
        rt->queue_evidence(t.str(), {std::nullopt, "lost events"}, other);  // starts no worker
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(reads, 2);
        EXPECT_TRUE(other.events().empty());
        EXPECT_FALSE(rt->is_watched(t.str()));
    }
    {
        RuntimeOptions slow;
        slow.debounce = 20s;  // the worker would sleep this long
        slow.max_delay = 20s;
        Live live(slow);
        live.rt->open_directory(t.str(), std::nullopt, false, live.app);
        write_file(t / "c");
        ASSERT_TRUE(wait_until([&] { return !live.rt->session_snapshot(t.str())->pending_evidence.empty(); }));
        auto start = std::chrono::steady_clock::now();
        live.rt->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_TRUE(changes(live.app).empty());
    }
}
