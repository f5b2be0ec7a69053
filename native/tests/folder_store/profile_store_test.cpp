// profile.db: creation, the exact-schema verification and its refusals, the version-2 upgrade, the
// triggers, and the busy timeout against a second process.
#include <chrono>
#include <thread>

#include "folder_store/helpers.hpp"
#include "folder_store/profile_store.hpp"
#include "folder_store/schema.hpp"
#include "folder_store/state.hpp"

using namespace korvel::folder_store;
using testutil::error_of;
using testutil::sqlite3;
namespace fs = std::filesystem;

namespace {

// The values are the profile id, the creation time in milliseconds and the profile epoch. The
// tests compare against them literally, so a changed value here must be changed in the expected
// strings too. Epoch 2 leaves room for the trigger test to try lowering it to 1.
const ProfileSeed kSeed{"0b7f3c1e-2d4a-4c5b-8e6f-1a2b3c4d5e6f", 1700000000000, 2};

// Prefix shared by the refusals that come from verification. Errors about a missing or already
// existing file, or about a statement that failed, have other prefixes and are spelled out where
// they are expected.
std::string invalid(const std::string& m) { return "invalid profile store: " + m; }

// A version-2 store as an older build wrote it: the same script without folders.developer_hidden
// and without network_bookmarks.
std::string v2_script() {
    std::string s(kProfileSchema);
    // Erases from the start of "from" up to, but not including, the next "to" after it. If "from"
    // is not in the script, the expectation records that and erase then throws out_of_range, so a
    // test cannot go on with an uncut script.
    auto cut = [&](const std::string& from, const std::string& to) {
        auto a = s.find(from);
        auto b = s.find(to, a);
        EXPECT_NE(a, std::string::npos);
        s.erase(a, b - a);
    };
    // Both patterns carry their indentation, so the cut takes whole column text and leaves the
    // entity_revision line as it was.
    cut("    developer_hidden", "    entity_revision");
    // The end mark is not found in the script, so b is npos and erase clamps the huge count to the
    // end of the string. Whatever follows the table in the script goes with it, which is right for
    // the table's own index but would also drop any later table added behind it.
    cut("CREATE TABLE network_bookmarks", "\xff");  // to the end
    return s;
}

// db is initialised from dir, so dir has to be declared first. The data directory is not made
// here; create() has to cope with its absence, and tests that write the file themselves make it
// first.
struct Store {
    testutil::TempDir dir;
    fs::path db = dir / "data/profile.db";
    void create() { ProfileStore::create(db, kSeed); }
};

}  // namespace

TEST(ProfileStore, CreatesAVerifiedStoreWithItsStamps) {
    Store s;
    s.create();
    // These three are read by a separate sqlite3 process, so they must be stored in the file
    // itself. WAL mode is a lasting property of an SQLite database, unlike settings such as
    // foreign_keys that belong to one connection.
    EXPECT_EQ(sqlite3(s.db, "PRAGMA application_id; PRAGMA user_version; PRAGMA journal_mode;"), "1263946832\n3\nwal");
    // The commit revision of a new store starts at 0. The schema version comes from the build,
    // while the id, epoch and time come from the seed.
    EXPECT_EQ(sqlite3(s.db,
                      "SELECT profile_id, schema_version, profile_epoch, commit_revision, created_at_unix_ms "
                      "FROM profile_state;"),
              "0b7f3c1e-2d4a-4c5b-8e6f-1a2b3c4d5e6f|3|2|0|1700000000000");
    // Ordering by rowid shows the order of insertion: tags, rating, calendar. The coalesce makes
    // an SQL NULL visible as the word null.
    EXPECT_EQ(sqlite3(s.db,
                      "SELECT slot, coalesce(presentation_json, 'null'), updated_at_unix_ms FROM global_property_slots "
                      "ORDER BY rowid;"),
              "tags|null|1700000000000\nrating|null|1700000000000\ncalendar|null|1700000000000");
    // The stored statement texts are exactly the script's.
    auto store = ProfileStore::open(s.db);
    EXPECT_EQ(ProfileStore::state(store.connection()).profile_id, kSeed.profile_id);
    // The count is fixed on purpose: a schema change that alters the number of fingerprint entries
    // has to update it here.
    EXPECT_EQ(schema_fingerprint(store.connection()).size(), 30u);
}

