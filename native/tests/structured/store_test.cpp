// The bundle store: creation, the objects of the schema, opening and its refusals (made with sqlite3),
// the presentation-operation coherence, the hardened connection, and the error conversion.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "structured/helpers.hpp"
#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/bundle_schema.hpp"

using namespace bundles_test;
using korvel::folder_store::map_structured_error;
using korvel::folder_store::validate_structured_bundle_path;

// The raw rows are compared before the store opens the file, so a fault in creation shows up apart
// from a fault in reading. The typed state must then agree with those same rows.
TEST(BundleStore, CreatesAVerifiedDatabase) {
    Bundle b(false);
    // The journal mode delete means a rollback journal that is removed after each commit, so
    // metadata.db alone carries the data between commits.
    EXPECT_EQ(b.q("PRAGMA application_id; PRAGMA user_version; PRAGMA journal_mode;"), "1263949651\n1\ndelete");
    // Two of the coordination columns may be NULL. coalesce turns that into the word null, because
    // an empty field in the output could just as well be an empty text.
    EXPECT_EQ(
        b.q("SELECT * FROM workspace_state; SELECT singleton, coalesce(observed_hash, 'null'), presentation_revision, "
            "coalesce(pending_operation_id, 'null'), updated_at_unix_ms FROM presentation_coordination;"),
        "1|" + kFolderId + "|" + kGeneration + "|1|0|0|1000|1000\n1|null|0|null|1000");
    auto store = StructuredFolderStore::open(b.root);
    const VerifiedWorkspaceState st = store.verify();
    EXPECT_EQ(st.folder_id.str(), kFolderId);
    EXPECT_EQ(st.store_generation.str(), kGeneration);
    EXPECT_EQ(st.commit_revision, 0u);
    EXPECT_EQ(st.outbox_retention_floor, 0u);
    EXPECT_EQ(st.schema_version, 1u);
    EXPECT_EQ(validate_structured_bundle_path(b.root).str(), kFolderId);
    // Creation writes neither the presentation nor the notes directory.
    std::vector<std::string> names;
    // Listed after opening, verifying and validating the path as well, so none of these steps may
    // leave a journal or another side file in the bundle.
    for (const auto& e : fs::directory_iterator(b.root)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"metadata.db"});
}

// Adding an object to the schema means changing both the counts and the ordered list below. The
// filter on names leaves out the indexes that SQLite makes by itself for keys and unique columns.
TEST(BundleStore, TheSchemaHasItsObjectsInOrder) {
    Bundle b(false);
    // Counted by SQLite itself, not by the verifier.
    EXPECT_EQ(
        b.q("SELECT type, count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' GROUP BY type ORDER BY type;"),
        "index|26\ntable|15\ntrigger|7");
    // The same 15 tables must all be STRICT and keep their rowid (wr = 0). A STRICT table refuses
    // a value of the wrong type instead of storing it as it comes.
    EXPECT_EQ(b.q("SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND name NOT LIKE 'sqlite_%' "
                  "AND type = 'table' AND strict = 1 AND wr = 0;"),
              "15");
    // In a new database the rowids of sqlite_master follow the order of the CREATE statements, so
    // this list fixes that order too. Each index and trigger comes after its table, which must
    // exist first.
    const std::string order = b.q("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid;");
    EXPECT_EQ(
        order,
        "workspace_state\nworkspace_state_cannot_be_deleted\nworkspace_folder_id_is_immutable\n"
        "workspace_generation_is_immutable\nworkspace_schema_version_never_decreases\n"
        "workspace_revision_never_decreases\nworkspace_operations\nworkspace_operations_incomplete\n"
        "presentation_write_checkpoints\npresentation_checkpoint_requires_matching_operation\n"
        "presentation_coordination\npresentation_coordination_cannot_be_deleted\nworkspace_change_sets\n"
        "workspace_change_sets_by_operation\nmembers\nmembers_active_relative_path\nmembers_by_lifecycle_basename\n"
        "members_live_platform_identity\nmember_location_history\nmember_location_history_by_member_time\n"
        "properties\nproperties_unique_name\nproperties_single_calendar\nproperties_by_order\nproperty_options\n"
        "property_options_by_property_order\nmember_scalar_values\nmember_scalar_values_local_cell\n"
        "member_scalar_values_global_cell\nmember_scalar_values_local_text\nmember_scalar_values_local_integer\n"
        "member_scalar_values_local_real\nmember_scalar_values_local_boolean\nmember_scalar_values_local_unix_ms\n"
        "member_option_values\nmember_option_values_local_assignment\nmember_option_values_global_assignment\n"
        "member_option_values_by_option\nmember_option_values_by_tag\nrelations\nrelations_by_source_cell\n"
        "relations_by_target\nrelations_by_pair\nglobal_tag_capsules\nmember_note_observations\n"
        "member_transfer_receipts\nmember_transfer_receipts_by_local_member\nmember_transfer_receipts_incomplete");
    // The identity triggers are stored with exactly their shared texts.
    EXPECT_EQ(b.q("SELECT sql FROM sqlite_master WHERE name = 'workspace_folder_id_is_immutable';"),
              kFolderIdImmutableTrigger);
    // Compared character by character, because opening compares the stored SQL as well: a trigger
    // that differs only in its whitespace is refused there.
    EXPECT_EQ(b.q("SELECT sql FROM sqlite_master WHERE name = 'workspace_generation_is_immutable';"),
              kGenerationImmutableTrigger);
}

