// The work environment commands through their registration: catalog, snapshots, atomic commits,
// the dock arrangement and the online backup.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <SQLiteCpp/Statement.h>

#include "app_store/helpers.hpp"
#include "app_store/work_environment.hpp"
#include "commands/registry.hpp"
#include "lib/router.hpp"
#include "services/sqlite/sqlite.hpp"

using namespace korvel;
using app_store::AppDatabase;
using app_store::AppDatabaseState;
using json = nlohmann::json;
using testutil::sqlite3;
namespace fs = std::filesystem;

namespace {

// The inner function fills the table on the first call, and later calls return the same constant
// object. The tests can share it because the state lives in the application passed with each call.
const lib::CommandTable& table() {
    static const lib::CommandTable t = [] {
        lib::CommandTable t;
        commands::register_work_environment_commands(t);
        return t;
    }();
    return t;
}

// Builds a record that the table's checks accept: the update time is one past the creation time,
// and the snapshot text carries the id so that a test can tell whose it is. For example,
// layout("b", 5) has the times 5 and 6 and the snapshot {"s":"b"}.
json layout(const std::string& id, int64_t created = 100, const std::string& name = "Work") {
    return json{{"id", id},
                {"name", name},
                {"icon", nullptr},
                {"colorJson", nullptr},
                {"createdAtUnixMs", created},
                {"updatedAtUnixMs", created + 1},
                {"snapshotJson", "{\"s\":\"" + id + "\"}"}};
}

// A home tree with a registered app.db.
struct Fixture {
    // Members are destroyed in reverse order, so the application goes first, then the environment
    // is restored, and the folder is removed last.
    testutil::TempDir dir;
    testutil::EnvGuard env;
    testutil::FakeApp app;
    fs::path db_path;

    Fixture() {
        // Has to be set before a command runs, since the commands find their folders through the
        // environment. The database path below lies in the same home, so both agree on one tree.
        env.set("KORVEL_HOME", (dir / "home").string());
        db_path = dir / "home/data/app.db";
        app.states().manage(std::make_shared<AppDatabaseState>(AppDatabase::create_fresh(db_path)));
    }
    testutil::Answer call(const std::string& name, json args = json::object()) {
        return testutil::call(table(), app, name, std::move(args));
    }
    // For calls that must fail. The expectation does not stop the test: an unexpected success is
    // reported with its value, and the returned text is then empty.
    std::string error(const std::string& name, json args = json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_FALSE(a.ok) << name << " " << a.value.dump();
        return a.error;
    }
    // The counterpart for calls that must succeed; a failure is reported together with the
    // command's error text.
    json ok(const std::string& name, json args = json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.error;
        return a.value;
    }
    json catalog() { return ok("list_work_environment_catalog_cmd"); }
    // Wraps the parts in the "commit" argument that the command expects. A refused commit fails
    // the test through ok(), so refusals have to be tested with error() instead.
    void commit(json c) { ok("commit_layout_cmd", json{{"commit", std::move(c)}}); }
};

}  // namespace

TEST(WorkEnvironment, EmptyDatabaseAndUnregisteredState) {
    Fixture f;
    EXPECT_EQ(f.catalog(), json::parse(R"({"activeLayoutId": null, "layouts": []})"));
    EXPECT_TRUE(f.ok("get_dock_arrangement_cmd").is_null());
    // An unknown id is answered with null, not with an error.
    EXPECT_TRUE(f.ok("get_layout_snapshot_cmd", json{{"layoutId", "nope"}}).is_null());

    // This application never gets an AppDatabaseState, so the command has to answer with an error
    // text that names the missing state.
    testutil::FakeApp bare;
    auto a = testutil::call(table(), bare, "list_work_environment_catalog_cmd");
    EXPECT_EQ(a.error,
              "state `appDb` needed by command `list_work_environment_catalog_cmd` is not registered with the "
              "application (the service has not been started)");
}

