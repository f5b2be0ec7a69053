// plugins.db: creation, the verification of existing files (damaged ones made with the sqlite3
// tool), and creation surviving a kill at any moment.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "startup_updates/fixture.hpp"
#include "plugin_store/runtime.hpp"
#include "plugin_store/store.hpp"

using namespace korvel;
using namespace korvel::plugin_store;
using testutil::error_of;
using testutil::sqlite3;

namespace {

// Creates plugin stores in temporary folders and checks what is on disk, both through the sqlite3
// tool and by opening the file again with PluginStoreRuntime. The helper here lets its store
// object go out of scope before it returns the path, so the tests then work on a file that no
// connection of their own holds. Damage is made with SQL or by overwriting the file, and the
// refusal is compared with an expected message. The kill test forks a child that creates the
// store, and the parent judges what is left once the child has been reaped. The last test needs no
// file and checks how plugin ids map to table name prefixes.
fs::path fresh(const testutil::TempDir& dir) {
    fs::path p = dir / "data/plugins.db";
    { auto store = PluginStore::create_fresh(p); }
    return p;
}

// Sorted because directory_iterator gives entries in no fixed order, and the tests compare whole
// lists. It does not descend into subfolders.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(PluginStoreFile, CreatesAVerifiedStore) {
    // Pins the length of the schema script, so an edit that changes it fails here first.
    EXPECT_EQ(plugin_store_schema_script().size(), 647u);
    testutil::TempDir dir;
    fs::path p = fresh(dir);
    // Only the file itself is left: no temporary sibling, no log.
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"plugins.db"});
    // Each statement prints one line, which gives the four lines expected. The application id, the
    // user version and WAL mode are kept in the database file itself, so a separate process sees
    // them.
    EXPECT_EQ(sqlite3(p,
                      "PRAGMA application_id; PRAGMA user_version; PRAGMA journal_mode;"
                      "SELECT schema_version FROM __korvel_schema_state;"),
              "1263947852\n1\nwal\n1");
    // The full list is compared, so an additional table fails this as surely as a missing one.
    EXPECT_EQ(sqlite3(p, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
              "__korvel_maintenance_progress\n__korvel_migration_history\n__korvel_plugin_objects\n"
              "__korvel_plugin_schema_versions\n__korvel_schema_state");
    EXPECT_NO_THROW(PluginStoreRuntime::open(p));
}

TEST(PluginStoreFile, CreationNeverTouchesWhatExists) {
    testutil::TempDir dir;
    // A folder in the way counts as existing too, although it could never be opened as a database.
    fs::create_directories(dir / "data/plugins.db");
    EXPECT_EQ(error_of([&] { PluginStore::create_fresh(dir / "data/plugins.db"); }),
              "plugin store already exists: " + (dir / "data/plugins.db").string());
    EXPECT_TRUE(fs::is_directory(dir / "data/plugins.db"));
    EXPECT_EQ(entries(dir / "data"), std::vector<std::string>{"plugins.db"});

    // SQLite takes an empty file for a new database and would fill it in, so the refusal has to
    // come before SQLite gets to write. The size of 0 afterwards shows that it did.
    testutil::write(dir / "x/plugins.db", "");
    EXPECT_EQ(error_of([&] { PluginStore::create_fresh(dir / "x/plugins.db"); }),
              "plugin store already exists: " + (dir / "x/plugins.db").string());
    EXPECT_EQ(fs::file_size(dir / "x/plugins.db"), 0u);
}

TEST(PluginStoreFile, AFailedCreationLeavesNothing) {
    testutil::TempDir dir;
    fs::create_directories(dir / "data");
    {
        testutil::FileSizeLimit limit(4096);  // SQLite's writes fail part-way
        // error_of gives "<no error>" when nothing was thrown. The message is left open here; what
        // counts is that the failure is reported.
        EXPECT_NE(error_of([&] { PluginStore::create_fresh(dir / "data/plugins.db"); }), "<no error>");
    }
    // Neither plugins.db nor a temporary file may remain, or a later creation could meet the
    // remains.
    EXPECT_TRUE(entries(dir / "data").empty());
}

