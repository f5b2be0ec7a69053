// Opening a workspace database: validation, identity, the refusals of a file that is not the
// bundle's, hardening, journal modes by storage mode and the settled journal of a copied bundle; the
// shared path helpers.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"

using namespace wstest;
namespace st = korvel::folder_store::structured;
namespace lc = korvel::services::workspace::lifecycle;

namespace {

// A negative argument makes SQLite report the setting without changing it. `v` starts at -1, so an
// option that is not answered cannot pass for off (0) or on (1).
int db_config(SQLite::Database& db, int op) {
    int v = -1;
    sqlite3_db_config(db.getHandle(), op, -1, &v);
    return v;
}

std::string journal_mode(SQLite::Database& db) {
    SQLite::Statement q(db, "PRAGMA journal_mode");
    q.executeStep();
    return q.getColumn(0).getString();
}

}  // namespace

TEST(WorkspaceDatabase, LocalRunsInWalPortableInDeleteEveryConnectionHardened) {
    Home h;
    const auto local = h.local("l");
    const auto portable = h.portable("p");
    // The same checks run for both storage modes; only the expected journal mode differs.
    for (const auto& [d, mode] : {std::pair{local, "wal"}, std::pair{portable, "delete"}}) {
        SCOPED_TRACE(d.root_path);
        auto conn = ws::db::open_workspace_connection(d);
        ws::db::migrate_database(d, conn);
        EXPECT_EQ(journal_mode(conn), mode);
        EXPECT_EQ(db_config(conn, SQLITE_DBCONFIG_DEFENSIVE), 1);
        EXPECT_EQ(db_config(conn, SQLITE_DBCONFIG_TRUSTED_SCHEMA), 0);
        EXPECT_EQ(db_config(conn, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION), 0);
        // SQLite keeps foreign key enforcement per connection and not in the file, so it has to be
        // asked of this very connection.
        SQLite::Statement fk(conn, "PRAGMA foreign_keys");
        fk.executeStep();
        EXPECT_EQ(fk.getColumn(0).getInt(), 1);
        // A second opening of a database already in its mode works alongside the first.
        auto again = ws::db::open_workspace_connection(d);
        EXPECT_EQ(journal_mode(again), mode);
    }
    // A new in-memory database has application id 0. The descriptor passed is a good one, so the
    // refusal rests on the database alone.
    EXPECT_EQ(error_of([&] {
                  SQLite::Database mem(":memory:");
                  ws::db::migrate_database(local, mem);
              }),
              "metadata.db application ID 0 is not a Korvel Workspace Folder's");
}

