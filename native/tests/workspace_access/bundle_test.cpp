// The access runtime on real Workspace Folders: snapshots, wrappers, the profile store's observation,
// a storage conversion of an open workspace and a bundle locked by the sqlite3 tool.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/properties.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace st = korvel::folder_store::structured;
using testutil::error_of;
using wa::WorkspaceChangeKind;

// Each test builds its own fixture: a home with one local workspace and the access runtime opened
// on its store. The helpers write through the runtime's write wrapper, so the calls a test makes
// decide the revisions it expects. The counters start at 1, and a Catalog or Properties write
// raises its own counter and the snapshot counter by one.
struct Open : wstest::Home {
    ws::WorkspaceDescriptor d = local("work");
    // Members initialise in declaration order after the base, so the store exists and the
    // workspace is made before the runtime is set up on that store and fetched from it.
    std::shared_ptr<wa::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();

    // Makes the file and its member through the write wrapper.
    std::string add_file(const std::string& name, const std::string& text = "x") {
        testutil::write_file(fs::path(d.root_path) / name, text);
        // The wrapper hands back what the callback returns, which is how the new member's id
        // reaches the test.
        return access->with_workspace_write_for_path(
            d.root_path, WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
                return ws::folder_domain::ensure_member_on(db, desc, fs::path(d.root_path) / name, name).str();
            });
    }
    std::string text_property() {
        return access->with_workspace_write_for_path(
            d.root_path, WorkspaceChangeKind::Properties, [](SQLite::Database& db, const auto&) {
                return ws::properties::create_property_with_conn(
                           db, "note", "Note", korvel::services::workspace::types::PropertyType::Text, std::nullopt)
                    .id;
            });
    }
    // A cell write is announced as a Catalog change, so it leaves the properties counter alone.
    // Announcing another kind here would shift the revisions that the tests below spell out.
    void set_text(const std::string& member, const std::string& property, const std::string& text) {
        access->with_workspace_write_for_path(d.root_path, WorkspaceChangeKind::Catalog,
                                              [&](SQLite::Database& db, const auto& desc) {
                                                  st::SetCell c;
                                                  c.member_id = st::Uuid::parse("member", member);
                                                  c.property_id = st::Uuid::parse("property", property);
                                                  c.scalar = st::ScalarWrite{st::ScalarWrite::Text{text}};
                                                  ws::folder_domain::commit_on(db, desc, std::move(c));
                                              });
    }
    // Built from the descriptor taken at construction, which the fixture does not refresh. After a
    // storage conversion this still names the old location, so the conversion test takes the path
    // from the slot's descriptor instead.
    fs::path db_path() const { return fs::path(d.storage_root) / "metadata.db"; }
};

TEST(WorkspaceAccessBundles, OpenSnapshotOfARealWorkspace) {
    Open h;
    const std::string a = h.add_file("b.txt", "hello");
    fs::create_directories(fs::path(h.d.root_path) / "sub");
    const std::string sub = h.access->with_workspace_write_for_path(
        h.d.root_path, WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
            return ws::folder_domain::ensure_member_on(db, desc, fs::path(h.d.root_path) / "sub", "sub").str();
        });
    const std::string prop = h.text_property();

    const auto snap = h.access->open_snapshot({h.d.root_path, std::nullopt});
    const auto j = wa::to_json(snap);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    // Comparing vectors pins the order of the top-level keys as well as their names, so adding,
    // dropping or moving a field in the snapshot's JSON fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "descriptor", "storageMode", "schema", "properties", "files",
                                              "notedFileIds", "revisions"}));
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["storageMode"], j["descriptor"]["storageMode"]);
    EXPECT_EQ(j["descriptor"], ws::to_json(h.d));
    // Two Catalog writes (the file and the folder) take catalog from 1 to 3, and one Properties
    // write takes properties from 1 to 2. Snapshot counts all three writes, 1 + 3 = 4, while
    // schema and notes stay at 1.
    EXPECT_EQ(j["revisions"].dump(), R"({"snapshot":4,"schema":1,"properties":2,"catalog":3,"notes":1})");
    ASSERT_EQ(snap.properties.size(), 1u);
    EXPECT_EQ(snap.properties[0].id, prop);
    // Identities carry exactly the row's id, path, name, status and flags; the rows keep the rest.
    const auto rows = h.access->files_for_path(h.d.root_path);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(snap.files.size(), 2u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(snap.files[i], wa::identity_of(rows[i]));
    // The order of the two rows is not assumed: the file's row is picked by its id here, and the
    // folder's row the same way further down. The loop above has shown that rows and snapshot
    // files line up, so one index serves both.
    const auto& file_row = rows[0].id == a ? rows[0] : rows[1];
    EXPECT_EQ(file_row.file_size, 5);
    const auto fj = wa::to_json(snap)["files"][rows[0].id == a ? 0 : 1];
    EXPECT_EQ(
        fj.dump(),
        fmt::format(
            R"({{"id":"{}","path":"{}/b.txt","filename":"b.txt","status":"active","isDir":false,"isChildWorkspace":false}})",
            a, h.d.root_path));
    EXPECT_TRUE(rows[rows[0].id == sub ? 0 : 1].is_dir);
    EXPECT_EQ(h.access->properties_for_path(h.d.root_path), snap.properties);
    EXPECT_TRUE(h.access->noted_file_ids_for_path(h.d.root_path).empty());
    // The same snapshot by id; after a cell write only snapshot and catalog move.
    EXPECT_EQ(wa::to_json(h.access->open_snapshot({std::nullopt, h.d.workspace_id})), j);
    h.set_text(a, prop, "v");
    const auto after = h.access->open_snapshot({std::nullopt, h.d.workspace_id});
    // The fields stand in the order snapshot, schema, properties, catalog, notes. One cell write
    // turns 4, 1, 2, 3, 1 into 5, 1, 2, 4, 1.
    EXPECT_EQ(after.revisions, (wa::WorkspaceRevisions{5, 1, 2, 4, 1}));
    // One connection served every write and build.
    EXPECT_EQ(h.access->slot_for_path(h.d.root_path)->database().opened_count(), 1u);
}

