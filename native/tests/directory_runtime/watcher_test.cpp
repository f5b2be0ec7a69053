// The inotify layer on real folders.
#include <gtest/gtest.h>

#include <mutex>

#include "directory_runtime/helpers.hpp"
#include "platform/fs_events/fs_events.hpp"

using namespace korvel::testing;
namespace fse = korvel::platform::fs_events;

namespace {
// Collects what one watch reports. The callback captures this, so a Recorder must outlive its
// watch; the tests declare recorders before the watch handles, which are therefore destroyed
// first. The mutex lets reports arrive while the test thread polls.
struct Recorder {
    std::mutex m;
    std::vector<fse::Report> reports;
    fse::Callback cb() {
        return [this](const fse::Report& r) {
            std::lock_guard l(m);
            reports.push_back(r);
        };
    }
    // Returns a copy, so callers loop over it without holding the lock while new reports come in.
    std::vector<fse::Report> get() {
        std::lock_guard l(m);
        return reports;
    }
    // Searches the whole history, so an earlier match counts too. Paths must match exactly, in
    // order and number. The default Any is compared like other values and is no wildcard: asking
    // for Modify without mk does not match a Data report.
    bool has(fse::EventKind k, std::vector<std::string> paths, fse::ModifyKind mk = fse::ModifyKind::Any) {
        for (auto& r : get())
            if (r.event && r.event->kind == k && r.event->paths == paths &&
                (k != fse::EventKind::Modify || r.event->modify == mk))
                return true;
        return false;
    }
};
}  // namespace

TEST(Watcher, ReportsChangesOfDirectChildren) {
    Tree t;
    fs::create_directories(t / "a");
    fs::create_directories(t / "b");
    fs::create_directories(t / "a/sub");
    auto w = fse::Watcher::create();
    Recorder ra, rb;
    auto wa = w->watch(t.str("a"), ra.cb());
    auto wb = w->watch(t.str("b"), rb.cb());

    write_file(t / "a/new", "1");
    EXPECT_TRUE(wait_until([&] { return ra.has(fse::EventKind::Create, {t.str("a/new")}); }));
    EXPECT_TRUE(wait_until([&] { return ra.has(fse::EventKind::Modify, {t.str("a/new")}, fse::ModifyKind::Data); }));
    fs::permissions(t / "a/new", fs::perms::owner_read);
    EXPECT_TRUE(
        wait_until([&] { return ra.has(fse::EventKind::Modify, {t.str("a/new")}, fse::ModifyKind::Metadata); }));
    fs::rename(t / "a/new", t / "a/renamed");
    // Needs its own check because has() does not look at the rename mode. One report must carry
    // both paths, old name first.
    EXPECT_TRUE(wait_until([&] {
        for (auto& r : ra.get())
            if (r.event && r.event->rename == fse::RenameMode::Both &&
                r.event->paths == std::vector<std::string>{t.str("a/new"), t.str("a/renamed")})
                return true;
        return false;
    }));
    // Across two watched folders: a removal in one, a creation in the other.
    fs::rename(t / "a/renamed", t / "b/moved");
    EXPECT_TRUE(wait_until([&] { return ra.has(fse::EventKind::Remove, {t.str("a/renamed")}); }));
    EXPECT_TRUE(wait_until([&] { return rb.has(fse::EventKind::Create, {t.str("b/moved")}); }));
    // Out of every watched folder: a removal.
    fs::rename(t / "b/moved", t / "elsewhere");
    EXPECT_TRUE(wait_until([&] { return rb.has(fse::EventKind::Remove, {t.str("b/moved")}); }));
    // Nothing about grandchildren.
    write_file(t / "a/sub/deep");
    fs::remove(t / "a/sub/deep");
    // An absence cannot be polled for, so a fixed pause gives stray reports time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& r : ra.get())
        if (r.event)
            for (auto& p : r.event->paths) EXPECT_EQ(p.find("deep"), std::string::npos);
}

TEST(Watcher, TheFolderItselfRemovedOrRenamed) {
    Tree t;
    fs::create_directories(t / "gone");
    fs::create_directories(t / "moved");
    auto w = fse::Watcher::create();
    Recorder r1, r2;
    auto w1 = w->watch(t.str("gone"), r1.cb());
    auto w2 = w->watch(t.str("moved"), r2.cb());
    fs::remove(t / "gone");
    fs::rename(t / "moved", t / "moved-away");
    // Deleting the folder and renaming it look the same to the callback: a Remove of the path that
    // was watched.
    EXPECT_TRUE(wait_until([&] { return r1.has(fse::EventKind::Remove, {t.str("gone")}); }));
    EXPECT_TRUE(wait_until([&] { return r2.has(fse::EventKind::Remove, {t.str("moved")}); }));
    // After the folder moved, nothing more is reported under its old name.
    size_t before = r2.get().size();
    // An inotify watch follows the inode, not the path, so this write would still raise events if
    // the watch were left in place after the move.
    write_file(t / "moved-away/x");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(r2.get().size(), before);
}

TEST(Watcher, QueueOverflowReachesEveryWatch) {
    Tree t;
    fs::create_directories(t / "a");
    fs::create_directories(t / "b");
    auto w = fse::Watcher::create();
    Recorder ra, rb;
    auto wa = w->watch(t.str("a"), ra.cb());
    auto wb = w->watch(t.str("b"), rb.cb());
    // Reading must have stopped before the files are made, or the reader could drain the queue as
    // fast as it fills.
    ASSERT_TRUE(w->pause_reading_for_tests(true)) << "the reader never paused";
    // More events than the kernel queues for one instance (fs.inotify.max_queued_events).
    long limit = 16384;
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%ld", &limit) != 1) limit = 16384;
        std::fclose(f);
    }
    // The bound is inclusive: a limit of 16384 gives 16385 creations, one more than the queue
    // holds. Distinct names matter, since inotify merges identical successive events.
    for (long i = 0; i <= limit; ++i) ::close(::creat((t.str("a") + "/f" + std::to_string(i)).c_str(), 0644));
    w->pause_reading_for_tests(false);
    // A report without an event stands for the overflow.
    auto overflowed = [](Recorder& r) {
        for (auto& x : r.get())
            if (!x.event) return true;
        return false;
    };
    // Nothing changed in b, yet its watch must hear of the loss too, since the queue is shared by
    // the whole instance.
    EXPECT_TRUE(wait_until([&] { return overflowed(ra) && overflowed(rb); }, std::chrono::seconds(20)));
}

TEST(Watcher, WatchingAFileFailsWithTheSystemText) {
    Tree t;
    write_file(t / "f");
    auto w = fse::Watcher::create();
    try {
        w->watch(t.str("f"), [](const fse::Report&) {});
        FAIL();
    } catch (const std::exception& e) {
        // Compares the full text, so a change of wording fails as well; 20 is ENOTDIR on Linux.
        EXPECT_STREQ(e.what(), "Not a directory (os error 20)");
    }
}