TEST(WorkEnvironment, CatalogOrderAndRecordShapes) {
    Fixture f;
    // Shares creation time 5 with "a" and is stored before it. The catalog still puts "a" first,
    // so a tie is not settled by the order of insertion.
    json b = layout("b", 5);
    b["icon"] = "star";
    b["colorJson"] = "{\"hue\":120}";
    // The array form of a Layout record is accepted too (id first, snapshot last).
    json a_as_array = json::array({"a", "Alpha", nullptr, nullptr, 5, 9, "{}"});
    f.commit(json{{"upsert", b}});
    f.commit(json{{"upsert", a_as_array}});
    f.commit(json{{"upsert", layout("c", 1)}, {"activeLayoutId", "c"}});
    // The records here carry no snapshotJson; the snapshot has its own command, which is called
    // next.
    EXPECT_EQ(f.catalog(), json::parse(R"({"activeLayoutId": "c", "layouts": [
        {"id": "c", "name": "Work", "icon": null, "colorJson": null, "createdAtUnixMs": 1, "updatedAtUnixMs": 2},
        {"id": "a", "name": "Alpha", "icon": null, "colorJson": null, "createdAtUnixMs": 5, "updatedAtUnixMs": 9},
        {"id": "b", "name": "Work", "icon": "star", "colorJson": "{\"hue\":120}", "createdAtUnixMs": 5, "updatedAtUnixMs": 6}]})"));
    EXPECT_EQ(f.ok("get_layout_snapshot_cmd", json{{"layoutId", "b"}}), "{\"s\":\"b\"}");
}

TEST(WorkEnvironment, CommitIsAllOrNothing) {
    // Each case pairs one commit with the exact error it must give. Several put a valid part
    // beside the bad one, so that there is something to undo.
    struct Case {
        std::string name;
        json commit;
        std::string error;
    } cases[] = {
        {"active names no Layout: the upsert of the same commit is undone too",
         {{"upsert", layout("new")}, {"activeLayoutId", "ghost"}},
         "Failed to set active Layout: FOREIGN KEY constraint failed"},
        {"delete the active Layout", {{"deleteId", "a"}}, "Cannot delete the active Layout"},
        {"delete the active Layout while switching away in the same commit",
         {{"deleteId", "a"}, {"activeLayoutId", "b"}},
         "Cannot delete the active Layout"},
        {"delete what is not there",
         {{"outgoing", {{"id", "b"}, {"snapshotJson", "[1]"}, {"updatedAtUnixMs", 500}}}, {"deleteId", "zz"}},
         "Layout zz was not found"},
        {"outgoing names no Layout",
         {{"outgoing", {{"id", "zz"}, {"snapshotJson", "[1]"}, {"updatedAtUnixMs", 500}}}},
         "Outgoing Layout zz was not found"},
        {"outgoing time before creation",
         {{"outgoing", {{"id", "b"}, {"snapshotJson", "[1]"}, {"updatedAtUnixMs", 1}}}},
         "Failed to capture outgoing Layout: CHECK constraint failed: updated_at_unix_ms >= created_at_unix_ms"},
        {"upsert with an empty name after a good outgoing capture",
         {{"outgoing", {{"id", "b"}, {"snapshotJson", "[1]"}, {"updatedAtUnixMs", 500}}},
          {"upsert", layout("n", 100, "")}},
         "Failed to upsert Layout n: CHECK constraint failed: length(name) > 0"},
    };
    for (auto& c : cases) {
        // A new database for each case, so that a change left behind by one cannot alter the next.
        Fixture f;
        // "a" is active and "b" is not. Both were created at 100, so an outgoing update time of
        // 500 is accepted and a time of 1 breaks the check against the creation time.
        f.commit(json{{"upsert", layout("a")}, {"activeLayoutId", "a"}});
        f.commit(json{{"upsert", layout("b")}});
        json before = f.catalog();
        // The catalog leaves out snapshots, so the one of "b" is compared separately. An outgoing
        // capture that was not undone would show here as "[1]".
        json snapshot_b = f.ok("get_layout_snapshot_cmd", json{{"layoutId", "b"}});
        EXPECT_EQ(f.error("commit_layout_cmd", json{{"commit", c.commit}}), c.error) << c.name;
        EXPECT_EQ(f.catalog(), before) << c.name;
        EXPECT_EQ(f.ok("get_layout_snapshot_cmd", json{{"layoutId", "b"}}), snapshot_b) << c.name;
    }
}

