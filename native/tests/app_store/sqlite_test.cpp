// Opening connections and the bookkeeping tables every store carries.
#include <SQLiteCpp/Statement.h>

#include "app_store/helpers.hpp"
#include "services/sqlite/sqlite.hpp"
#include "sqlite_schema/schema.hpp"

using namespace korvel;
using services::sqlite::SqliteJournalMode;
using testutil::error_of;
using testutil::sqlite3;

namespace {

// Reads the setting through the caller's own connection, because foreign_keys and busy_timeout
// belong to one connection and a second one would report its own values. The first column comes
// back as text, so an integer setting of 5000 compares as "5000".
std::string pragma(SQLite::Database& db, const char* name) {
    SQLite::Statement q(db, std::string("PRAGMA ") + name);
    q.executeStep();
    return q.getColumn(0).getString();
}

// Asks the sqlite3 tool, a separate process, so the list holds only what has been committed to the
// file. Indexes that SQLite makes for a TEXT PRIMARY KEY have another type and stay out of the
// list.
std::string tables(const std::filesystem::path& db) {
    return sqlite3(
        db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name);");
}

}  // namespace

TEST(SqliteSchema, BookkeepingScriptIsExact) {
    const std::string expected =
        "\n"
        "CREATE TABLE IF NOT EXISTS __korvel_schema_state (\n"
        "    singleton INTEGER PRIMARY KEY CHECK(singleton = 1),\n"
        "    schema_version INTEGER NOT NULL\n"
        ");\n"
        "CREATE TABLE IF NOT EXISTS __korvel_migration_history (\n"
        "    migration_id TEXT PRIMARY KEY,\n"
        "    checksum TEXT NOT NULL,\n"
        "    source_version INTEGER NOT NULL,\n"
        "    target_version INTEGER NOT NULL,\n"
        "    applied_at_unix_ms INTEGER NOT NULL\n"
        ");\n"
        "CREATE TABLE IF NOT EXISTS __korvel_maintenance_progress (\n"
        "    migration_id TEXT PRIMARY KEY,\n"
        "    cursor TEXT,\n"
        "    complete INTEGER NOT NULL DEFAULT 0,\n"
        "    updated_at_unix_ms INTEGER NOT NULL\n"
        ");\n";
    EXPECT_EQ(sqlite_schema::bookkeeping_script(), expected);
    // A change made to both the script and the text above still fails here if it alters the
    // length.
    EXPECT_EQ(sqlite_schema::bookkeeping_script().size(), 578u);
}

TEST(SqliteConnection, ConfiguresForeignKeysBusyTimeoutAndJournalMode) {
    testutil::TempDir dir;
    auto path = dir / "a.db";
    {
        // Each block closes its connection before the next one opens the file again, so the later
        // opens start from what the file itself keeps.
        auto db = services::sqlite::open_database(path, SqliteJournalMode::Wal);
        EXPECT_EQ(pragma(db, "foreign_keys"), "1");
        EXPECT_EQ(pragma(db, "busy_timeout"), "5000");
        EXPECT_EQ(pragma(db, "journal_mode"), "wal");
        // The read-only check at the end inserts into this table. Without it that insert would
        // fail with a missing table instead of the refused write.
        db.exec("CREATE TABLE t(x)");
    }
    {
        // Already WAL: stays WAL; Keep neither reads nor changes it.
        auto again = services::sqlite::open_database(path, SqliteJournalMode::Wal);
        EXPECT_EQ(pragma(again, "journal_mode"), "wal");
        auto kept = services::sqlite::open_database(path, SqliteJournalMode::Keep);
        EXPECT_EQ(pragma(kept, "journal_mode"), "wal");
    }
    {
        // SQLite leaves WAL mode only when no other connection has the file open, so the two
        // connections of the block above must be closed by now.
        auto del = services::sqlite::open_database(path, SqliteJournalMode::Delete);
        EXPECT_EQ(pragma(del, "journal_mode"), "delete");
    }
    // WAL is recorded in the database file, so a new connection from the tool would still answer
    // "wal" if the switch had not reached the file.
    EXPECT_EQ(sqlite3(path, "PRAGMA journal_mode;"), "delete");
    auto ro = services::sqlite::open_read_only_database(path);
    EXPECT_EQ(pragma(ro, "foreign_keys"), "1");
    EXPECT_EQ(pragma(ro, "busy_timeout"), "5000");
    EXPECT_EQ(error_of([&] { ro.exec("INSERT INTO t VALUES (1)"); }), "attempt to write a readonly database");
}

