// app.db: its exact schema and stamps, the refusal of foreign or stale files, catalog replacement,
// the dock row and the lock.
#include <fstream>
#include <sstream>

#include "app_store/app_database.hpp"
#include "app_store/helpers.hpp"

using namespace korvel;
using app_store::AppDatabase;
using app_store::LayoutRecord;
using testutil::error_of;
using testutil::sqlite3;
namespace fs = std::filesystem;

namespace {

// The defaults satisfy the table's checks: the update time 20 is not before the creation time 10,
// and the snapshot is not empty. A test changes just the value it wants refused.
LayoutRecord layout(std::string id, int64_t created = 10, int64_t updated = 20, std::string name = "Work") {
    return LayoutRecord{std::move(id), std::move(name), std::nullopt, std::nullopt, created, updated, "{\"c\":1}"};
}

// Binary mode keeps every byte as stored, so two results can be compared to show that a file was
// not changed.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Pins the script by its length, its start, the joints between its tables and its end, so a change
// of even one space in the schema text shows up here.
TEST(AppDatabase, SchemaTextIsExact) {
    auto s = app_store::app_db_schema_script();
    EXPECT_EQ(s.size(), 725u);
    EXPECT_EQ(s.substr(0, 28), "CREATE TABLE layouts (\n    i");
    EXPECT_NE(s.find(") STRICT;\n\nCREATE TABLE work_environment_state (\n"), std::string::npos);
    EXPECT_NE(s.find("    active_layout_id TEXT NOT NULL REFERENCES layouts(id)\n) STRICT;\n\nCREATE TABLE "
                     "dock_arrangement (\n"),
              std::string::npos);
    EXPECT_TRUE(s.ends_with("    snapshot_json TEXT NOT NULL CHECK (length(snapshot_json) > 0)\n) STRICT;\n"));
}

TEST(AppDatabase, FreshFileCarriesItsStamps) {
    testutil::TempDir home;
    auto path = home / "data/app.db";  // the data folder is made first
    { auto db = AppDatabase::create_fresh(path); }
    // The braces above have already closed the database, so these checks read what was left on
    // disk. The number is 1263944004 in decimal, the value the hand-stamped file in the refusal
    // test uses.
    EXPECT_EQ(sqlite3(path, "PRAGMA application_id;"), std::to_string(0x4B564144));
    EXPECT_EQ(sqlite3(path, "PRAGMA user_version;"), "1");
    EXPECT_EQ(sqlite3(path, "PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(sqlite3(path, "SELECT singleton, schema_version FROM __korvel_schema_state;"), "1|1");
    // The sum of the three row counts is 0 only when each table is empty.
    EXPECT_EQ(sqlite3(path,
                      "SELECT (SELECT count(*) FROM layouts) + (SELECT count(*) FROM work_environment_state) + "
                      "(SELECT count(*) FROM dock_arrangement);"),
              "0");
    // Lists every table, index, trigger and view except SQLite's automatic indexes, so an added or
    // lost object fails the test. The inner ORDER BY fixes the order.
    EXPECT_EQ(sqlite3(path,
                      "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type IN "
                      "('table','index','trigger','view') AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name);"),
              "__korvel_maintenance_progress,__korvel_migration_history,__korvel_schema_state,dock_arrangement,layouts,"
              "work_environment_state");
    EXPECT_EQ(sqlite3(path, "SELECT strict FROM pragma_table_list WHERE name = 'layouts';"), "1");

    // A second create never touches what is there.
    std::string before = bytes_of(path);
    // The refusal must come before any write, which the byte comparison after it confirms.
    EXPECT_EQ(error_of([&] { AppDatabase::create_fresh(path); }), "app.db already exists at " + path.string());
    EXPECT_TRUE(bytes_of(path) == before);
    // The refused create must also leave the file fit to be opened.
    auto reopened = AppDatabase::open(path);
    EXPECT_EQ(reopened.path(), path);
}

TEST(AppDatabase, OpenRefusesForeignOrStaleFiles) {
    testutil::TempDir dir;
    // Makes a current file and closes it at the end of the statement; each case then spoils one
    // thing with the sqlite3 helper, so its error has a single cause.
    auto good = [&](const std::string& name) {
        auto p = dir / name;
        AppDatabase::create_fresh(p);
        return p;
    };
    // `make` runs only when the loop reaches its case. All cases share one folder, so each uses
    // its own file name.
    struct Case {
        std::string name;
        std::function<fs::path()> make;
        std::string error;  // "{}" stands for the path
    } cases[] = {
        {"foreign",
         [&] {
             auto p = dir / "foreign.db";
             // A database that never sets its application ID has 0 there, which is the number in
             // the expected error.
             sqlite3(p, "CREATE TABLE notes(x); INSERT INTO notes VALUES ('mine');");
             return p;
         },
         "app.db application ID 0 is not current"},
        {"profile.db identity",
         [&] {
             auto p = good("kvlp.db");
             sqlite3(p, "PRAGMA application_id = 1263946832;");
             return p;
         },
         "app.db application ID 1263946832 is not current"},
        {"newer version",
         [&] {
             auto p = good("v2.db");
             // The application ID is still right here, so the refusal comes from the version
             // alone.
             sqlite3(p, "PRAGMA user_version = 2;");
             return p;
         },
         "app.db schema version 2 is not current (1)"},
        {"no checkpoint row",
         [&] {
             auto p = good("norow.db");
             sqlite3(p, "DELETE FROM __korvel_schema_state;");
             return p;
         },
         "Failed to read app.db schema checkpoint: no row returned"},
        {"no checkpoint table",
         [&] {
             auto p = dir / "stamped.db";
             // Both stamps are current but the schema is not, so the open gets past the ID and
             // version checks and fails at the checkpoint table.
             sqlite3(p, "PRAGMA application_id = 1263944004; PRAGMA user_version = 1; CREATE TABLE t(x);");
             return p;
         },
         "Failed to read app.db schema checkpoint: no such table: __korvel_schema_state"},
        {"old checkpoint",
         [&] {
             auto p = good("cp.db");
             // The header still says version 1; only the checkpoint row disagrees, and that is
             // enough for a refusal.
             sqlite3(p, "UPDATE __korvel_schema_state SET schema_version = 0;");
             return p;
         },
         "app.db schema checkpoint 0 is not current"},
        {"directory",
         [&] {
             auto p = dir / "dir.db";
             // A directory is reported like a missing file. It stays in place for the `ensure`
             // check after the loop.
             fs::create_directory(p);
             return p;
         },
         "app.db does not exist at {}"},
        {"missing", [&] { return dir / "missing.db"; }, "app.db does not exist at {}"},
        {"not a database",
         [&] {
             auto p = dir / "text.db";
             // The file exists, so the failure comes at the first read of its content, which is
             // the application ID.
             std::ofstream(p) << "this is a text file, long enough to be read as a header by SQLite......\n";
             return p;
         },
         "Failed to read app.db application ID: file is not a database"},
    };
    for (auto& c : cases) {
        fs::path p = c.make();
        // The directory and the missing path have no content to compare, so they get an empty
        // string and skip the check below.
        std::string before = fs::is_regular_file(p) ? bytes_of(p) : "";
        std::string expected = c.error;
        // The folder is new on each run, so the path can be filled in only now.
        if (auto pos = expected.find("{}"); pos != std::string::npos) expected.replace(pos, 2, p.string());
        EXPECT_EQ(error_of([&] { AppDatabase::open(p); }), expected) << c.name;
        if (fs::is_regular_file(p)) {
            EXPECT_TRUE(bytes_of(p) == before) << c.name << ": a refused file is left as it is";
        }
    }
    // `ensure` creates what is missing and refuses a directory in the way.
    EXPECT_EQ(error_of([&] { AppDatabase::ensure(dir / "dir.db"); }),
              "app.db already exists at " + (dir / "dir.db").string());
    { auto made = AppDatabase::ensure(dir / "new/app.db"); }
    { auto opened = AppDatabase::ensure(dir / "new/app.db"); }
}

// A file size limit makes the create fail at two different depths. Both times nothing may stay
// behind, since a leftover app.db would make the next create refuse with "already exists".
TEST(AppDatabase, FailedCreateRemovesWhatItMade) {
    // 2 KB: the opener fails switching to WAL; 34 KB: the schema transaction fails at its commit.
    for (rlim_t bytes : {rlim_t(2048), rlim_t(34000)}) {
        testutil::TempDir dir;
        auto path = dir / "data/app.db";
        std::string error;
        {
            // The limit lives in this inner block, so it has ended before the second create below
            // needs to write a full file.
            testutil::FileSizeLimit limit(bytes);
            error = error_of([&] { AppDatabase::create_fresh(path); });
        }
        EXPECT_NE(error, "<no error>");
        // SQLite's side files are checked along with the database, because a stale journal or WAL
        // must not meet the next file of that name.
        for (const char* name : {"data/app.db", "data/app.db-wal", "data/app.db-shm", "data/app.db-journal"})
            EXPECT_FALSE(fs::exists(dir / name)) << bytes << ": " << name << " after " << error;
        // The next try starts from nothing and succeeds.
        { auto db = AppDatabase::create_fresh(path); }
        EXPECT_EQ(sqlite3(path, "PRAGMA user_version;"), "1");
    }
}

// A replacement takes effect whole or not at all: after both failures the old layouts a and b and
// the active b are still there.
TEST(AppDatabase, ReplaceLayoutsIsOneTransaction) {
    testutil::TempDir dir;
    auto path = dir / "app.db";
    auto db = AppDatabase::create_fresh(path);
    db.replace_layouts({layout("a"), layout("b")}, "b");
    db.set_dock_arrangement("{\"dock\":1}");
    EXPECT_EQ(sqlite3(path, "SELECT group_concat(id, ',') FROM layouts;"), "a,b");

    // The active id zzz is not among the new layouts, so its foreign key fails after c was
    // accepted, and c must be undone too.
    EXPECT_EQ(error_of([&] { db.replace_layouts({layout("c")}, "zzz"); }),
              "Failed to set migrated active Layout: FOREIGN KEY constraint failed");
    EXPECT_EQ(error_of([&] {
                  // Layout d has creation time 5 and update time 4, which breaks the check; c
                  // before it is valid and still must not remain.
                  db.replace_layouts({layout("c"), layout("d", 5, 4)}, "c");
              }),
              "Failed to upsert Layout d: CHECK constraint failed: updated_at_unix_ms >= created_at_unix_ms");
    EXPECT_EQ(sqlite3(path, "SELECT group_concat(id, ',') FROM layouts;"), "a,b");
    EXPECT_EQ(sqlite3(path, "SELECT active_layout_id FROM work_environment_state;"), "b");

    // An empty list without an active id clears both tables, so no active row is left pointing at
    // a removed layout.
    db.replace_layouts({}, std::nullopt);
    EXPECT_EQ(sqlite3(path, "SELECT count(*) FROM layouts;"), "0");
    EXPECT_EQ(sqlite3(path, "SELECT count(*) FROM work_environment_state;"), "0");
    EXPECT_EQ(sqlite3(path, "SELECT snapshot_json FROM dock_arrangement;"), "{\"dock\":1}") << "the dock row stays";
}

TEST(AppDatabase, RowsKeepTheirChecks) {
    testutil::TempDir dir;
    auto path = dir / "app.db";
    auto db = AppDatabase::create_fresh(path);
    auto& c = db.connection();
    EXPECT_EQ(error_of([&] { AppDatabase::upsert_layout_row(c, layout("x", 100, 99)); }),
              "Failed to upsert Layout x: CHECK constraint failed: updated_at_unix_ms >= created_at_unix_ms");
    // The times 1 and 2 are in order, so only the empty id breaks a check; the message shows that
    // empty id between "Layout" and the colon.
    EXPECT_EQ(error_of([&] { AppDatabase::upsert_layout_row(c, layout("", 1, 2)); }),
              "Failed to upsert Layout : CHECK constraint failed: length(id) > 0");
    AppDatabase::upsert_layout_row(c, layout("x", 100, 200));
    // The same id again replaces the whole row, the creation time included: 100 becomes 50, and no
    // second row appears.
    AppDatabase::upsert_layout_row(c, LayoutRecord{"x", "Renamed", "star", "{\"hue\":3}", 50, 60, "[]"});
    EXPECT_EQ(
        sqlite3(path,
                "SELECT name, icon, color_json, created_at_unix_ms, updated_at_unix_ms, snapshot_json FROM layouts;"),
        "Renamed|star|{\"hue\":3}|50|60|[]");

    db.set_dock_arrangement("first");
    // The refused empty snapshot must leave the earlier one in place.
    EXPECT_EQ(error_of([&] { db.set_dock_arrangement(""); }),
              "Failed to save Dock Arrangement: CHECK constraint failed: length(snapshot_json) > 0");
    EXPECT_EQ(sqlite3(path, "SELECT snapshot_json FROM dock_arrangement;"), "first");

    db.replace_layouts({layout("x")}, "x");
    // The active row refers to x, so even a plain DELETE on this connection is refused; foreign
    // keys are enforced here and not only inside `replace_layouts`.
    EXPECT_EQ(error_of([&] { c.exec("DELETE FROM layouts WHERE id = 'x'"); }), "FOREIGN KEY constraint failed");
}

// Tells two kinds of failure apart: a refused database write leaves the state usable, while a
// std::logic_error thrown by the operation blocks it from then on.
TEST(AppDatabaseState, PoisonedLockRefusesEveryLaterCall) {
    testutil::TempDir dir;
    app_store::AppDatabaseState state(AppDatabase::create_fresh(dir / "app.db"));
    // An ordinary failure is an answer, not a poisoning.
    EXPECT_EQ(
        error_of([&] { state.with([](AppDatabase& db) { db.set_dock_arrangement(""); }); }).rfind("Failed to save", 0),
        0u);
    // Shows that the failed write above did not poison the lock, and that `with` hands back the
    // operation's result.
    EXPECT_EQ(state.with([](AppDatabase&) { return 7; }), 7);
    // An operation that ends abnormally poisons the lock for good.
    EXPECT_EQ(error_of([&] { state.with([](AppDatabase&) -> int { throw std::logic_error("broken invariant"); }); }),
              "broken invariant");
    // Asked twice, because the first refusal must not clear the poisoning.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(error_of([&] { state.with([](AppDatabase&) { return 1; }); }), "app.db lock was poisoned");
}