TEST(WorkEnvironment, CommitStepsRunInTheirOrder) {
    Fixture f;
    // The upsert runs before the switch, so a new Layout can become active in one commit.
    f.commit(json{{"activeLayoutId", "a"}, {"upsert", layout("a")}});
    // The active id is a foreign key to an existing Layout, so this holds only if the row was
    // there before the switch.
    EXPECT_EQ(f.catalog()["activeLayoutId"], "a");
    f.commit(json{{"upsert", layout("b")}});

    // Outgoing then upsert of the same id: the upsert's values win.
    json up = layout("b", 50, "Renamed");
    up["snapshotJson"] = "{\"from\":\"upsert\"}";
    f.commit(json{{"upsert", up},
                  {"outgoing", {{"id", "b"}, {"snapshotJson", "{\"from\":\"outgoing\"}"}, {"updatedAtUnixMs", 900}}}});
    EXPECT_EQ(f.ok("get_layout_snapshot_cmd", json{{"layoutId", "b"}}), "{\"from\":\"upsert\"}");
    // "b" is now first because the upsert also moved its creation time, from 100 to 50, ahead of
    // the 100 of "a".
    EXPECT_EQ(f.catalog()["layouts"][0]["name"], "Renamed");

    // An outgoing capture touches only the snapshot and the update time.
    f.commit(json{{"outgoing", {{"id", "b"}, {"snapshotJson", "{\"late\":1}"}, {"updatedAtUnixMs", 901}}}});
    // Name and creation time are still those of the upsert, while the update time 901 and the
    // snapshot come from the capture.
    EXPECT_EQ(
        sqlite3(f.db_path,
                "SELECT name, created_at_unix_ms, updated_at_unix_ms, snapshot_json FROM layouts WHERE id = 'b';"),
        "Renamed|50|901|{\"late\":1}");

    // Switch first, then delete the Layout that was active.
    f.commit(json{{"activeLayoutId", "b"}});
    // This takes a commit of its own: deleting the active Layout is refused even when the same
    // commit switches away from it.
    f.commit(json{{"deleteId", "a"}});
    EXPECT_EQ(f.catalog()["layouts"].size(), 1u);
    // A commit without parts changes nothing.
    f.commit(json::object());
    // A part given as null counts as absent, so this is another commit without parts.
    f.commit(json{{"upsert", nullptr}, {"deleteId", nullptr}});
    EXPECT_EQ(f.catalog()["activeLayoutId"], "b");
}

TEST(WorkEnvironment, CommitArgumentsAreCheckedBeforeAnyWork) {
    Fixture f;
    struct Case {
        json commit;
        std::string cause;
    } cases[] = {
        {json{{"upsert", {{"id", "x"}}}}, "missing field `name`"},
        {json{{"upsert", json::array({"x", "n", nullptr})}},
         "invalid length 3, expected struct LayoutRecord with 7 elements"},
        {json{{"outgoing", {{"id", "x"}, {"snapshotJson", "{}"}, {"updatedAtUnixMs", 1.5}}}},
         "invalid type: floating point `1.5`, expected i64"},
        {json{{"deleteId", 7}}, "invalid type: integer `7`, expected a string"},
        {json("text"), "invalid type: string \"text\", expected struct LayoutCommit"},
    };
    // One database serves all the cases here, because each is expected to be refused while its
    // arguments are read.
    for (auto& c : cases)
        EXPECT_EQ(f.error("commit_layout_cmd", json{{"commit", c.commit}}),
                  "invalid args `commit` for command `commit_layout_cmd`: " + c.cause);
    // Unknown keys are ignored.
    f.commit(json{{"upsert", layout("x")}, {"somethingElse", 1}});
    EXPECT_EQ(f.catalog()["layouts"].size(), 1u);
}