// The steps share one root, which is first absent, then empty, then holds a foreign file. Each
// refusal must leave the root as it was, or the next step would fail for another reason.
TEST(BundleStore, CreationRefusals) {
    testutil::TempDir d;
    const fs::path root = d / "b";
    // The error carries the bare path. The words around it are added later by
    // map_structured_error, which makes "profile store does not exist: /b" out of "/b".
    EXPECT_EQ(error_of([&] { StructuredFolderStore::create(root, Id(1), Id(2), 1); }), root.string());  // not found
    fs::create_directories(root);
    // A default Uuid is nil. The generation is the nil one here while the folder ID is good, so
    // the check has to look at both.
    EXPECT_EQ(error_of([&] { StructuredFolderStore::create(root, Id(1), Uuid(), 1); }),
              "Folder ID and workspace store generation must be non-nil UUIDs");
    EXPECT_TRUE(fs::is_empty(root));
    // The link leads to an existing empty directory in which creation could succeed, so being a
    // symlink is the only ground for refusal.
    fs::create_directory_symlink(root, d / "link");
    EXPECT_EQ(error_of([&] { StructuredFolderStore::create(d / "link", Id(1), Id(2), 1); }),
              "Structured Folder bundle root must be a non-symlink directory");
    // After the reservation: nothing is left behind.
    EXPECT_EQ(error_of([&] { StructuredFolderStore::create(root, Id(1), Id(2), uint64_t(1) << 63); }),
              "Structured Folder creation time exceeds SQLite range");
    // The time 1 << 63 is 9223372036854775808, one more than the largest integer SQLite can store.
    // If the reserved metadata.db stayed behind, a later creation with a proper time would be told
    // that the store already exists.
    EXPECT_TRUE(fs::is_empty(root));
    // Over an existing file: AlreadyExists, the file untouched.
    testutil::write_file(root / "metadata.db", "someone's data");
    // error_of yields only a text, and the conversion needs the exception itself, so it is caught
    // by hand.
    try {
        StructuredFolderStore::create(root, Id(1), Id(2), 1);
        // Without this line a creation that throws nothing would pass the try block unnoticed.
        ADD_FAILURE() << "created over an existing file";
    } catch (const StructuredFolderStoreError& e) {
        EXPECT_EQ(map_structured_error(e).what(), "profile store already exists: " + (root / "metadata.db").string());
    }
    EXPECT_EQ(testutil::read_file(root / "metadata.db"), "someone's data");
}

