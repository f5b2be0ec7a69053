// Folder statistics, counts and cancellable scans.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "directory_runtime/helpers.hpp"
#include "lib/command_table.hpp"
#include "services/folder_scan/registry.hpp"
#include "services/folder_scan/stats.hpp"
#include "support/fake_app.hpp"

using namespace korvel;
using namespace korvel::testing;
using namespace korvel::services::folder_scan;

// Only the part after the last dot decides, without regard to case: "backup.tar.gz" is judged by
// "gz". A leading dot alone does not start an extension, so ".bashrc" is Other while ".env.json"
// is Code, and a name ending in a dot has none.
TEST(FolderScan, Categories) {
    struct Case {
        const char* name;
        const char* category;
    } cases[] = {{"PHOTO.JPG", "Images"}, {"backup.tar.gz", "Archives"}, {"Makefile", "Other"}, {".bashrc", "Other"},
                 {".env.json", "Code"},   {"a.woff2", "Fonts"},          {"x.", "Other"},       {"m.3DS", "3D Models"}};
    for (auto& c : cases) EXPECT_EQ(file_category(c.name), c.category) << c.name;
    EXPECT_EQ(category_color("Images"), "#10b981");
    // An unknown category gets a fallback colour, not an error.
    EXPECT_EQ(category_color("nope"), "#6b7280");
}

TEST(FolderScan, StatsOfATree) {
    Tree t;
    EXPECT_EQ(json(get_folder_stats_sync(t.str(), std::nullopt)), (json{{"total_files", 0},
                                                                        {"total_folders", 0},
                                                                        {"total_size", 0},
                                                                        {"hidden_files", 0},
                                                                        {"file_types", json::array()},
                                                                        {"oldest_modified", nullptr},
                                                                        {"newest_modified", nullptr}}));
    fs::create_directories(t / ".hidden-dir/sub");
    write_file(t / ".hidden-dir/visible.txt", "12345");
    write_file(t / ".env.json", "{}");
    write_file(t / "PHOTO.JPG", std::string(100, 'x'));
    fs::create_directory(t / "target");
    write_file(t / "target/inner.png", std::string(50, 'x'));
    fs::create_symlink(t / "target", t / "dirlink");
    fs::create_symlink(t / "nowhere.mp3", t / "dangling.mp3");
    auto s = get_folder_stats_sync(t.str(), std::nullopt);
    EXPECT_EQ(s.total_folders, 4u);  // .hidden-dir, sub, target, dirlink (not entered)
    // The five are visible.txt, .env.json, PHOTO.JPG, inner.png and dangling.mp3; a link without a
    // target counts as a file.
    EXPECT_EQ(s.total_files, 5u);
    // Only .env.json counts. Hidden is judged by the file's own name, so visible.txt does not
    // become hidden by lying in a hidden folder, and the hidden folder is no file.
    EXPECT_EQ(s.hidden_files, 1u);
    // A dangling link adds the length of its stored target path, which varies with where the tree
    // is created and so has to be computed.
    std::uint64_t link_size = (t / "nowhere.mp3").string().size();
    EXPECT_EQ(s.total_size, 5u + 2u + 100u + 50u + link_size);
    ASSERT_EQ(s.file_types[0].category, "Images");
    EXPECT_EQ(s.file_types[0].count, 2u);
    // 100 bytes from PHOTO.JPG and 50 from target/inner.png. The latter is counted once, as
    // dirlink, which leads to the same folder, is not entered.
    EXPECT_EQ(s.file_types[0].bytes, 150u);
    double total = 0;
    for (auto& r : s.file_types) total += r.percentage;
    EXPECT_NEAR(total, 100.0, 1e-9);
    EXPECT_TRUE(s.oldest_modified && s.newest_modified);

    auto c = get_folder_counts_sync(t.str(), std::nullopt);
    EXPECT_EQ(c.total_files, 5u);
    EXPECT_EQ(c.total_folders, 4u);
    // A root that is a link to a folder is walked.
    fs::create_symlink(t / "target", t.root.string() + "-rootlink");
    // Only the starting path is followed when it is a link; links met during the walk are not. The
    // one file is inner.png.
    EXPECT_EQ(get_folder_counts_sync(t.root.string() + "-rootlink", std::nullopt).total_files, 1u);
    // This link lies beside the tree's root, not inside it, so it has to be removed by name.
    fs::remove(t.root.string() + "-rootlink");

    // A file and a missing path give the same message, so callers cannot tell the two apart by it.
    for (auto p : {t.str("PHOTO.JPG"), t.str("missing")}) {
        try {
            get_folder_stats_sync(p, std::nullopt);
            FAIL();
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Path does not exist or is not a directory");
        }
    }
}

TEST(FolderScan, EmptyFilesHaveZeroPercent) {
    Tree t;
    write_file(t / "a.txt", "");
    write_file(t / "b.png", "");
    auto s = get_folder_stats_sync(t.str(), std::nullopt);
    // The total size is 0 here, so a plain division would give NaN, which does not compare equal
    // to 0.0.
    for (auto& r : s.file_types) EXPECT_EQ(r.percentage, 0.0);
}