// A process killed at any moment of the creation leaves either no plugins.db or a complete one,
// never the empty or half-made file that every later start would refuse.
TEST(PluginStoreFile, AKillDuringCreationNeverLeavesAHalfMadeFile) {
    testutil::TempDir dir;
    for (int i = 0; i < 24; ++i) {
        // Each run has its own folder, so a temporary file left by one kill cannot influence the
        // next run.
        fs::path p = dir / fmt::format("run{}/plugins.db", i);
        fs::create_directories(p.parent_path());
        pid_t child = ::fork();
        if (child == 0) {
            // An exception must not leave this block: it would carry the child into the test
            // framework and the parent's cleanup of the temporary folder. _exit ends the child
            // without running destructors or exit handlers for the same reason.
            try {
                auto store = PluginStore::create_fresh(p);
            } catch (...) {}
            ::_exit(0);
        }
        // The delay grows from 0 to 6900 microseconds in steps of 300, so the kills fall at
        // different points of the creation. A child that has already finished stays a zombie until
        // waitpid, so the signal cannot reach an unrelated process.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * i));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been reaped by now, so the file can no longer change between this check
        // and the open.
        if (fs::exists(p)) {
            EXPECT_NO_THROW(PluginStoreRuntime::open(p)) << "run " << i;
        } else {
            // A fresh creation still works beside whatever temporary file the kill left.
            EXPECT_NO_THROW(PluginStore::create_fresh(p)) << "run " << i;
        }
    }
}

TEST(PluginStoreFile, OpenRefusesDamagedFiles) {
    // Shared by the cases where the file's identity is wrong, before its tables matter.
    const std::string identity = "invalid plugin store: current plugin store has an incompatible host identity";
    struct Case {
        const char* what;
        std::string sql;  // applied to a fresh store; empty: the file is made empty
        std::string error;
    };
    // The expected messages also fix the order of the checks. The empty file has no tables either,
    // yet the identity is what gets reported. With __korvel_schema_state dropped, the error names
    // a schema object and not an unreadable checkpoint, so the tables are compared before the
    // checkpoint is read. The spacing case works because SQLite keeps the text of a CREATE TABLE
    // as it was written.
    const std::vector<Case> cases = {
        {"zero-byte file", "", identity},
        {"user_version 2", "PRAGMA user_version = 2;", identity},
        {"another application id", "PRAGMA application_id = 1;", identity},
        {"metadata table rewritten with other spacing",
         "DROP TABLE __korvel_plugin_objects; CREATE TABLE IF NOT EXISTS __korvel_plugin_objects (plugin_id TEXT NOT "
         "NULL CHECK (length(plugin_id) > 0), object_type TEXT NOT NULL CHECK (object_type IN ('table', 'index')), "
         "logical_table TEXT NOT NULL CHECK (length(logical_table) > 0), logical_name TEXT NOT NULL CHECK "
         "(length(logical_name) > 0), physical_name TEXT NOT NULL CHECK (length(physical_name) > 0), PRIMARY KEY "
         "(plugin_id, object_type, logical_table, logical_name)) STRICT;",
         "invalid plugin store: host-owned plugin schema object __korvel_plugin_objects differs from the current "
         "snapshot"},
        {"two host tables removed: the first in fingerprint order is named",
         "DROP TABLE __korvel_schema_state; DROP TABLE __korvel_migration_history;",
         "invalid plugin store: host-owned plugin schema object __korvel_migration_history differs from the current "
         "snapshot"},
        {"checkpoint 2", "UPDATE __korvel_schema_state SET schema_version = 2;",
         "invalid plugin store: current plugin migration checkpoint is not current"},
        {"no checkpoint row", "DELETE FROM __korvel_schema_state;",
         "failed to read current plugin migration checkpoint: query returned no rows"},
    };
    for (const auto& c : cases) {
        testutil::TempDir dir;
        fs::path p = fresh(dir);
        if (c.sql.empty()) {
            fs::remove(p);
            testutil::write(p, "");
        } else {
            // The tool's connection is the last one on the file, so closing it folds the log back
            // and the damage ends up in plugins.db itself.
            sqlite3(p, c.sql);
        }
        // Taken after the damage and before the open, so a difference later can only come from the
        // open.
        auto before = testutil::read(p);
        EXPECT_EQ(error_of([&] { PluginStoreRuntime::open(p); }), c.error) << c.what;
        // The empty file is checked for its message only.
        if (!c.sql.empty()) {
            EXPECT_EQ(testutil::read(p), before) << c.what << ": a refused file is not changed";
        }
    }
    testutil::TempDir dir;
    testutil::write(dir / "garbage.db", std::string(4096, 'x'));
    // rfind with position 0 is a starts-with test. The rest of the message is not pinned, and "<no
    // error>" would give npos and fail.
    EXPECT_EQ(error_of([&] { PluginStoreRuntime::open(dir / "garbage.db"); }).rfind("failed to", 0), 0u);
    EXPECT_EQ(error_of([&] { PluginStoreRuntime::open(dir / "missing.db"); }),
              "plugin store does not exist: " + (dir / "missing.db").string());
}