// Each case alters a bundle of its own and then expects one refusal from two entry points: open
// gives the plain error, and validate_structured_bundle_path gives the same error after "invalid
// profile store: ".
TEST(BundleStore, OpeningRefusesWhatItCannotTrust) {
    // Alone, this is a completed presentation write that lacks its checkpoint. Followed by
    // checkpoint it forms a consistent pair, from which the later cases each break one thing.
    const std::string ops = "INSERT INTO workspace_operations VALUES ('" + id_text(7) +
                            "', 'presentation-write', 'completed', "
                            "'{}', NULL, 'completed', 1, 1);";
    // Has to run after ops, since a trigger refuses a checkpoint whose operation is not a
    // presentation-write. The case with another kind therefore inserts the pair first and changes
    // the kind afterwards.
    const std::string checkpoint =
        "INSERT INTO presentation_write_checkpoints VALUES ('" + id_text(7) + "', NULL, 'h', 1, 'f', NULL);";
    struct Case {
        const char* name;
        // An empty text stands for the one case that needs no SQL, the schema.json entry made in
        // the loop.
        std::string sql;  // applied with sqlite3 to a fresh bundle
        std::string error;
    };
    // The name sqlitex_prune matches LIKE 'sqlite_%', because _ stands for any one character
    // there; a comparison that left out names by that pattern would miss this trigger.
    // writable_schema is needed for the sqlite_ names, which CREATE statements refuse. The path
    // with char(0) would end at a.jpg when read as a C string, hiding the .exe. The relation gets
    // rowid 7 explicitly so that the error can name its row.
    const std::vector<Case> cases = {
        {"application id 0", "PRAGMA application_id = 0;",
         "metadata.db application ID 0 is incompatible; use in-app recovery"},
        {"user_version 2", "PRAGMA user_version = 2;", "Structured Folder schema version 2 is not supported"},
        {"one extra index", "CREATE INDEX members_by_path ON members (relative_path);",
         "schema objects differ from the current Structured Folder snapshot"},
        {"an extra trigger whose name merely looks like SQLite's own",
         "CREATE TRIGGER sqlitex_prune AFTER INSERT ON members BEGIN DELETE FROM properties; END;",
         "schema objects differ from the current Structured Folder snapshot"},
        // Names that only SQLite may give, written by hand into the schema: compared like any other.
        {"a trigger named like SQLite's own",
         "PRAGMA writable_schema = ON; INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES "
         "('trigger', "
         "'sqlite_prune', 'members', 0, 'CREATE TRIGGER sqlite_prune AFTER INSERT ON members BEGIN DELETE FROM "
         "properties; END');",
         "schema objects differ from the current Structured Folder snapshot"},
        {"an index named like SQLite's own",
         "PRAGMA writable_schema = ON; CREATE INDEX members_kind ON members (member_kind); UPDATE sqlite_master SET "
         "name = 'sqlite_members_kind', sql = 'CREATE INDEX sqlite_members_kind ON members (member_kind)' WHERE name = "
         "'members_kind';",
         "schema objects differ from the current Structured Folder snapshot"},
        {"an automatic index's name with SQL",
         "PRAGMA writable_schema = ON; CREATE INDEX members_kind ON members (member_kind); UPDATE sqlite_master SET "
         "name = 'sqlite_autoindex_members_7', sql = 'CREATE INDEX sqlite_autoindex_members_7 ON members "
         "(member_kind)' "
         "WHERE name = 'members_kind';",
         "schema objects differ from the current Structured Folder snapshot"},
        {"a statistics table of another shape",
         "ANALYZE; PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE "
         "sqlite_stat1(tbl,idx,stat,x)' "
         "WHERE name = 'sqlite_stat1';",
         "schema objects differ from the current Structured Folder snapshot"},
        {"a member path holding a NUL byte",
         "INSERT INTO members VALUES ('" + id_text(1) +
             "', 'a.jpg' || char(0) || '.exe', 'a.jpg' || char(0) || '.exe', 'file', "
             "'active', 1, 1, NULL, NULL, NULL, NULL, NULL, 1, 1);",
         "member path contains a NUL byte"},
        {"a trigger's whitespace",
         "DROP TRIGGER workspace_revision_never_decreases; CREATE TRIGGER workspace_revision_never_decreases\n"
         "BEFORE UPDATE OF commit_revision ON workspace_state\nWHEN NEW.commit_revision <  OLD.commit_revision\nBEGIN\n"
         "    SELECT RAISE(ABORT, 'workspace commit revision cannot decrease');\nEND;",
         "schema objects differ from the current Structured Folder snapshot"},
        {"a foreign-key violation",
         "PRAGMA foreign_keys = OFF; INSERT INTO relations (rowid, source_member_id, source_property_id, "
         "target_folder_id, "
         "target_member_id, display_snapshot_json, entity_revision) VALUES (7, '" +
             id_text(1) + "', '" + id_text(2) + "', '" + id_text(3) + "', '" + id_text(4) + "', '{}', 1);",
         "foreign-key violation in relations row 7"},
        {"a completed presentation write without checkpoint", ops,
         "presentation operations and checkpoints are not paired exactly"},
        {"a checkpoint of another kind",
         ops + checkpoint + "UPDATE workspace_operations SET kind = 'member-note-write';",
         "presentation operations and checkpoints are not paired exactly"},
        {"an incomplete presentation write nobody names",
         ops + checkpoint + "UPDATE workspace_operations SET terminal_state = NULL;",
         "presentation coordination disagrees with its incomplete operation"},
        {"coordination naming a completed write",
         ops + checkpoint + "UPDATE presentation_coordination SET pending_operation_id = '" + id_text(7) + "';",
         "presentation coordination disagrees with its incomplete operation"},
        {"an empty observed hash",
         "UPDATE presentation_coordination SET observed_hash = '', presentation_revision = 1;",
         "SQLite quick_check reported CHECK constraint failed in presentation_coordination"},
        {"a legacy schema.json", "", "legacy schema.json marks an incompatible bundle; use in-app recovery"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b(false);
        // A directory of that name is enough, so it is the presence of the entry that counts and
        // not its content.
        if (c.sql.empty()) fs::create_directory(b.root / "schema.json");
        // The empty-hash row cannot be written with the checks on; the damaged file can still exist.
        const bool damage = std::string(c.name) == "an empty observed hash";
        b.q((damage ? "PRAGMA ignore_check_constraints = ON;" : "") + c.sql);
        // Taken after the damage, so the later comparison shows only what the two refused calls
        // might have changed, such as a repaired schema or a raised version.
        const std::string before = b.q("SELECT group_concat(name) FROM sqlite_master; PRAGMA user_version;");
        EXPECT_EQ(error_of([&] { StructuredFolderStore::open(b.root); }), c.error);
        EXPECT_EQ(error_of([&] { validate_structured_bundle_path(b.root); }), "invalid profile store: " + c.error);
        // A refused bundle is left as it was.
        EXPECT_EQ(b.q("SELECT group_concat(name) FROM sqlite_master; PRAGMA user_version;"), before);
    }
}

// A large file has its quick_check spread over connections of its own: it finds what the single pass
// finds, reported in the same order (the constraints before the foreign keys).
TEST(BundleStore, ALargeFileIsCheckedAsWhole) {
    // 40,000 members with long paths: past the size from which the check is spread.
    const std::string grow =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
        "INSERT INTO members SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'shelf/' || i || '-' || "
        "hex(randomblob(40)) || '.txt', "
        "i || '.txt', 'file', 'active', 1, 1, NULL, NULL, NULL, NULL, NULL, 1, 1 FROM n;";
    // Placed between grow and the damage: the 40,000 members are inserted with their CHECK
    // constraints in force, and only the statements after this text can break them.
    const std::string unchecked = "PRAGMA ignore_check_constraints = ON; PRAGMA foreign_keys = OFF; ";
    // On its own this breaks only the foreign keys, so it shows that they are still looked at once
    // the constraint checks have passed.
    const std::string orphan =
        "INSERT INTO relations (rowid, source_member_id, source_property_id, target_folder_id, target_member_id, "
        "display_snapshot_json, entity_revision) VALUES (7, '" +
        id_text(1) + "', '" + id_text(2) + "', '" + id_text(3) + "', '" + id_text(4) + "', '{}', 1);";
    // The empty case proves that size alone is no ground for refusal. The damaged member is the
    // last row in one case and row 20000, near the middle, in another, so a range left out when
    // the work is divided would show. The last case has two faults, an orphan relation and a
    // member updated at 0 but created at 5, and the constraint must be the one reported.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "<no error>"},
        {"UPDATE presentation_coordination SET observed_hash = '', presentation_revision = 1;",
         "SQLite quick_check reported CHECK constraint failed in presentation_coordination"},
        {"UPDATE members SET entity_revision = 0 WHERE rowid = (SELECT max(rowid) FROM members);",
         "SQLite quick_check reported CHECK constraint failed in members"},
        {orphan, "foreign-key violation in relations row 7"},
        {orphan + "UPDATE members SET updated_at_unix_ms = 0, created_at_unix_ms = 5 WHERE rowid = 20000;",
         "SQLite quick_check reported CHECK constraint failed in members"},
    };
    for (const auto& [damage, error] : cases) {
        SCOPED_TRACE(damage);
        Bundle b(false);
        b.q(grow + unchecked + damage);
        // The limit is 8388608 bytes. A path with a five-digit i has 96 characters (6 + 5 + 1 + 80
        // + 4), so the paths alone take about 3.8 million bytes, and the other columns and the
        // indexes supply the rest. With a smaller file the cases could pass without the spread
        // check having run.
        ASSERT_GE(fs::file_size(b.db()), 8u << 20);
        EXPECT_EQ(error_of([&] { StructuredFolderStore::open(b.root); }), error);
    }
}