TEST(WorkspaceAccessBundles, DescriptorForPathChecksTheRootWithoutASnapshot) {
    Open h;
    fs::create_symlink(h.d.root_path, h.root / "link");
    // A path through a symbolic link to the root yields the same descriptor as the root itself.
    EXPECT_EQ(h.access->descriptor_for_path((h.root / "link").string()), h.d);
    EXPECT_EQ(h.access->descriptor_for_path(h.d.root_path), h.d);
    auto slot = h.access->slot_for_path(h.d.root_path);
    EXPECT_EQ(slot->database().opened_count(), 0u);  // no snapshot was built, no connection opened
    testutil::write_file(fs::path(h.d.root_path) / "f.txt", "x");
    // A path inside the workspace is refused: the lookup accepts the root and does not climb from
    // a file to the folder around it.
    EXPECT_EQ(error_of([&] { h.access->descriptor_for_path(h.d.root_path + "/f.txt"); }),
              "Not a Korvel Workspace Folder (descriptor not found)");
    // With the root moved away both calls have to fail with the same text, although the descriptor
    // was found a moment ago. Once the folder is back the same runtime answers again, so the
    // failure is not remembered.
    fs::rename(h.d.root_path, h.d.root_path + ".away");
    EXPECT_EQ(error_of([&] { h.access->descriptor_for_path(h.d.root_path); }),
              "Workspace root is unavailable: " + h.d.root_path);
    EXPECT_EQ(error_of([&] {
                  h.access->open_snapshot({h.d.root_path, std::nullopt});
              }),
              "Workspace root is unavailable: " + h.d.root_path);
    fs::rename(h.d.root_path + ".away", h.d.root_path);
    EXPECT_EQ(h.access->descriptor_for_path(h.d.root_path), h.d);
    // Nothing has been written in this test, so the first snapshot carries the default revisions.
    // The refused calls before it have not raised any counter.
    EXPECT_EQ(h.access->open_snapshot({h.d.root_path, std::nullopt}).revisions, wa::WorkspaceRevisions{});
}

TEST(WorkspaceAccessBundles, ObserveReadsThroughTheSlot) {
    Open h;
    const std::string a = h.add_file("a.txt");
    const auto seen = h.store->observe(h.d.workspace_id);
    ASSERT_EQ(seen.members.size(), 1u);
    EXPECT_EQ(seen.members[0].member_id.str(), a);
    // The expected number is read from the database file by a separate SQL call, so the
    // observation is checked against what is stored and not against the runtime's own counters.
    EXPECT_EQ(seen.structured_revision,
              std::stoull(wstest::sql(h.db_path(), "SELECT commit_revision FROM workspace_state;")));
    EXPECT_EQ(seen.storage_root, fs::path(h.d.storage_root));
    h.store->observe(h.d.workspace_id);
    auto slot = h.access->registered_slot(h.d.workspace_id);
    ASSERT_NE(slot, nullptr);
    // The write in add_file and both observations share one connection. A count of 2 would mean
    // that observe had opened the bundle on its own, outside the slot.
    EXPECT_EQ(slot->database().opened_count(), 1u);
    EXPECT_EQ(slot->revisions(), (wa::WorkspaceRevisions{2, 1, 1, 2, 1}));  // reads raise nothing
}