TEST(ProfileStore, CreationRefusals) {
    Store s;
    fs::create_directories(s.db.parent_path());
    testutil::write_file(s.db, "someone's data");
    // The path is refused because something exists there, whatever its content, and the next check
    // shows that the file was not opened for writing or replaced.
    EXPECT_EQ(error_of([&] { s.create(); }), "profile store already exists: " + s.db.string());
    EXPECT_EQ(testutil::read_file(s.db), "someone's data");

    // Epoch 0 is refused by the schema after the path was reserved: nothing is left behind.
    Store t;
    ProfileSeed bad = kSeed;
    bad.profile_epoch = 0;
    // rfind with position 0 can match at the start only, so this is a prefix test. The rest of the
    // message is SQLite's own text and is left open.
    EXPECT_EQ(error_of([&] { ProfileStore::create(t.db, bad); }).rfind("failed to initialize profile state: ", 0), 0u);
    // The two companion files belong to WAL mode, and a stray one beside a path without a database
    // would count as leftovers just as much as the database file.
    EXPECT_FALSE(fs::exists(t.db));
    EXPECT_FALSE(fs::exists(t.db.string() + "-wal"));
    EXPECT_FALSE(fs::exists(t.db.string() + "-shm"));
}

TEST(ProfileStore, OpeningRefusals) {
    // Cases starting with this mark are built from the script by sqlite3 (the triggers keep a made
    // store's state row from being changed); the others change a store made by ProfileStore::create.
    const std::string kScripted = "-- scripted\n";
    // The two id columns that follow the leading 1 in a profile_state row, shared by cases that
    // write the row by hand.
    const std::string kIds = "'0b7f3c1e-2d4a-4c5b-8e6f-1a2b3c4d5e6f', '44444444-4444-4444-8444-444444444444'";
    struct Case {
        const char* name;
        std::string sql;  // applied with sqlite3 to a fresh store
        std::string error;
    };
    // Each case breaks one thing and leaves the earlier checks satisfied, so the expected message
    // names the check that has to catch it. The index with an extra space has the same structure
    // as the real one; it is refused because SQLite keeps the CREATE text as written and the
    // comparison is on that text. Rows that the database would reject are put in with foreign keys
    // or CHECK constraints switched off for that sqlite3 run.
    const std::vector<Case> cases = {
        {"foreign application id", "PRAGMA application_id = 1234;", invalid("unexpected SQLite application ID 1234")},
        {"newer version", "PRAGMA user_version = 4;", invalid("schema version 4 is not supported by this build")},
        {"state disagrees", kScripted + "INSERT INTO profile_state VALUES (1, " + kIds + ", 2, 2, 0, 0, 1, 1);",
         invalid("profile state version 2 disagrees with schema version 3")},
        {"one extra space in a stored CREATE text",
         "DROP INDEX network_bookmarks_by_label; CREATE INDEX network_bookmarks_by_label ON network_bookmarks  "
         "(label);",
         invalid("schema objects differ from the current profile snapshot")},
        {"an extra index", "CREATE INDEX folders_by_lifecycle ON folders (lifecycle);",
         invalid("schema objects differ from the current profile snapshot")},
        {"an extra table", "CREATE TABLE notes (x TEXT);",
         invalid("schema objects differ from the current profile snapshot")},
        // "_" in a LIKE pattern matches any character: a name that merely looks like SQLite's own must not
        // slip past the comparison.
        {"an extra table named like SQLite's own", "CREATE TABLE sqlitex_notes (x TEXT);",
         invalid("schema objects differ from the current profile snapshot")},
        {"a dangling foreign key",
         "PRAGMA foreign_keys = OFF; INSERT INTO folder_locations VALUES ('00000000-0000-4000-8000-000000000001', "
         "'00000000-0000-4000-8000-000000000002', '/x', '/x', NULL, NULL, 'current', 'available', 1, 1);",
         invalid("foreign-key violation in folder_locations row 1")},
        {"a bad profile id",
         kScripted + "PRAGMA ignore_check_constraints = ON; INSERT INTO profile_state VALUES (1, 'nope', "
                     "'44444444-4444-4444-8444-444444444444', 3, 2, 0, 0, 1, 1);",
         invalid("SQLite quick_check reported CHECK constraint failed in profile_state")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        // The mark is matched at the start of the SQL and then cut off, so it selects the way the
        // store is built without reaching sqlite3.
        if (c.sql.rfind(kScripted, 0) == 0) {
            fs::create_directories(s.db.parent_path());
            // The stamps are appended so that the file gets past the application id and version
            // checks, and the fault in the state row is what stops it. The pieces are joined
            // without a separator, so the SQL of a scripted case must end in a semicolon.
            sqlite3(s.db, std::string(kProfileSchema) + c.sql.substr(kScripted.size()) +
                              "PRAGMA application_id = 1263946832; PRAGMA user_version = 3;");
        } else {
            s.create();
            sqlite3(s.db, c.sql);
        }
        // The number of schema objects is taken before the refused open and compared afterwards,
        // so an open that created or dropped something before refusing would show.
        const std::string before = sqlite3(s.db, "SELECT count(*) FROM sqlite_master;");
        const std::string e = error_of([&] { ProfileStore::open(s.db); });
        EXPECT_EQ(e, c.error);
        EXPECT_TRUE(fs::exists(s.db));  // a refused store is never removed
        EXPECT_EQ(sqlite3(s.db, "SELECT count(*) FROM sqlite_master;"), before);
    }
    // A violation in a table without row ids cannot name its row.
    Store w;
    w.create();
    // SQLite's foreign key check gives NULL instead of a row number for a table without row ids.
    // The open is still refused, but with the message of a failed check rather than that of a
    // violation, so the prefix differs from the dangling key case above.
    sqlite3(w.db, "PRAGMA foreign_keys = OFF; INSERT INTO folder_operation_folders VALUES ('a', 'b');");
    EXPECT_EQ(error_of([&] { ProfileStore::open(w.db); }).rfind("failed to check profile foreign keys: ", 0), 0u);

    testutil::TempDir d;
    EXPECT_EQ(error_of([&] { ProfileStore::open(d / "missing.db"); }),
              "profile store does not exist: " + (d / "missing.db").string());
    // A directory at the path is reported in the same way as nothing at all: the store has to be a
    // regular file.
    EXPECT_EQ(error_of([&] { ProfileStore::open(d.path()); }), "profile store does not exist: " + d.path().string());
    testutil::write_file(d / "empty.db", "");
    // SQLite accepts a zero-length file as an empty database whose application id is 0, so it is
    // the id check that refuses it.
    EXPECT_EQ(error_of([&] { ProfileStore::open(d / "empty.db"); }), invalid("unexpected SQLite application ID 0"));
}

TEST(ProfileStore, UpgradesAVersion2StoreKeepingEveryRow) {
    testutil::TempDir d;
    const fs::path db = d / "profile.db";
    const std::string f1 = "11111111-1111-4111-8111-111111111111", f2 = "22222222-2222-4222-8222-222222222222";
    const std::string op = "33333333-3333-4333-8333-333333333333";
    // The folders rows have five values because version 2 lacks developer_hidden; the third is the
    // entity revision, 3 for f1 and 1 for f2. The binding of f1 is inserted before its
    // presentation, since a trigger accepts a presentation only for a folder bound as
    // profile-configured.
    sqlite3(db, v2_script() +
                    "INSERT INTO profile_state VALUES (1, '0b7f3c1e-2d4a-4c5b-8e6f-1a2b3c4d5e6f', "
                    "'44444444-4444-4444-8444-444444444444', 2, 2, 7, 0, 10, 20);"
                    "INSERT INTO folders VALUES ('" +
                    f1 + "', 'active', 3, 10, 11), ('" + f2 +
                    "', 'retired', 1, 10, 12);"
                    "INSERT INTO folder_locations VALUES ('55555555-5555-4555-8555-555555555555', '" +
                    f1 +
                    "', '/data/a', '/data/a', 'unix:1', '2', 'current', 'available', 10, 10);"
                    "INSERT INTO folder_operations VALUES ('" +
                    op +
                    "', 'promote', 'completed', '{}', NULL, 'completed', 10, 10);"
                    "INSERT INTO folder_operation_folders VALUES ('" +
                    op + "', '" + f2 +
                    "');"
                    "INSERT INTO folder_bindings VALUES ('" +
                    f1 +
                    "', 'profile-configured', NULL, NULL, NULL);"
                    "INSERT INTO folder_bindings VALUES ('" +
                    f2 +
                    "', 'structured-local', 'workspaces/x', "
                    "'66666666-6666-4666-8666-666666666666', '" +
                    op +
                    "');"
                    "INSERT INTO folder_presentations VALUES ('" +
                    f1 +
                    "', 2, 1, "
                    "'{\"documentVersion\":1,\"presentationRevision\":2,\"folderHeader\":{\"fileHidden\":true,"
                    "\"pageHidden\":false}}', 10);"
                    "INSERT INTO global_property_slots VALUES ('tags', NULL, 10);"
                    "PRAGMA application_id = 1263946832; PRAGMA user_version = 2;");
    // These rows refer to folders, and deleting a folder takes its bindings and presentations
    // along. An upgrade that replaced the folders table carelessly could therefore empty them
    // without an error, which the comparison before and after would reveal.
    const std::string rows_query =
        "SELECT count(*) FROM folder_locations; SELECT count(*) FROM folder_operation_folders; "
        "SELECT group_concat(folder_id || ':' || authority_kind) FROM folder_bindings; "
        "SELECT presentation_json FROM folder_presentations;";
    const std::string rows_before = sqlite3(db, rows_query);
    // Verification alone refuses a version-2 store.
    {
        // SQLite sets foreign_keys per connection, so a connection opened by hand turns it on
        // itself. The block closes this connection before the store is opened and upgraded below.
        SQLite::Database raw(db.string(), SQLite::OPEN_READWRITE);
        raw.exec("PRAGMA foreign_keys = ON");
        EXPECT_EQ(error_of([&] { ProfileStore::verify(raw); }),
                  invalid("profile schema version 2 requires read-write migration"));
    }
    {
        // Opening is what upgrades; there is no separate call. The block closes the store before
        // sqlite3 reads the result.
        auto store = ProfileStore::open(db);
        EXPECT_EQ(ProfileStore::state(store.connection()).schema_version, 3u);
    }
    EXPECT_EQ(sqlite3(db, rows_query), rows_before);
    // The new column takes 0 for old rows, and the revisions 3 and 1 stay under their own column
    // although developer_hidden now stands in front of it.
    EXPECT_EQ(
        sqlite3(db, "SELECT folder_id, lifecycle, developer_hidden, entity_revision FROM folders ORDER BY folder_id;"),
        f1 + "|active|0|3\n" + f2 + "|retired|0|1");
    // The commit revision is still the 7 inserted above: the upgrade does not count as a commit to
    // the registry.
    EXPECT_EQ(
        sqlite3(
            db,
            "PRAGMA user_version; SELECT count(*) FROM network_bookmarks; SELECT commit_revision FROM profile_state;"),
        "3\n0\n7");
    // The upgraded store is exactly a current one, and the next open does not upgrade again.
    const std::string schema =
        sqlite3(db, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1, 2;");
    // The schema text read before this second open must equal the text read after it. The filter
    // leaves out SQLite's own objects, and the ordering makes the two outputs comparable as
    // strings.
    EXPECT_NO_THROW(ProfileStore::open(db));
    EXPECT_EQ(sqlite3(db, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1, 2;"),
              schema);
}

TEST(ProfileStore, TriggersGuardTheStateRowAndPresentations) {
    Store s;
    s.create();
    auto store = ProfileStore::open(s.db);
    auto& db = store.connection();
    // Gives the error text of a statement, or "<no error>" if it passes, so comparing with a
    // message also proves that the statement failed.
    auto fails = [&](const std::string& sql) { return error_of([&] { db.exec(sql); }); };
    EXPECT_EQ(fails("DELETE FROM profile_state"), "profile_state cannot be deleted");
    EXPECT_EQ(fails("UPDATE profile_state SET profile_id = '11111111-1111-4111-8111-111111111111'"),
              "profile ID is immutable");
    EXPECT_EQ(fails("UPDATE profile_state SET store_generation = '11111111-1111-4111-8111-111111111111'"),
              "profile store generation is immutable");
    // The store was seeded with epoch 2, so 1 is a decrease. Equal values pass, as the update
    // further down shows.
    EXPECT_EQ(fails("UPDATE profile_state SET profile_epoch = 1"), "profile epoch cannot decrease");
    EXPECT_EQ(fails("UPDATE profile_state SET schema_version = 2"), "profile schema version cannot decrease");
    db.exec("UPDATE profile_state SET commit_revision = 5, profile_epoch = 2, schema_version = 3");  // equal or larger
                                                                                                     // passes
    EXPECT_EQ(fails("UPDATE profile_state SET commit_revision = 4"), "profile commit revision cannot decrease");

    const std::string f = "11111111-1111-4111-8111-111111111111";
    db.exec(
        "INSERT INTO folders (folder_id, lifecycle, entity_revision, created_at_unix_ms, updated_at_unix_ms) VALUES "
        "('" +
        f + "', 'active', 1, 1, 1)");
    // A structured binding first, so that the presentation insert that follows is refused for its
    // authority and not for a missing binding.
    db.exec("INSERT INTO folder_bindings VALUES ('" + f + "', 'structured-local', 'workspaces/x', 'g', NULL)");
    EXPECT_EQ(fails("INSERT INTO folder_presentations VALUES ('" + f + "', 1, 1, '{}', 1)"),
              "profile presentation requires profile-configured authority");
    // Locator and generation are cleared in the same statement as the kind, which gives the form
    // that the other profile-configured bindings in these tests have.
    db.exec(
        "UPDATE folder_bindings SET authority_kind = 'profile-configured', bundle_locator = NULL, bundle_generation = "
        "NULL");
    db.exec("INSERT INTO folder_presentations VALUES ('" + f + "', 1, 1, '{}', 1)");
    // The opposite direction of the rule: a presentation exists by now, so the binding cannot go
    // back to structured. Together the two triggers keep the pair apart whichever row changes
    // first.
    EXPECT_EQ(fails("UPDATE folder_bindings SET authority_kind = 'structured-local', bundle_locator = 'x', "
                    "bundle_generation = 'g'"),
              "structured authority cannot retain profile presentation");
    EXPECT_NE(fails("INSERT INTO folder_presentations VALUES ('" + f + "', 2, 1, '[1]', 1)"),
              "<no error>");  // not an object
    // Removing the folder cascades to its binding and its presentation. The count is read by
    // another process, so it sees the committed result.
    db.exec("DELETE FROM folders");
    EXPECT_EQ(sqlite3(s.db, "SELECT count(*) FROM folder_bindings; SELECT count(*) FROM folder_presentations;"),
              "0\n0");
}

TEST(ProfileStore, CreationInPlaceNeverLeavesAHalfMadeStore) {
    testutil::TempDir d;
    const fs::path db = d / "data/profile.db";
    create_profile_store_in_place(db, kSeed);
    EXPECT_NO_THROW(ProfileStore::open(db));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(db.parent_path())) names.push_back(e.path().filename().string());
    // A single name also means that no companion file of WAL mode is left. SQLite removes those
    // when the last connection closes, and the store opened above is closed by now.
    EXPECT_EQ(names.size(), 1u) << "only profile.db, no temporary file";
    // Something at the path already: it stays, and the temporary store is removed.
    const std::string before = sqlite3(db, "SELECT store_generation FROM profile_state;");
    EXPECT_EQ(error_of([&] { create_profile_store_in_place(db, kSeed); }),
              "profile store already exists: " + db.string());
    // Both calls pass the same seed, so the profile id could not tell a replaced store from the
    // first one. The store generation is not among the seed's values and serves as the mark
    // instead.
    EXPECT_EQ(sqlite3(db, "SELECT store_generation FROM profile_state;"), before);
    names.clear();
    for (const auto& e : fs::directory_iterator(db.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 1u);
}

TEST(ProfileStore, ASecondProcessHoldingAWriteMakesWritesWaitForTheBusyTimeout) {
    testutil::TempDir d;
    auto state = FolderStoreState::open_or_create(d.path());
    const fs::path db = d / "data/profile.db";
    fs::create_directories(d / "folder");
    // A second process takes the write lock and holds it for 2 s.
    const std::string cmd =
        "(echo 'BEGIN IMMEDIATE; UPDATE profile_state SET updated_at_unix_ms = updated_at_unix_ms;'; "
        "sleep 2; echo 'COMMIT;') | sqlite3 '" +
        db.string() + "' &";
    // The trailing ampersand lets the shell return at once, so 0 means that the job was started,
    // not that the lock is held. The loop below waits for that.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Wait until it holds the lock: a probe without busy timeout is refused then.
    {
        SQLite::Database probe(db.string(), SQLite::OPEN_READWRITE);
        // With a timeout of 0 the probe fails at once when the lock is taken, instead of waiting
        // out the very state it looks for.
        probe.setBusyTimeout(0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The limit of 10 s keeps the test from hanging. If the lock is not seen by then, the test
        // goes on and the lower bound on the waiting time fails.
        while (std::chrono::steady_clock::now() < until) {
            try {
                probe.exec("BEGIN IMMEDIATE");
            } catch (const std::exception&) {
                break;
            }
            // A BEGIN that succeeds means that the probe itself now holds the write lock, so it
            // must give it back before sleeping or the other process could not get it.
            probe.exec("ROLLBACK");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    state->set_ordinary_column_layout_json((d / "folder").string(), "{\"columns\":[]}", 1);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // The lock is held for about 2 s and part of that is gone before the probe notices, so 500 ms
    // leaves a wide margin while still ruling out a write that did not wait. The upper bound shows
    // that the wait ends with the other process's commit.
    EXPECT_GE(waited, std::chrono::milliseconds(500)) << "the write waited for the other process";
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Reading the value back shows that the delayed write was carried out and not dropped.
    EXPECT_EQ(state->ordinary_column_layout_json((d / "folder").string()), "{\"columns\":[]}");
}