// ANALYZE adds tables of SQLite's own to the schema, and these must not count as a difference. The
// other side is the refusal of a sqlite_stat1 with an extra column x.
TEST(BundleStore, StatisticsDoNotDisturbTheSchemaComparison) {
    Bundle b;
    b.commit(UpsertMember{std::nullopt, "a.txt", "a.txt", MemberKind::File, 1, 1, std::nullopt, std::nullopt});
    // Releases the store first, so that the statistics are written from outside and the opening
    // below starts with a new connection.
    b.store.reset();
    b.q("ANALYZE;");
    // Guards the test itself: if ANALYZE had made no table, the opening would have nothing to
    // tolerate and would prove nothing.
    EXPECT_EQ(b.q("SELECT count(*) > 0 FROM sqlite_master WHERE name = 'sqlite_stat1';"), "1");
    EXPECT_NO_THROW(StructuredFolderStore::open(b.root));
}

TEST(BundleStore, MetadataDbMustBeARegularDatabaseFile) {
    Bundle b(false);
    testutil::TempDir other;
    // The database is moved out of the bundle intact and linked back, so its content is good and
    // only the link can be the reason for refusal.
    fs::rename(b.db(), other / "real.db");
    fs::create_symlink(other / "real.db", b.db());
    EXPECT_EQ(error_of([&] { StructuredFolderStore::open(b.root); }),
              "Structured Folder metadata.db must be a regular file inside its bundle");
    // Removes the link and not its target, which leaves the name free for an ordinary file.
    fs::remove(b.db());
    // SQLite does not read the file when it opens it, so 4096 bytes of x are noticed only at the
    // first query. That is why the error speaks of reading the application ID.
    testutil::write_file(b.db(), std::string(4096, 'x'));
    EXPECT_EQ(error_of([&] { StructuredFolderStore::open(b.root); }),
              "failed to read Structured Folder application ID: file is not a database");
    // No "invalid profile store: " in front this time: the failure comes from SQLite, and such
    // errors keep their own text in the conversion.
    EXPECT_EQ(error_of([&] { validate_structured_bundle_path(b.root); }),
              "failed to read Structured Folder application ID: file is not a database");
    fs::remove(b.db());
    // open names the missing file by its bare path, and the validation below puts the converted
    // wording in front of the same path.
    EXPECT_EQ(error_of([&] { StructuredFolderStore::open(b.root); }), b.db().string());
    EXPECT_EQ(error_of([&] { validate_structured_bundle_path(b.root); }),
              "profile store does not exist: " + b.db().string());
    // When the bundle directory itself is missing, the error names the directory and not the
    // metadata.db inside it.
    EXPECT_EQ(error_of([&] { StructuredFolderStore::open(b.root / "nowhere"); }), (b.root / "nowhere").string());
}