TEST(SqliteConnection, OpenFailuresCreateNothing) {
    testutil::TempDir dir;
    auto missing_dir = dir / "no/such/dir/a.db";
    EXPECT_EQ(error_of([&] { services::sqlite::open_database(missing_dir, SqliteJournalMode::Wal); }),
              "Failed to open database: unable to open database file");
    // Looks at the topmost missing folder: creating even a part of the path "no/such/dir" would be
    // noticed.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    auto missing = dir / "missing.db";
    EXPECT_EQ(error_of([&] { services::sqlite::open_read_only_database(missing); }),
              "Failed to open database: unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SqliteSchema, BootstrapIsRepeatable) {
    testutil::TempDir dir;
    auto path = dir / "b.db";
    {
        auto db = services::sqlite::open_database(path, SqliteJournalMode::Delete);
        sqlite_schema::bootstrap_sqlite_history(db);
        // This row stands between two bootstrap calls. Version 4 read back below shows that the
        // second call neither recreated the table nor reset its row.
        db.exec("INSERT INTO __korvel_schema_state VALUES (1, 4)");
        sqlite_schema::bootstrap_sqlite_history(db);
    }
    EXPECT_EQ(tables(path), "__korvel_maintenance_progress,__korvel_migration_history,__korvel_schema_state");
    EXPECT_EQ(sqlite3(path, "SELECT schema_version FROM __korvel_schema_state;"), "4");
    // SQLite keeps the text of a CREATE statement without IF NOT EXISTS and the closing semicolon
    // but with its inner line breaks and spaces, so the layout of the script shows up here.
    EXPECT_EQ(sqlite3(path, "SELECT sql FROM sqlite_master WHERE name = '__korvel_schema_state';"),
              "CREATE TABLE __korvel_schema_state (\n"
              "    singleton INTEGER PRIMARY KEY CHECK(singleton = 1),\n"
              "    schema_version INTEGER NOT NULL\n"
              ")");
}

TEST(SqliteSchema, SnapshotIsAllOrNothing) {
    testutil::TempDir dir;
    auto path = dir / "c.db";
    {
        auto db = services::sqlite::open_database(path, SqliteJournalMode::Delete);
        db.exec("CREATE TABLE existing(x)");
        // The store's own script fails on a table that is there: nothing of the call remains.
        EXPECT_EQ(error_of([&] {
                      // "fresh" is created before the second statement fails, so there is real
                      // work to undo when the error arrives.
                      sqlite_schema::initialize_sqlite_snapshot(db, "CREATE TABLE fresh(y);\nCREATE TABLE existing(x);",
                                                                3);
                  }),
                  "Failed to apply schema snapshot: table existing already exists");
    }
    // Neither "fresh" nor a bookkeeping table is left, so those tables belong to the same
    // transaction as the store's script.
    EXPECT_EQ(tables(path), "existing");

    {
        auto db = services::sqlite::open_database(path, SqliteJournalMode::Delete);
        sqlite_schema::initialize_sqlite_snapshot(db, "CREATE TABLE fresh(y);", 3);
    }
    EXPECT_EQ(tables(path),
              "__korvel_maintenance_progress,__korvel_migration_history,__korvel_schema_state,existing,fresh");
    // The tool separates columns with "|": singleton 1 and schema version 3.
    EXPECT_EQ(sqlite3(path, "SELECT singleton, schema_version FROM __korvel_schema_state;"), "1|3");

    // Bookkeeping tables that exist already keep their content; the checkpoint takes the new version.
    {
        auto db = services::sqlite::open_database(path, SqliteJournalMode::Delete);
        sqlite_schema::initialize_sqlite_snapshot(db, "CREATE TABLE later(z);", 9);
    }
    // The singleton key allows just one row, so the new version replaces 3 with 9 and the count
    // stays 1.
    EXPECT_EQ(sqlite3(path, "SELECT count(*), max(schema_version) FROM __korvel_schema_state;"), "1|9");

    // A failure inside an open transaction of the caller: the begin step reports it.
    auto db = services::sqlite::open_database(path, SqliteJournalMode::Delete);
    // SQLite has no nested BEGIN, so the snapshot call fails at its first step, before its script
    // runs.
    db.exec("BEGIN");
    EXPECT_EQ(error_of([&] { sqlite_schema::initialize_sqlite_snapshot(db, "CREATE TABLE x(a);", 1); }),
              "Failed to begin schema snapshot transaction: cannot start a transaction within a transaction");
}