TEST(PluginStoreFile, PluginTablesMayStandBesideTheHostTables) {
    testutil::TempDir dir;
    fs::path p = fresh(dir);
    // AUTOINCREMENT makes SQLite add its own sqlite_sequence table, so the open has to accept that
    // one as well as the plugin's table and index.
    sqlite3(p,
            "CREATE TABLE p_acme_notes_items (id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT);"
            "CREATE INDEX idx_p_acme_notes_items_body ON p_acme_notes_items (body);"
            "INSERT INTO p_acme_notes_items(body) VALUES ('x');");
    EXPECT_NO_THROW(PluginStoreRuntime::open(p));
}

// In the prefix a dot becomes one underscore, a hyphen becomes two, and one more underscore closes
// it. Dropping the hyphen or mapping it to a single underscore would let different ids share
// tables.
TEST(PluginStoreFile, TablePrefixesAreInjective) {
    EXPECT_EQ(plugin_table_prefix("korvel.recents"), "p_korvel_recents_");
    EXPECT_EQ(plugin_table_prefix("acme.my-tool"), "p_acme_my__tool_");
    EXPECT_NE(plugin_table_prefix("acme.my-tool"), plugin_table_prefix("acme.mytool"));
    EXPECT_NE(plugin_table_prefix("acme.a--b"), plugin_table_prefix("acme.a-b"));
    // A table of one id is never inside another id's prefix (the prefix followed by a letter).
    const std::vector<std::string> ids = {"a.bc", "a.b-c", "a.b--c", "ab.c1", "a.bc-d", "a.bcd", "a1.b2", "a.b-cd"};
    // Both orders of each pair are tried, since x may fall into y's prefix without the reverse
    // being true.
    for (const auto& x : ids)
        for (const auto& y : ids) {
            if (x == y) continue;
            const std::string py = plugin_table_prefix(y);
            for (const char* table : {"a", "c_d", "d__e", "cd"}) {
                std::string name = plugin_table_prefix(x) + table;
                // The letter test decides the close cases. For x "a.bc-d" and y "a.bc", the table
                // "p_a_bc__d_a" does start with "p_a_bc_", but the next character is an
                // underscore, so it is not taken for a table of "a.bc". The cast is needed because
                // isalpha is undefined for negative char values.
                EXPECT_FALSE(name.rfind(py, 0) == 0 && name.size() > py.size() &&
                             std::isalpha(static_cast<unsigned char>(name[py.size()])))
                    << name << " of " << x << " would belong to " << y;
            }
        }
}