// These settings belong to a connection and not to the file, so they hold only if each opening
// applies them; the checks therefore ask the store's own connection.
TEST(BundleStore, ConnectionsAreHardened) {
    Bundle b;
    auto& db = b.conn();
    EXPECT_EQ(db.execAndGet("PRAGMA trusted_schema").getInt(), 0);
    // SQLite leaves foreign keys off unless built otherwise. Without this setting the deletion of
    // a property would leave its values behind.
    EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 1);
    EXPECT_EQ(db.execAndGet("PRAGMA synchronous").getInt(), 2);  // FULL
    // Both start at the opposite of the expected value, so a query that wrote nothing into them
    // would fail the test.
    int on = 0, ext = 1;
    // The argument -1 asks for the current setting without changing it.
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &on);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, -1, &ext);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(ext, 0);
    // Defensive mode: the schema cannot be edited by hand through this connection.
    EXPECT_NE(error_of([&] {
                  db.exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x' WHERE name = 'members'");
              }),
              "<no error>");
    // The JSON checks run with the schema untrusted.
    EXPECT_NO_THROW(db.exec("INSERT INTO workspace_operations VALUES ('" + id_text(1) +
                            "', 'k', 'p', '{\"a\":1}', NULL, NULL, 1, 1)"));
    // [1] is valid JSON, yet it is refused where {"a":1} was accepted: the constraint asks for an
    // object and not merely for well-formed text.
    EXPECT_NE(error_of([&] {
                  db.exec("INSERT INTO workspace_operations VALUES ('" + id_text(2) +
                          "', 'k', 'p', '[1]', NULL, NULL, 1, 1)");
              }).find("CHECK constraint failed"),
              std::string::npos);
}

TEST(BundleStore, ErrorConversion) {
    using E = StructuredFolderStoreError;
    using K = korvel::folder_store::ProfileStoreError::Kind;
    struct Case {
        E from;
        K kind;
        std::string text;
    };
    // A conflict has no kind of its own after the conversion. It becomes Invalid and carries both
    // prefixes, so its text is the only thing that tells it from other invalid data. The io and
    // sqlite errors join their two parts with a colon and get no prefix.
    const std::vector<Case> cases = {
        {E::already_exists("/b/metadata.db"), K::AlreadyExists, "profile store already exists: /b/metadata.db"},
        {E::not_found("/b"), K::DoesNotExist, "profile store does not exist: /b"},
        {E::invalid_data("bad"), K::Invalid, "invalid profile store: bad"},
        {E::conflict("moved"), K::Invalid, "invalid profile store: Structured Folder conflict: moved"},
        {E::io("failed to read", "No such file"), K::Io, "failed to read: No such file"},
        {E::sqlite("failed to open Structured Folder database", "disk I/O error"), K::Sqlite,
         "failed to open Structured Folder database: disk I/O error"},
    };
    for (const auto& c : cases) {
        const auto mapped = map_structured_error(c.from);
        EXPECT_EQ(mapped.kind(), c.kind) << c.text;
        EXPECT_EQ(mapped.what(), c.text);
    }
}