// Stored byte for byte as sent, but only when it is one JSON object that can be read back: a
// refused text leaves the stored arrangement as it was.
TEST(WorkEnvironment, DockArrangementIsStoredAsSentWhenItIsABoundedObject) {
    Fixture f;
    // The odd spacing, the line break, the trailing blanks and the non-ASCII key would not all
    // survive parsing and writing out again, so equality below means that the text itself was
    // stored.
    const std::string text = "{ \"left\" : [1,2] ,\n \"ünïcode\": true }  ";
    EXPECT_TRUE(f.ok("set_dock_arrangement_cmd", json{{"snapshotJson", text}}).is_null());
    EXPECT_EQ(f.ok("get_dock_arrangement_cmd"), text);
    // About 200,000 bytes, well under 1 MiB, so it is the nesting and not the size that gets this
    // text refused.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // A well-formed object of about 50 MiB, so size is the only reason to refuse it.
    const std::string huge = "{\"a\":\"" + std::string(50 << 20, 'x') + "\"}";
    const std::pair<std::string, std::string> refused[] = {
        {"", "unexpected end of input"},
        {"{\"a\":", "at line 1 column 6"},
        {"{\"left\": [1,2]}  not json at all", "expected end of input at line 1 column 19"},
        {"[1]", "invalid type: sequence, expected a map"},
        {deep, "recursion limit exceeded at line 1 column 133"},
        {huge, "the arrangement is larger than 1 MiB"},
    };
    for (const auto& [bad, why] : refused) {
        // Cut to 40 characters so that a failure does not print megabytes of input.
        SCOPED_TRACE(bad.substr(0, 40));
        const std::string e = f.error("set_dock_arrangement_cmd", json{{"snapshotJson", bad}});
        EXPECT_EQ(e.rfind("Failed to save Dock Arrangement: ", 0), 0u) << e;
        EXPECT_NE(e.find(why), std::string::npos) << e;
        // The error must stay short even for the largest input, so it cannot repeat the text that
        // was sent.
        EXPECT_LT(e.size(), 400u);
        // Checked after each refusal, so a bad text that replaced the stored one is caught at its
        // own case.
        EXPECT_EQ(f.ok("get_dock_arrangement_cmd"), text);
    }
}

