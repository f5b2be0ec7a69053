// Bulk rename: validation, execution, rollback, the journal and recovery after a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>

#include "filesystem/recorder.hpp"
#include "filesystem/support.hpp"
#include "services/bulk_rename/bulk_rename.hpp"
#include "support/test_hooks.hpp"

using namespace korvel::services::bulk_rename;
using korvel::testing::lexists;
using korvel::testing::read_file;
using korvel::testing::Recorder;
using korvel::testing::TempDir;
using korvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

BulkRenamePath P(const fs::path& s, const fs::path& d) { return {s.string(), d.string()}; }

std::string check(const std::vector<BulkRenamePath>& plan) {
    auto v = validate_plan(plan);
    return v.error.value_or("ok");
}

// The folder's entries as name=content, sorted (hidden temporary names included).
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string() + "=" + (fs::is_regular_file(e.path()) ? read_file(e.path()) : "/"));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(BulkRenameValidation, RulesInOrder) {
    TempDir d;
    write_file(d / "a", "a");
    write_file(d / "b", "b");
    write_file(d / "other", "o");
    fs::create_directories(d / "dir/inner");
    fs::create_directories(d / "dirx");
    fs::create_symlink(d / "a", d / "link-to-a");
    const auto a = d / "a", b = d / "b";
    struct Case {
        std::vector<BulkRenamePath> plan;
        std::string want;
    } cases[] = {
        {{}, "Bulk Rename plan is empty"},
        {{{"a", (d / "x").string()}}, "Bulk Rename paths must be absolute"},
        {{P(a, a)}, "Source and destination are identical: " + a.string()},
        {{P(a, d / "dir/a")}, "Bulk Rename cannot move an item to another folder: " + (d / "dir/a").string()},
        {{P(a, d / "dir/..")}, "Bulk Rename cannot move an item to another folder: " + (d / "dir/..").string()},
        {{P(d / "gone", d / "x")}, "Source path no longer exists: " + (d / "gone").string()},
        {{P(a, d / "x"), P(a, d / "y")}, "Duplicate source path: " + a.string()},
        {{P(a, d / "x"), P(b, d / "x")}, "Duplicate destination path: " + (d / "x").string()},
        {{P(d / "dir", d / "dir2"), P(d / "dir/inner", d / "dir/inner2")},
         "A selected folder and its descendant cannot be renamed together: " + (d / "dir/inner").string()},
        {{P(d / "dir", d / "dir2"), P(d / "dirx", d / "diry")}, "ok"},
        {{P(a, d / "other")}, "Destination is occupied outside this rename: " + (d / "other").string()},
        {{P(a, b), P(b, a)}, "ok"},
        {{P(b, d / "link-to-a"), P(a, d / "c")},
         "Destination is occupied outside this rename: " + (d / "link-to-a").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.plan), c.want);
    // A destination whose last component is ".." has no valid name.
    EXPECT_EQ(check({{(d / "a").string(), (d / "..").string()}}),
              "Destination has no valid filename: " + (d / "..").string());
}

TEST(BulkRename, SwapsCyclesAndOutcomeForm) {
    TempDir d;
    write_file(d / "a", "A");
    write_file(d / "b", "B");
    write_file(d / "c", "C");
    Recorder rec;
    auto o = bulk_rename(rec.steps(), d / "journal", {P(d / "a", d / "b"), P(d / "b", d / "c"), P(d / "c", d / "a")});
    ASSERT_TRUE(o.committed) << o.message;
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"a=C", "b=A", "c=B", "journal=/"}));
    EXPECT_TRUE(fs::is_empty(d / "journal"));
    nlohmann::json j = o;
    EXPECT_EQ(j["status"], "committed");
    EXPECT_EQ(j["renamed"][0]["source"], (d / "a").string());
    // Catalog follow-up: every source to a catalog name, then every catalog name to its destination.
    const auto first_catalog =
        std::find_if(rec.calls.begin(), rec.calls.end(), [](auto& c) { return c.rfind("catalog", 0) == 0; });
    ASSERT_NE(first_catalog, rec.calls.end());
    EXPECT_NE(first_catalog->find(".korvel-catalog-bulk-rename-"), std::string::npos);
    EXPECT_EQ(std::count_if(rec.calls.begin(), rec.calls.end(), [](auto& c) { return c.rfind("catalog", 0) == 0; }), 6);
    EXPECT_EQ(validate({P(d / "a", d / "x")}).committed, true);
}