// Writes go straight to the tables through the store's connection, so the constraints and triggers
// act without the store's own commands in front of them. Accepted rows stay, and later statements
// count on them, so the order matters.
TEST(BundleStore, TableChecks) {
    Bundle b;
    auto& db = b.conn();
    // True for any error, a misspelt statement included. The accepted statements of the same shape
    // are what show that the SQL is well formed and that the values cause the refusal.
    auto refused = [&](const std::string& sql) { return error_of([&] { db.exec(sql); }) != "<no error>"; };
    const std::string m = id_text(1), p = id_text(2);
    db.exec("INSERT INTO members VALUES ('" + m +
            "', 'a/b', 'b', 'file', 'active', 1, 1, NULL, NULL, NULL, NULL, NULL, 1, 1)");
    db.exec("INSERT INTO properties VALUES ('" + p + "', 'n', 'N', 'text', NULL, NULL, 0, 1, 1, 1)");
    // Only the ID, the path and the lifecycle vary. The basename is x throughout, even for a/b, so
    // no result below depends on it matching the path.
    auto member = [&](int n, const std::string& path, const std::string& lifecycle) {
        return "INSERT INTO members VALUES ('" + id_text(n) + "', '" + path + "', 'x', 'file', '" + lifecycle +
               "', 1, 1, NULL, NULL, NULL, NULL, NULL, 1, 1)";
    };
    // The path a/b already belongs to the active member m. Paths are unique among active members
    // only, so the same row passes as missing, and ID 3 is still free for it because the first
    // attempt stored nothing.
    EXPECT_TRUE(refused(member(3, "a/b", "active")));
    EXPECT_FALSE(refused(member(3, "a/b", "missing")));
    // Covers an absolute path, a parent step at the start, in the middle and at the end, a
    // backslash, and the two dot names alone.
    for (const char* bad : {"/a", "../a", "a/../b", "a\\b", "a/..", ".", ".."})
        EXPECT_TRUE(refused(member(4, bad, "active"))) << bad;
    // In ..a/b the first segment is a name that begins with two dots and not a step to the parent,
    // so a rule that looked only at the first two characters would refuse too much.
    for (const char* good : {"./a", "..a/b"}) {
        EXPECT_FALSE(refused(member(4, good, "active"))) << good;
        // Frees ID 4 for the next path, which would otherwise be refused for its duplicate ID.
        db.exec("DELETE FROM members WHERE member_id = '" + id_text(4) + "'");
    }
    // cols holds eight values: property, global slot, kind, text, boolean, start, end and
    // include_time. The member m and the revision 1 are fixed around them.
    auto scalar = [&](const std::string& cols) {
        return "INSERT INTO member_scalar_values (member_id, property_id, global_slot, value_kind, text_value, "
               "boolean_value, unix_ms_value, unix_ms_end_value, include_time, value_revision) VALUES ('" +
               m + "', " + cols + ", 1)";
    };
    // A value belongs either to a property or to a global slot. Naming both is refused here,
    // naming neither on the next line.
    EXPECT_TRUE(refused(scalar("'" + p + "', 'rating', 'text', 'x', NULL, NULL, NULL, NULL")));  // both
    EXPECT_TRUE(refused(scalar("NULL, NULL, 'text', 'x', NULL, NULL, NULL, NULL")));             // neither
    EXPECT_TRUE(refused(scalar("'" + p + "', NULL, 'text', 'x', NULL, NULL, NULL, 0")));      // text with include_time
    EXPECT_TRUE(refused(scalar("'" + p + "', NULL, 'unix-ms', NULL, NULL, 5, NULL, NULL")));  // no include_time
    EXPECT_TRUE(refused(scalar("'" + p + "', NULL, 'unix-ms-range', NULL, NULL, 5, 4, 0")));  // ends before it starts
    // A boolean is stored as an integer, so the table itself has to refuse 2.
    EXPECT_TRUE(refused(scalar("'" + p + "', NULL, 'boolean', NULL, 2, NULL, NULL, NULL")));
    // The table accepts a range without an end. This first accepted row now occupies the cell of m
    // and p, so the text after it is refused although its kind differs.
    EXPECT_FALSE(refused(scalar("'" + p + "', NULL, 'unix-ms-range', NULL, NULL, 5, NULL, 0")));  // no end
    EXPECT_TRUE(refused(scalar("'" + p + "', NULL, 'text', 'x', NULL, NULL, NULL, NULL")));  // second row of the cell
    const std::string tag = id_text(5);
    EXPECT_TRUE(
        refused("INSERT INTO member_option_values VALUES ('" + m + "', NULL, NULL, NULL, '" + tag + "')"));  // no slot
    // Accepted although global_tag_capsules has no row for this tag yet, so an assignment may name
    // a tag without a capsule.
    EXPECT_FALSE(refused("INSERT INTO member_option_values VALUES ('" + m + "', NULL, 'tags', NULL, '" + tag + "')"));
    EXPECT_TRUE(
        refused("INSERT INTO member_option_values VALUES ('" + m + "', NULL, 'tags', NULL, '" + tag + "')"));  // twice
    // The store's own row has the key 1. A second row is refused even with new IDs, which keeps
    // one identity to a database.
    EXPECT_TRUE(
        refused("INSERT INTO workspace_state VALUES (2, '" + id_text(6) + "', '" + id_text(7) + "', 1, 0, 0, 1, 1)"));
    // From here the exact text is compared, because these refusals come from triggers that raise
    // messages of their own.
    EXPECT_EQ(error_of([&] { db.exec("DELETE FROM workspace_state"); }), "workspace_state cannot be deleted");
    EXPECT_EQ(error_of([&] { db.exec("DELETE FROM presentation_coordination"); }),
              "presentation_coordination cannot be deleted");
    EXPECT_EQ(error_of([&] { db.exec("UPDATE workspace_state SET folder_id = '" + id_text(6) + "'"); }),
              "Folder ID is immutable");
    EXPECT_EQ(error_of([&] { db.exec("UPDATE workspace_state SET store_generation = '" + id_text(6) + "'"); }),
              "workspace store generation is immutable");
    // The triggers compare the old value with the new one. If they refused any mention of the
    // column, an UPDATE that writes the whole row back would fail.
    db.exec("UPDATE workspace_state SET commit_revision = 0, folder_id = folder_id");  // the same values pass
    EXPECT_EQ(error_of([&] { db.exec("UPDATE workspace_state SET schema_version = 0"); }),
              "workspace schema version cannot decrease");
    // Raises the revision to 3, on which the next two refusals rest: 2 would be a step back, and a
    // retention floor of 4 would lie above it.
    db.exec("UPDATE workspace_state SET commit_revision = 3");
    EXPECT_EQ(error_of([&] { db.exec("UPDATE workspace_state SET commit_revision = 2"); }),
              "workspace commit revision cannot decrease");
    EXPECT_TRUE(refused("UPDATE workspace_state SET outbox_retention_floor = 4"));
    // Capital letters, missing hyphens and braces are refused in turn. SQL compares these IDs as
    // text, so a second spelling of one UUID would count as another ID.
    for (const char* bad : {"0B7F3C1E-2D4A-4C5B-8E6F-1A2B3C4D5E6F", "0b7f3c1e2d4a4c5b8e6f1a2b3c4d5e6f",
                            "{0b7f3c1e-2d4a-4c5b-8e6f-1a2b3c4}"})
        EXPECT_TRUE(refused(std::string("INSERT INTO global_tag_capsules VALUES ('") + bad + "', '" + m +
                            "', 1, 'l', NULL, NULL, 1)"));
    EXPECT_EQ(error_of([&] {
                  // This insert has to succeed. If it failed, its own message would come out of
                  // error_of in place of the trigger's.
                  db.exec("INSERT INTO workspace_operations VALUES ('" + id_text(8) +
                          "', 'member-note-write', 's', '{}', NULL, NULL, 1, 1)");
                  // The ID matches the operation just written, so only its kind,
                  // member-note-write, can be what the trigger objects to.
                  db.exec("INSERT INTO presentation_write_checkpoints VALUES ('" + id_text(8) +
                          "', NULL, 'h', 1, 'f', NULL)");
              }),
              "presentation checkpoint requires a presentation-write operation");
    // Deleting a property takes its values with it.
    db.exec("DELETE FROM properties");
    // The cell of m and p held the range row from above until the deletion. None of the seven
    // triggers watches properties, so the row goes by way of the foreign key, which works only
    // while foreign keys are switched on.
    EXPECT_EQ(b.q("SELECT count(*) FROM member_scalar_values WHERE property_id IS NOT NULL;"), "0");
}