TEST(FolderScan, CancelStopsARegisteredWalkAndACancelThatCameFirst) {
    Tree t;
    // The flag is tested at entries, so the walk needs some to be stopped at; the same twenty
    // folders are the count expected for scan-c below.
    for (int i = 0; i < 20; ++i) fs::create_directory(t / ("d" + std::to_string(i)));
    {
        // The id is registered for the lifetime of the guard, so the inner block decides when it
        // goes away; the check after the block relies on that.
        ScanGuard running("scan-a");
        EXPECT_TRUE(is_registered("scan-a"));
        cancel("scan-a");
        EXPECT_TRUE(running.cancelled());
    }
    EXPECT_FALSE(is_registered("scan-a"));

    // Fault: the cancel arrives before the walk registered its id.
    cancel("scan-b");
    FakeApp app;
    auto a = invoke(lib::command_table(), app, "get_folder_stats_cmd", {{"path", t.str()}, {"scanId", "scan-b"}});
    // The early cancel is remembered under its id and takes effect once a walk starts with that
    // id. The id is unregistered afterwards, and scan-c, which has its own id, runs to the end.
    EXPECT_EQ(a.text, "cancelled");
    EXPECT_FALSE(is_registered("scan-b"));
    auto b = invoke(lib::command_table(), app, "get_folder_counts_cmd", {{"path", t.str()}, {"scanId", "scan-c"}});
    ASSERT_TRUE(b.ok()) << b.text;
    EXPECT_EQ(b.value["total_folders"], 20);
    // The flag is tested only at entries: an empty folder ends normally even when cancelled.
    fs::create_directory(t / "empty");
    cancel("scan-d");
    EXPECT_NO_THROW(get_folder_counts_sync(t.str("empty"), "scan-d"));
    // Cancelling an id that no walk has used is a success for the caller, since a cancel may
    // arrive before its scan.
    EXPECT_TRUE(invoke(lib::command_table(), app, "cancel_folder_scan_cmd", {{"scanId", "never"}}).ok());
}

// Safety: a statistics walk never leaves the folder through a link, not even through a folder that is
// swapped for a link between being listed and being entered.
TEST(FolderScan, NeverFollowsALinkOutOfTheFolder) {
    Tree t;
    TempDir outside_tmp{"korvel-outside"};
    fs::path outside = fs::canonical(outside_tmp.path());
    // Any walk that gets through to the outside would add these files to its count, which is how a
    // leak becomes visible.
    for (int i = 0; i < 300; ++i) write_file(outside / ("secret" + std::to_string(i) + ".txt"), "s");
    fs::create_symlink(outside, t / "link-out");
    auto plain = get_folder_stats_sync(t.str(), std::nullopt);
    EXPECT_EQ(plain.total_files, 0u);
    EXPECT_EQ(plain.total_folders, 1u);  // the link counts as a folder and is not entered

    // "swap" is exchanged again and again between a real, empty folder and a link to the outside.
    fs::remove(t / "link-out");
    // The long listing gives the swapper time to act between the moment swap is listed and the
    // moment it is entered. The files also fix the expected count at 3000.
    for (int i = 0; i < 3000; ++i) write_file(t / ("f" + std::to_string(i)), "");
    fs::create_directory(t / "swap");
    fs::create_symlink(outside, t / "swap-link");
    std::atomic<bool> stop{false};
    // The exchange is atomic, so both names exist at every moment and a walk finds either the real
    // folder or the link, never a gap.
    std::thread swapper([&] {
        while (!stop)
            ::syscall(SYS_renameat2, AT_FDCWD, (t / "swap").c_str(), AT_FDCWD, (t / "swap-link").c_str(),
                      2 /* RENAME_EXCHANGE */);
    });
    std::uint64_t most = 0;
    // Keeping the highest count lets a single leaking run among the 60 show, where checking only
    // the last run could miss it.
    for (int run = 0; run < 60; ++run) most = std::max(most, get_folder_stats_sync(t.str(), std::nullopt).total_files);
    // The flag must be set before the join, or the swapper would loop on and the join would never
    // return.
    stop = true;
    swapper.join();
    EXPECT_EQ(most, 3000u);
}

TEST(FolderScan, CancelStopsAWalkThatIsRunning) {
    Tree t;
    // 40 folders with 1000 files each make the walk long enough for a cancel to reach it while it
    // is still under way.
    for (int d = 0; d < 40; ++d) {
        fs::create_directory(t / ("d" + std::to_string(d)));
        for (int i = 0; i < 1000; ++i) write_file(t / ("d" + std::to_string(d)) / std::to_string(i), "");
    }
    // The walking thread writes this and the test reads it only after the join, so it needs no
    // lock.
    std::string outcome;
    std::thread walk([&] {
        // The exception has to be caught inside the thread, because one that leaves a thread's
        // function ends the whole process.
        try {
            get_folder_stats_sync(t.str(), "scan-running");
            outcome = "finished";
        } catch (const Error& e) {
            outcome = e.what();
        }
    });
    // Waiting for the registration makes sure the cancel hits a running walk and not the
    // remembered early cancel tested above. The pause between polls is zero so that little of the
    // walk is over by then.
    ASSERT_TRUE(wait_until([] { return is_registered("scan-running"); }, std::chrono::seconds(5),
                           std::chrono::milliseconds(0)));
    cancel("scan-running");
    walk.join();
    EXPECT_EQ(outcome, "cancelled");
    // The id has to be released when the walk ends by an exception as well, not just on a normal
    // return.
    EXPECT_FALSE(is_registered("scan-running"));
}