// A chain a→b, b→c: the registry goes the way the files went (through the temporary names), so that
// a's registrations end at b and b's at c, not both at c.
TEST(BulkRename, ChainedRenamesRelocateTheRegistryThroughTemporaryNames) {
    TempDir d;
    fs::create_directories(d / "a");
    fs::create_directories(d / "b");
    Recorder rec;
    auto o = bulk_rename(rec.steps(), d / "journal", {P(d / "a", d / "b"), P(d / "b", d / "c")});
    ASSERT_TRUE(o.committed) << o.message;
    // Simulate the registry: a path map that follows each relocation in order.
    std::map<std::string, std::string> reg{{(d / "a").string(), "A"}, {(d / "b").string(), "B"}};
    for (const auto& call : rec.calls) {
        if (call.rfind("relocate ", 0) != 0) continue;
        const auto arrow = call.find(" -> ");
        const std::string from = call.substr(9, arrow - 9), to = call.substr(arrow + 4);
        if (auto it = reg.find(from); it != reg.end()) {
            reg[to] = it->second;
            reg.erase(it);
        }
    }
    EXPECT_EQ(reg[(d / "b").string()], "A");
    EXPECT_EQ(reg[(d / "c").string()], "B");
    // Without a chain the pairs go as they are.
    rec.calls.clear();
    write_file(d / "x", "x");
    o = bulk_rename(rec.steps(), d / "journal", {P(d / "x", d / "y")});
    EXPECT_EQ(rec.calls.at(0), "relocate " + (d / "x").string() + " -> " + (d / "y").string());
}

TEST(BulkRename, FailuresRollEverythingBack) {
    TempDir d;
    write_file(d / "a", "A");
    write_file(d / "b", "B");
    // Registry failure: files back, and the registry pass that ran is reverted.
    Recorder rec;
    rec.failing = {"relocate"};
    auto o = bulk_rename(rec.steps(), d / "journal", {P(d / "a", d / "b"), P(d / "b", d / "a")});
    ASSERT_FALSE(o.committed);
    EXPECT_EQ(o.phase, Phase::Registry);
    EXPECT_EQ(o.message, "Could not update Workspace Folder paths: relocate failed");
    EXPECT_TRUE(o.recovery.empty());
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"a=A", "b=B", "journal=/"}));
    const auto reverts = std::count_if(rec.calls.begin(), rec.calls.end(), [](auto& c) {
        return c.find(".korvel-bulk-rename-") < c.find(" -> ") && c.rfind("relocate", 0) == 0;
    });
    EXPECT_GT(reverts, 0) << "the applied registry pass was not reverted";

    // Commit failure after two items reached their destinations (a swap): a name too long for the
    // file system passes validation and fails its commit. Every item is back, nothing is recovered.
    write_file(d / "c", "C");
    Recorder ok;
    const std::string too_long = (d / std::string(300, 'n')).string();
    o = bulk_rename(ok.steps(), d / "journal",
                    {P(d / "a", d / "b"), P(d / "b", d / "a"), {(d / "c").string(), too_long}});
    ASSERT_FALSE(o.committed);
    EXPECT_EQ(o.phase, Phase::Commit);
    EXPECT_EQ(o.message, "Could not commit " + too_long + ": File name too long");
    EXPECT_TRUE(o.recovery.empty());
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"a=A", "b=B", "c=C", "journal=/"}));
    EXPECT_TRUE(fs::is_empty(d / "journal"));
    nlohmann::json j = o;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"status":"failed","message":")" + o.message +
                                       R"(","phase":"commit","recovery":[]})"));
}

TEST(BulkRename, RollbackThatCannotPutAnItemBackSaysWhere) {
    TempDir d;
    write_file(d / "a", "A");
    Recorder rec;
    rec.failing = {"relocate"};
    // The rollback finds the source taken: the item stays at its temporary name.
    auto steps = rec.steps();
    const auto a = d / "a";
    steps.relocate_all = [&](const auto&) {
        write_file(a, "squatter");
        throw korvel::Error("relocate failed");
    };
    auto o = bulk_rename(steps, d / "journal", {P(a, d / "z")});
    ASSERT_FALSE(o.committed);
    EXPECT_EQ(o.phase, Phase::Rollback);
    EXPECT_EQ(o.message, "Could not update Workspace Folder paths: relocate failed");
    ASSERT_EQ(o.recovery.size(), 1u);
    EXPECT_EQ(o.recovery[0].original_path, a.string());
    ASSERT_TRUE(o.recovery[0].current_path);
    EXPECT_EQ(read_file(*o.recovery[0].current_path), "A");
    EXPECT_EQ(o.recovery[0].error, "Could not restore the original path: File exists");
    EXPECT_EQ(read_file(a), "squatter");
    // The journal keeps the item's real name for the next start.
    EXPECT_FALSE(fs::is_empty(d / "journal"));
}