TEST(BundleStore, OpeningWaitsForAnotherProcessCommitting) {
    Bundle b(false);
    // Another connection holds the exclusive lock of a commit for a moment: the opening (its identity
    // check included) waits for it instead of failing with "database is locked".
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((b.root / "metadata.db").c_str(), &other), SQLITE_OK);
    // With a rollback journal an exclusive transaction keeps readers out as well, so even the
    // first read of the opening meets the lock.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Only this thread uses the other connection until join, so the two threads do not touch it at
    // once.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW({ auto store = StructuredFolderStore::open(b.root); });
    // The lock lasts 400 ms, but the clock starts after the thread does, so 300 leaves a margin.
    // An opening that finished sooner would not have met the lock at all.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // The thread must have ended before the connection it commits on is closed.
    release.join();
    sqlite3_close(other);
}

// The whole-file checks run once per state of the file: a second verification of an unchanged,
// settled file skips them (one on a read-only connection counts only for read-only ones), and any change (a commit of
// another connection, damage) makes the next verification check the whole file again, and a failed check is never taken

// Another connection commits back to back, holding the file 99 ms of every 100 (as writers on a busy
// machine do, whose commits wait for the disk): the opening's many reads each find a gap between two
// commits within their wait, every time.
TEST(BundleStore, OpeningGetsInBesideAWriterThatCommitsBackToBack) {
    Bundle b(false);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((b.root / "metadata.db").c_str(), &other), SQLITE_OK);
    // Both atomics are shared by the two threads: done ends the writer, and commits shows that it
    // is under way before the first opening.
    std::atomic<bool> done{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        while (!done) {
            // Fails while the opening holds a read lock, since no busy wait is set on this
            // connection. The loop then tries again and looks at done first, so it cannot run on
            // after the test has finished.
            if (sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) continue;
            // A write, so that every opening finds a new state of the file and checks all of it.
            sqlite3_exec(other, "UPDATE workspace_state SET commit_revision = commit_revision", nullptr, nullptr,
                         nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(99));
            sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
            ++commits;
            // The lock is free for about half a millisecond in each round of some 99.5 ms. An
            // opening that slept long between its attempts would miss most of these gaps.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    while (commits == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One opening could slip through by luck. EXPECT rather than ASSERT lets a failed round go on
    // to the join below; leaving early would destroy a running std::thread, which ends the
    // process.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_NO_THROW({
            auto store = StructuredFolderStore::open(b.root);
            (void)store.verify();
        });
    }
    // Has to come before join, which would otherwise wait forever for the writer's loop.
    done = true;
    writer.join();
    sqlite3_close(other);
}
// as passed.
TEST(BundleStore, WholeFileChecksRunAgainOnlyWhenTheFileChanged) {
    Bundle b(false);
    // A file written just now may still change within the clock's granularity: only a settled one
    // is remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // One connection serves all the verifications below, so the trace set on it sees every
    // quick_check it runs.
    SQLite::Database conn = korvel::folder_store::structured::open_bundle_connection(b.db(), "test");
    int checks = 0;
    sqlite3_trace_v2(
        conn.getHandle(), SQLITE_TRACE_STMT,
        [](unsigned, void* n, void*, void* x) {
            // For a statement event SQLite hands over the SQL text in x, and n is the address of
            // checks. The count relies on the file being small: a large one is checked on
            // connections of its own, which this trace does not see.
            if (std::string_view(static_cast<const char*>(x)).find("quick_check") != std::string_view::npos)
                ++*static_cast<int*>(n);
            return 0;
        },
        &checks);
    const auto verify = [&] { return korvel::folder_store::structured::verify_connection(conn).folder_id.str(); };
    // What a read-only connection's check passed (it leaves the CHECK constraints out) does not stand
    // for a connection that writes.
    {
        // A connection without the trace, so its own check is not counted. The block closes it
        // before the counted verifications begin.
        SQLite::Database read_only = korvel::folder_store::structured::open_bundle_connection_read_only(b.db(), "test");
        EXPECT_EQ(korvel::folder_store::structured::verify_connection(read_only).folder_id.str(), kFolderId);
    }
    EXPECT_EQ(verify(), kFolderId);
    EXPECT_EQ(verify(), kFolderId);
    // Two verifications, one check: the first ran in spite of the read-only pass, and the second
    // was skipped. A 0 would mean that the read-only result had been taken over, a 2 that nothing
    // was remembered.
    EXPECT_EQ(checks, 1);

    // Another connection commits: checked again.
    b.q("UPDATE presentation_coordination SET updated_at_unix_ms = 2000;");
    EXPECT_EQ(verify(), kFolderId);
    // The commit changed a timestamp and no part of the identity, so it is the change to the file
    // that brings the check back.
    EXPECT_EQ(checks, 2);

    // Damage written behind the store's back (a row that breaks a CHECK constraint) is found though
    // the file was checked a moment ago, and again on the next verification.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Passes on a file that has rested for 200 ms, so the damage that follows strikes a state
    // already remembered as good.
    EXPECT_EQ(verify(), kFolderId);
    b.q("PRAGMA ignore_check_constraints = ON; UPDATE presentation_coordination SET observed_hash = '', "
        "presentation_revision = 1;");
    const std::string damaged = "SQLite quick_check reported CHECK constraint failed in presentation_coordination";
    EXPECT_EQ(error_of([&] { verify(); }), damaged);
    // The file has not changed since the line above. If a failed check were remembered like a
    // passed one, this second call would return the folder ID.
    EXPECT_EQ(error_of([&] { verify(); }), damaged);
}