namespace {

// Layouts with large snapshots, so that the backup takes many steps.
void fill(Fixture& f, int count, size_t snapshot_bytes) {
    for (int i = 0; i < count; ++i) {
        json l = layout("l" + std::to_string(i), 100 + i);
        // A run of one letter is not JSON. The commit takes a Layout's snapshot as plain text,
        // unlike the dock arrangement, which has to be an object.
        l["snapshotJson"] = std::string(snapshot_bytes, 'a' + i % 26);
        f.commit(json{{"upsert", l}});
    }
}

void expect_current_copy(const fs::path& p) {
    // The copy must first open as an app.db and is closed again at the end of the braces; only
    // then does the separate tool check its pages.
    EXPECT_NO_THROW({ auto db = AppDatabase::open(p); }) << p;
    EXPECT_EQ(sqlite3(p, "PRAGMA integrity_check;"), "ok");
}

std::vector<std::string> state_entries(const fs::path& home) {
    std::vector<std::string> out;
    // A missing folder gives the same empty list as an empty one, so a test that needs the
    // difference has to check the folder itself.
    if (!fs::exists(home / "state")) return out;
    for (auto& e : fs::directory_iterator(home / "state")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(WorkEnvironmentBackup, CopyOpensAsCurrentAppDb) {
    Fixture f;
    fill(f, 3, 100);
    f.commit(json{{"activeLayoutId", "l1"}});
    EXPECT_FALSE(fs::exists(f.dir / "home/state"));  // made by the backup
    json path = f.ok("backup_app_database_cmd");
    // Stops the test here, since taking a string out of another JSON type would throw.
    ASSERT_TRUE(path.is_string());
    fs::path p = path.get<std::string>();
    EXPECT_EQ(p.parent_path(), f.dir / "home/state");
    // The 13 digits are the time in milliseconds since 1970.
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(app-layout-recovery-\d{13}\.db)"))) << p;
    expect_current_copy(p);
    // Reads the copy, not app.db: the active Layout and all three records must have come along.
    EXPECT_EQ(sqlite3(p, "SELECT active_layout_id, (SELECT count(*) FROM layouts) FROM work_environment_state;"),
              "l1|3");
}

TEST(WorkEnvironmentBackup, TakenNamesGetACounter) {
    Fixture f;
    // Every name of the next three seconds is taken already: the backup takes "-{ms}-1".
    fs::create_directories(f.dir / "home/state");
    auto clock = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // On a loaded machine making the names takes a while: make more until two seconds are still ahead.
    const int64_t now = clock();
    int64_t end = now;
    // Each pass extends the names to three seconds past the current time. If a pass takes 1.5 s,
    // only 1.5 s are left ahead, which is under 2000 ms, so another pass follows.
    do {
        for (const int64_t until = clock() + 3000; end < until; ++end)
            std::ofstream(f.dir / "home/state" / ("app-layout-recovery-" + std::to_string(end) + ".db")) << "x";
    } while (end - clock() < 2000);
    fs::path p = f.ok("backup_app_database_cmd").get<std::string>();
    std::smatch m;
    // The match refers into this string, so it needs a variable that outlives the use of m.
    std::string name = p.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(app-layout-recovery-(\d+)-1\.db)"))) << name;
    EXPECT_GE(std::stoll(m[1]), now);
    // The files that took the names hold just "x", so a copy that opens also shows that the backup
    // wrote a file of its own.
    expect_current_copy(p);
}

TEST(WorkEnvironmentBackup, WritesMeanwhileStillGiveAValidCopy) {
    Fixture f;
    fill(f, 40, 3000);  // ~40 pages of snapshots
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // Another connection to the same file keeps committing while the copy runs.
    std::thread writer([&] {
        auto db = services::sqlite::open_database(f.db_path, services::sqlite::SqliteJournalMode::Wal);
        // At most 30 rows, so the thread ends even if the stop flag is never set.
        for (int i = 0; i < 30 && !stop; ++i) {
            SQLite::Statement q(db, "INSERT INTO layouts VALUES (?1, 'w', NULL, NULL, 1, 2, ?2)");
            q.bind(1, "w" + std::to_string(i));
            q.bind(2, std::string(2000, 'w'));
            q.exec();
            // Counted after the insert has been committed, so the main thread's wait for a first
            // count ends only when a row is really in the file.
            ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The copy is quick: it starts once the writer is under way.
    while (written == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fs::path p = f.ok("backup_app_database_cmd").get<std::string>();
    stop = true;
    // Joining first makes the count final before it is used as the upper bound below.
    writer.join();
    EXPECT_GT(written.load(), 0);
    expect_current_copy(p);
    int rows = std::stoi(sqlite3(p, "SELECT count(*) FROM layouts;"));
    // The 40 Layouts were committed before the copy began, so they must all be in it. How many of
    // the writer's rows are included depends on timing: with 7 written, 40 to 47 rows are valid.
    EXPECT_GE(rows, 40);
    EXPECT_LE(rows, 40 + written.load());
}

TEST(WorkEnvironmentBackup, FailedCopyLeavesNoFileBehind) {
    Fixture f;
    fill(f, 40, 3000);
    fs::create_directories(f.dir / "home/state");
    std::string error;
    {
        // The snapshots alone take 120,000 bytes, so a copy cannot fit into 16,384. The limit
        // covers the whole process, so the block ends right after the call; otherwise the later
        // backup would fail too.
        testutil::FileSizeLimit limit(16 * 1024);  // the copy fails part way
        error = f.error("backup_app_database_cmd");
    }
    EXPECT_EQ(error.rfind("Failed to copy app.db backup: ", 0), 0u) << error;
    // The folder was made beforehand, so an empty list means that the failed copy removed its own
    // file.
    EXPECT_EQ(state_entries(f.dir / "home"), std::vector<std::string>{});
    // app.db itself is untouched and the next backup works.
    EXPECT_EQ(f.catalog()["layouts"].size(), 40u);
    expect_current_copy(f.ok("backup_app_database_cmd").get<std::string>());
}

namespace {

// Does not touch app.db, so its answer can be late only if the command thread itself is held up.
int quick_probe() { return 1; }

// An answer that another thread can wait for.
class AwaitedAnswer : public ipc::Responder {
    std::promise<std::string> promise_;  // first: the future below is taken from it

public:
    std::future<std::string> text = promise_.get_future();

protected:
    // All three kinds of answer fulfil the same promise, which accepts one value: a second answer
    // to the same call would throw.
    void send_json(json v) override { promise_.set_value(v.dump()); }
    void send_bytes(ipc::Bytes b) override { promise_.set_value(b.data); }
    // The prefix keeps an error apart from a value once both are plain text.
    void send_error(std::string m) override { promise_.set_value("error: " + m); }

private:
};

}  // namespace

TEST(WorkEnvironmentBackup, ABigCopyIsQuickAndNeverHoldsTheCommandThread) {
    Fixture f;
    fill(f, 12, 1 << 20);  // 12 MB of snapshots: 3,000 pages
    const auto started = std::chrono::steady_clock::now();
    expect_current_copy(f.ok("backup_app_database_cmd").get<std::string>());
    // In steps of 5 pages with 25 ms pauses this took 15 s; in large steps a fraction of a second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));

    // A backup that waits (here for the app.db lock, as it would for a long copy) leaves the command
    // thread to the other synchronous commands.
    static const lib::CommandTable probe_table = [] {
        // A table of its own, since the shared one is constant and has no probe command.
        lib::CommandTable t;
        commands::register_work_environment_commands(t);
        t.sync("quick_probe_cmd", &quick_probe);
        return t;
    }();
    lib::Router router(probe_table, f.app, lib::runtime_executors());
    // Returns without waiting for the answer. The caller keeps the responder and can wait on its
    // future whenever it likes.
    auto send = [&](const char* name) {
        auto r = std::make_shared<AwaitedAnswer>();
        router.handle(ipc::Call{ipc::Request{.command = name, .args = json::object()}, r});
        return r;
    };
    // Two signals order the threads: "held" tells that the database is taken, and "release" lets
    // the holder give it back.
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        f.app.states().try_get<AppDatabaseState>()->with([&](AppDatabase&) {
            held.set_value();
            release.get_future().wait();
        });
    });
    // Without this wait the backup could reach the database before the holder and finish at once.
    held.get_future().wait();
    auto backup = send("backup_app_database_cmd");
    auto quick = send("quick_probe_cmd");
    // The probe was sent after the backup, so its answer shows that the waiting backup does not
    // block the command thread.
    EXPECT_EQ(quick->text.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A wait of zero only looks at the state: the backup must still be unanswered after the probe
    // is done.
    EXPECT_EQ(backup->text.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Must come before the join, because the holder does not return until it gets this signal.
    release.set_value();
    holder.join();
    // Stops the test if no answer came, because get() below would otherwise wait without a limit.
    ASSERT_EQ(backup->text.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(backup->text.get().find("app-layout-recovery-"), std::string::npos);
}