// kill -9 at every phase, then start: nothing lost, names restored (or, once every item had reached
// its destination, the run finished).
TEST(BulkRenameCrash, EveryPhaseRecoversAtTheNextStart) {
    KORVEL_NEEDS_TEST_HOOKS();
    struct Case {
        const char* point;
        bool fail_registry;  // make the run roll back, to crash inside the rollback
        bool finished;       // recovery completes the run instead of undoing it
    } cases[] = {
        {"bulk-rename:journaled", false, false},     {"bulk-rename:staging", false, false},
        {"bulk-rename:staged", false, false},        {"bulk-rename:committing", false, false},
        {"bulk-rename:committed", false, false},     {"bulk-rename:registry", false, true},
        {"bulk-rename:registry-2", false, true},     {"bulk-rename:rollback-journaled", true, false},
        {"bulk-rename:rollback-aside", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        TempDir d;
        const fs::path dir = d / "folder", journal = d / "journal";
        write_file(dir / "a", "A");
        write_file(dir / "b", "B");
        write_file(dir / "c", "C");
        fs::create_directories(dir / "sub");
        write_file(dir / "sub/inside", "I");
        const std::vector<BulkRenamePath> plan = {P(dir / "a", dir / "b"), P(dir / "b", dir / "a"),
                                                  P(dir / "c", dir / "c2"), P(dir / "sub", dir / "sub2")};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KORVEL_TEST_CRASH_AT", c.point, 1);
            Recorder rec;
            if (c.fail_registry) rec.failing = {"relocate"};
            (void)bulk_rename(rec.steps(), journal, plan);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was not reached";
        Recorder start;
        EXPECT_EQ(recover_unfinished(journal, start.steps()), 1u);
        if (c.finished) {
            EXPECT_EQ(listing(dir), (std::vector<std::string>{"a=B", "b=A", "c2=C", "sub2=/"}));
            EXPECT_FALSE(start.calls.empty());
        } else {
            EXPECT_EQ(listing(dir), (std::vector<std::string>{"a=A", "b=B", "c=C", "sub=/"}));
        }
        EXPECT_TRUE(fs::is_empty(journal)) << "the journal stays after a complete recovery";
        EXPECT_EQ(recover_unfinished(journal, start.steps()), 0u);
    }
}

// A second process starting on the same home while a large rename runs: its recovery must leave the
// running journal alone (the journal's lock is held), and the run ends committed with nothing left.
TEST(BulkRenameSecondProcess, RecoveryLeavesARunningRenameAlone) {
    TempDir d;
    const fs::path dir = d / "folder", journal = d / "journal";
    fs::create_directories(dir);
    fs::create_directories(journal);
    constexpr int kItems = 5000;
    std::vector<BulkRenamePath> plan;
    for (int i = 0; i < kItems; ++i) {
        const std::string n = std::to_string(i);
        korvel::testing::write_file(dir / ("f" + n), n);
        plan.push_back(P(dir / ("f" + n), dir / ("g" + n)));
    }
    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The second process: recovers over and over until told to stop.
        ::close(ready[0]);
        ::close(stop[1]);
        Recorder rec;
        size_t handled = 0, saw_running = 0;
        bool told = false;
        for (;;) {
            handled += recover_unfinished(journal, rec.steps());
            saw_running += !fs::is_empty(journal);
            if (!told) {
                (void)!::write(ready[1], "r", 1);
                told = true;
            }
            pollfd p{stop[0], POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) break;
        }
        ::_exit(handled > 0 ? 1 : saw_running == 0 ? 2 : 0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    Recorder rec;
    const auto outcome = bulk_rename(rec.steps(), journal, plan);
    ::close(stop[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    ASSERT_TRUE(outcome.committed) << outcome.message << " (" << outcome.recovery.size() << " item(s) to recover)";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "the second process recovered a running journal";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the second process never met the running journal";
    size_t at_destination = 0;
    for (const auto& e : fs::directory_iterator(dir)) at_destination += e.path().filename().string()[0] == 'g';
    EXPECT_EQ(at_destination, static_cast<size_t>(kItems));
    EXPECT_TRUE(fs::is_empty(journal)) << "the run left its journal or lock";
}