TEST(WorkspaceAccessBundles, StorageConversionOfAnOpenWorkspace) {
    Open h;
    const std::string a = h.add_file("a.txt");
    const std::string prop = h.text_property();
    auto slot = h.access->slot_for_path(h.d.root_path);
    // The conversion is only a real test if a connection is open when it starts, so the setup is
    // asserted before going on.
    ASSERT_TRUE(slot->database().has_connection());  // the cached connection holds the local bundle (WAL)
    h.store->commit_authority(
        h.d.root_path,
        {korvel::folder_store::FolderAuthorityIntent::ConvertStorage{ws::WorkspaceStorageMode::Portable}},
        ws::lifecycle::now_unix_ms());
    const auto now = slot->descriptor();
    EXPECT_EQ(now.storage_mode, ws::WorkspaceStorageMode::Portable);
    EXPECT_EQ(now.storage_root, h.d.root_path + "/.korvel");
    // One Catalog and one Properties write had left 3, 1, 2, 2, 1. The conversion raises each of
    // the five counters by one, so a reader holding any older revision sees a change.
    EXPECT_EQ(slot->revisions(), (wa::WorkspaceRevisions{4, 2, 3, 3, 2}));
    // The slot object survives the conversion and takes on the new descriptor. Code that kept a
    // pointer to it goes on working with the moved workspace.
    EXPECT_EQ(h.access->slot_for_path(h.d.root_path), slot);
    // The next write opens the moved bundle.
    h.set_text(a, prop, "after the move");
    // Reading the file under the new storage root proves that the write landed there and did not
    // go through the connection to the old bundle.
    EXPECT_EQ(wstest::sql(fs::path(now.storage_root) / "metadata.db", "SELECT text_value FROM member_scalar_values;"),
              "after the move");
    EXPECT_EQ(h.access->open_snapshot({h.d.root_path, std::nullopt}).descriptor, now);
}

// Held by another program past the busy timeout: the write answers that the workspace is in use.
TEST(WorkspaceAccessBundles, ABundleLockedBySqlite3WaitsForTheBusyTimeout) {
    Open h;
    const std::string a = h.add_file("a.txt");
    const std::string prop = h.text_property();
    // The lock is held by another process that reads its SQL from this pipe. It keeps its
    // transaction open until it gets COMMIT or the pipe is closed.
    FILE* holder = ::popen(("sqlite3 -batch " + wstest::quote(h.db_path()) + " >/dev/null 2>&1").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    std::fputs("BEGIN IMMEDIATE;\n", holder);
    // The pipe is buffered on this side. Without the flush the statement could stay here and the
    // lock would never be taken.
    std::fflush(holder);
    // Nothing reports back that the lock is held, since the tool's output is discarded, so the
    // test gives it half a second to start and run the statement.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto before = h.access->slot_for_path(h.d.root_path)->revisions();
    // Reads of the local bundle do not wait for the writer.
    auto t0 = std::chrono::steady_clock::now();
    h.access->with_workspace_read_for_path(h.d.root_path, [](SQLite::Database& db, const auto&) {
        return korvel::folder_store::structured::domain::list_members(db).size();
    });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    t0 = std::chrono::steady_clock::now();
    const std::string err = error_of([&] { h.set_text(a, prop, "blocked"); });
    // The time is taken before COMMIT is sent, so it covers just the blocked write. The checks on
    // it come after the holder has been closed.
    const auto waited = std::chrono::steady_clock::now() - t0;
    std::fputs("COMMIT;\n", holder);
    ::pclose(holder);
    EXPECT_EQ(err, korvel::folder_store::structured::kBundleInUseText);
    // The lower bound shows that the write waited for the lock instead of failing at once, and the
    // upper bound that it does give up.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::seconds(30));
    // A write that failed must not raise a revision, or readers would reload for a change that
    // never happened.
    EXPECT_EQ(h.access->slot_for_path(h.d.root_path)->revisions(), before);
    h.set_text(a, prop, "free");  // the same connection goes on once the lock is gone
    EXPECT_EQ(wstest::sql(h.db_path(), "SELECT text_value FROM member_scalar_values;"), "free");
}

}  // namespace