// The order of the steps matters: the first changes only a copy of the descriptor, the next ones
// set the real database aside and put it back, and the last alters the file itself, after which it
// no longer opens.
TEST(WorkspaceDatabase, RefusesAnotherIdentityAForeignDatabaseALinkAndAMissingFile) {
    Home h;
    const auto d = h.local("w");
    const fs::path db = fs::path(d.storage_root) / "metadata.db";

    // Only the id's letters change; the paths stay right, so the file is found and refused for its
    // identity. Ids are compared as exact text. The cast is there because `toupper` is undefined
    // for negative values.
    auto upper = d;
    for (char& c : upper.workspace_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(error_of([&] { ws::db::open_workspace_connection(upper); }),
              "Incompatible Structured Folder identity; use in-app recovery");

    // metadata.db replaced by a link to a good bundle database elsewhere: never followed.
    const auto other = h.local("other");
    // The database moves aside to free its name for the link. The link's target is a genuine
    // bundle database, so its content gives no reason for the bundle refusal expected here.
    fs::rename(db, fs::path(d.storage_root) / "real.db");
    fs::create_symlink(fs::path(other.storage_root) / "metadata.db", db);
    EXPECT_TRUE(error_of([&] {
                    ws::db::open_workspace_connection(d);
                }).starts_with("Incompatible Structured Folder bundle; use in-app recovery: "));
    // Removes the link and not the database it points to, which leaves no metadata.db at all for
    // the next case.
    fs::remove(db);
    EXPECT_TRUE(error_of([&] {
                    ws::db::open_workspace_connection(d);
                }).starts_with("Incompatible Structured Folder bundle; use in-app recovery: "));
    EXPECT_FALSE(fs::exists(db));  // never created
    fs::rename(fs::path(d.storage_root) / "real.db", db);

    sql(db, "PRAGMA application_id = 1;");
    EXPECT_EQ(error_of([&] { ws::db::open_workspace_connection(d); }),
              "Incompatible Structured Folder bundle; use in-app recovery: invalid profile store: metadata.db "
              "application ID 1 is incompatible; use in-app recovery");
}

TEST(WorkspaceDatabase, ALocalBundleCopiedToPortableIsOneSettledFileInRollbackJournalMode) {
    Home h;
    const auto d = h.local("w");
    testutil::write_file(h.root / "w/a.txt", "hello");
    {
        // The block ends the connection's life before the conversion below, which has to settle
        // the journal and cannot while this connection is open.
        auto conn = ws::db::open_workspace_connection(d);
        // This row is written through the WAL connection and looked for in the copy further down.
        ws::folder_domain::ensure_member_on(conn, d, h.root / "w/a.txt", "a.txt");
        // While a connection holds the database the journal cannot be settled: a copy would be refused.
        EXPECT_TRUE(error_of([&] {
                        st::settle_journal_for_copy(d.storage_root);
                    }).starts_with("failed to settle Structured Folder journal before copying: "));
    }
    h.store->commit_authority(
        d.root_path, {korvel::folder_store::FolderAuthorityIntent::ConvertStorage{ws::WorkspaceStorageMode::Portable}},
        lc::now_unix_ms());
    const fs::path copy = h.root / "w/.korvel";
    // Looked at before the queries below open the copy, because opening a database in WAL mode can
    // itself create this file.
    EXPECT_FALSE(fs::exists(copy / "metadata.db-wal"));
    EXPECT_EQ(sql(copy / "metadata.db", "PRAGMA journal_mode;"), "delete");
    // The row made in the local bundle has to be in the copied main file, as no WAL file came
    // along to supply it.
    EXPECT_EQ(sql(copy / "metadata.db", "SELECT relative_path FROM members;"), "a.txt");
    // Such a copy opens read-only anywhere, as a folder carried to another machine is opened.
    EXPECT_NO_THROW(st::StructuredFolderStore::open_read_only(copy));
}

TEST(WorkspaceDatabase, RecordedWorkspaceIdOfOlderDatabases) {
    testutil::TempDir t;
    const fs::path p = t / "old.db";
    // The table makes SQLite write a real file; the opening below has no create flag and needs one
    // to be there. With no `collection_meta` table the read throws, while a missing row or an
    // empty value gives nullopt.
    sql(p, "CREATE TABLE other (x);");
    SQLite::Database db(p.string(), SQLite::OPEN_READWRITE);
    EXPECT_TRUE(error_of([&] { ws::db::read_workspace_id_meta(db); }).starts_with("Failed to read workspace_id: "));
    db.exec("CREATE TABLE collection_meta (key TEXT, value TEXT)");
    EXPECT_EQ(ws::db::read_workspace_id_meta(db), std::nullopt);
    db.exec("INSERT INTO collection_meta VALUES ('workspace_id', '')");
    EXPECT_EQ(ws::db::read_workspace_id_meta(db), std::nullopt);
    // With no WHERE this changes the single row. "abc" comes back as it stands, so the read does
    // not ask for the form of a workspace id.
    db.exec("UPDATE collection_meta SET value = 'abc'");
    EXPECT_EQ(ws::db::read_workspace_id_meta(db), "abc");
}

TEST(WorkspaceDatabase, CatalogRelativePathsPathEqualityAndDirectoryTest) {
    testutil::TempDir t;
    // Made canonical first, so that the only links in play are the ones created below, even where
    // the temporary directory is itself reached through one.
    const fs::path base = fs::canonical(t.path());
    fs::create_directories(base / "w/a");
    fs::create_directories(base / "x");
    testutil::write_file(base / "w/a/b.txt", "");
    testutil::write_file(base / "out.txt", "");
    fs::create_directory_symlink(base / "w", base / "lw");
    fs::create_directory_symlink(base / "x", base / "w/escape");
    fs::create_symlink(base / "nowhere", base / "w/dangling");
    const fs::path w = base / "w";
    // No value in `rel` means that the path is the root itself or lies outside it.
    struct Case {
        fs::path root, path;
        std::optional<std::string> rel;
    } cases[] = {
        {w, w, std::nullopt},
        {w, w / "a/b.txt", "a/b.txt"},
        {fs::path(w.string() + "/"), w / "a/b.txt", "a/b.txt"},
        {w, w / "../out.txt", std::nullopt},
        {w, w / "a/../../out.txt", std::nullopt},
        {w, base / "wx/file", std::nullopt},
        {base / "lw", w / "a/new.txt", "a/new.txt"},  // not yet there, below a linked root
        {base / "lw", base / "lw/a/b.txt", "a/b.txt"},
        {w, w / "back\\slash", "back\\slash"},  // a byte of the name, never a separator
        {w, w / "escape/../out.txt", std::nullopt},
    };
    // In "a/../../out.txt" the first ".." cancels "a" and the second leaves the root. "wx/file"
    // shares the root's text but not its last component. "escape/../out.txt" looks inside, yet the
    // link leads to x, whose parent holds out.txt, so it is outside.
    for (const auto& c : cases)
        EXPECT_EQ(ws::db::catalog_relative_path(c.root, c.path), c.rel) << c.root << " " << c.path;

    // Existing paths are equal when they lead to the same place, here through the link. Where
    // nothing exists the spelling decides, so "x/../missing" differs from "missing".
    EXPECT_TRUE(ws::db::paths_equal_fs(base / "lw/a", w / "a"));
    EXPECT_TRUE(ws::db::paths_equal_fs(base / "missing", base / "missing"));
    EXPECT_FALSE(ws::db::paths_equal_fs(base / "missing", base / "x/../missing"));

    // A link counts as what it leads to. A dangling link or a missing path answers false instead
    // of throwing.
    EXPECT_TRUE(ws::indexing::effective_is_dir(base / "lw"));
    EXPECT_FALSE(ws::indexing::effective_is_dir(w / "dangling"));
    EXPECT_FALSE(ws::indexing::effective_is_dir(base / "missing"));
    EXPECT_FALSE(ws::indexing::effective_is_dir(base / "out.txt"));
}
