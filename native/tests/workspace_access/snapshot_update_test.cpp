// The open snapshot kept by the slot and brought up to date by each write, compared after every step
// of a sequence of writes, property edits, note writes, schema writes and reconciles with one built
// afresh from the bundle; and how often it was built.
#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/properties.hpp"
#include "folder_store/member_catalog_reconciler/reconcile.hpp"
#include "services/workspace/db_schema.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace cl = korvel::folder_store::workspace_access::closures;
namespace types = korvel::services::workspace::types;
using wa::WorkspaceChangeKind;

// The production loader, counting its builds.
class CountingLoader : public wa::ProductionRuntimeLoader {
public:
    using ProductionRuntimeLoader::ProductionRuntimeLoader;
    int builds = 0;
    wa::CachedWorkspaceOpenSnapshot build_snapshot(const wa::WorkspaceDescriptor& d, const wa::WorkspaceRevisions& r,
                                                   SQLite::Database& db) override {
        ++builds;
        return ProductionRuntimeLoader::build_snapshot(d, r, db);
    }
};

struct Kept : wstest::Home {
    ws::WorkspaceDescriptor d = local("library");
    std::shared_ptr<CountingLoader> loader = std::make_shared<CountingLoader>(*store);
    std::shared_ptr<wa::WorkspaceAccess> access = std::make_shared<wa::WorkspaceAccess>(
        loader, [](const std::string& id) { return std::make_unique<wa::WorkspaceDatabase>(id); });

    std::string path(const std::string& name) const { return (fs::path(d.root_path) / name).string(); }
    std::string add(const std::string& name) {
        testutil::write_file(path(name), name);
        return cl::add_file_to_workspace(*access, d.root_path, path(name), fs::path(name).filename().string());
    }
    void reconcile() {
        access->with_maintenance_workspace_write_for_path(d.root_path, [](SQLite::Database& db, const auto& desc) {
            return korvel::folder_store::member_catalog_reconciler::reconcile_outcome_on_connection(db, desc);
        });
    }

    // The kept snapshot equals one built now from the bundle, at the slot's revisions.
    void expect_fresh(const std::string& step) {
        SCOPED_TRACE(step);
        const int before = loader->builds;
        auto slot = access->slot_for_path(d.root_path);
        const auto kept = slot->snapshot(*loader);
        EXPECT_EQ(loader->builds, before) << "the snapshot was built again instead of kept";
        wa::CachedWorkspaceOpenSnapshot fresh =
            access->with_workspace_read_for_path(d.root_path, [&](SQLite::Database& db, const auto& desc) {
                return loader->build_snapshot(desc, slot->revisions(), db);
            });
        loader->builds = before;
        EXPECT_EQ(wa::to_json(kept->snapshot).dump(), wa::to_json(fresh.snapshot).dump());
        EXPECT_EQ(kept->file_rows, fresh.file_rows);
        EXPECT_EQ(kept->relative_paths, fresh.relative_paths);
    }
};

TEST(WorkspaceSnapshotUpdate, KeptSnapshotEqualsAFreshOneAfterEveryKindOfWrite) {
    Kept h;
    const std::string a = h.add("m.txt");
    h.add("sub/b.txt");
    ASSERT_EQ(h.access->open_snapshot({h.d.root_path, std::nullopt}).files.size(), 2u);
    ASSERT_EQ(h.loader->builds, 1);

    // Members made by a write, among names that sort before, between and after the others (equal
    // file names in two folders order by their relative paths).
    for (const char* name : {"a.txt", "z.txt", "sub/m.txt", "n.txt", "sub/a.txt"}) h.add(name);
    h.expect_fresh("members added");

    // Properties: created, an option added and renamed, reordered, renamed, deleted.
    const auto text = cl::create_property(*h.access, h.d.root_path, std::nullopt, "note", "Note",
                                          types::PropertyType::Text, std::nullopt);
    const auto select = cl::create_property(*h.access, h.d.root_path, std::nullopt, "state", "State",
                                            types::PropertyType::Select, std::nullopt);
    const auto option =
        cl::add_property_option(*h.access, h.d.root_path, select.id, "open", std::nullopt, std::nullopt, std::nullopt);
    cl::update_property_option(*h.access, h.d.root_path, option.id, "closed", std::nullopt, std::nullopt);
    cl::create_property(*h.access, h.d.root_path, std::nullopt, "tags", "Tags", types::PropertyType::Tags,
                        std::nullopt);
    cl::create_property(*h.access, h.d.root_path, std::nullopt, "rating", "Rating", types::PropertyType::Rating,
                        std::nullopt);
    cl::reorder_properties(*h.access, h.d.root_path, {"rating", select.id, "tags", text.id});
    h.access->with_workspace_write_for_path(
        h.d.root_path, WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const auto&) {
            ws::properties::update_property_with_conn(db, text.id, std::string("Remark"),
                                                      ws::properties::IconUpdate::set("pen"), std::nullopt);
        });
    h.expect_fresh("properties edited");

    // Cells, a file that becomes a member by its first cell, global tags (new tags are options of the
    // tags slot), a rating.
    types::PropertyValue v;
    v.value_text = "hello";
    cl::set_file_property_value(*h.access, *h.store, h.d.root_path, h.path("m.txt"), "m.txt", text.id, v);
    testutil::write_file(h.path("late.txt"), "late");
    cl::set_file_property_value(*h.access, *h.store, h.d.root_path, h.path("late.txt"), "late.txt", text.id, v);
    cl::set_workspace_folder_tags(*h.access, *h.store, h.d.root_path, h.path("m.txt"), "m.txt", {"red", "blue"});
    types::PropertyValue rating;
    rating.value_number = 4;
    cl::set_file_property_value(*h.access, *h.store, h.d.root_path, h.path("a.txt"), "a.txt", "rating", rating);
    cl::clear_file_property_value(*h.access, *h.store, h.d.root_path, h.path("m.txt"), text.id);
    h.expect_fresh("cells written");
    // A member whose file changed since: the write refreshes its row where it lies.
    testutil::write_file(h.path("sub/m.txt"), "a longer text than before");
    cl::set_file_property_value(*h.access, *h.store, h.d.root_path, h.path("sub/m.txt"), "m.txt", text.id, v);
    h.expect_fresh("a changed member's cell written");

    // Notes written, cleared, written again; an autosave that meets another revision.
    cl::set_file_note(*h.access, h.d.root_path, h.path("m.txt"), "first");
    cl::set_file_note(*h.access, h.d.root_path, h.path("z.txt"), "other");
    h.expect_fresh("notes written");
    cl::set_file_note(*h.access, h.d.root_path, h.path("m.txt"), "");
    (void)cl::autosave_file_note(*h.access, h.d.root_path, h.path("z.txt"), "late", "stale", false);
    h.expect_fresh("a note cleared");

    // The schema, written without the connection.
    h.access->with_writer_for_path(h.d.root_path, WorkspaceChangeKind::Schema, [&] {
        auto schema = ws::db::get_schema_from_folder_store(*h.store, h.d.root_path);
        schema.name = "Library";
        ws::db::save_schema_to_folder_store(*h.store, h.d.root_path, schema);
    });
    h.expect_fresh("schema written");

    // Reconciles: one that finds nothing to do, then files made, removed and renamed on disk.
    h.reconcile();
    h.expect_fresh("unchanged reconcile");
    testutil::write_file(h.path("sub/new.txt"), "new");
    fs::remove(h.path("n.txt"));
    fs::rename(h.path("z.txt"), h.path("sub/y.txt"));
    h.reconcile();
    h.expect_fresh("reconcile of changes");

    // A property deleted with its cells; then a second reader holding the snapshot during a write
    // keeps the one it holds.
    cl::delete_property_option(*h.access, h.d.root_path, option.id);
    h.access->with_workspace_write_for_path(
        h.d.root_path, WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const auto&) {
            korvel::folder_store::structured::DeleteProperty intent;
            intent.property_id = korvel::folder_store::structured::Uuid::parse("property", text.id);
            ws::folder_domain::commit_on_connection(db, intent);
        });
    h.expect_fresh("property deleted");
    const auto held = h.access->slot_for_path(h.d.root_path)->snapshot(*h.loader);
    const auto held_json = wa::to_json(held->snapshot).dump();
    h.add("held.txt");
    EXPECT_EQ(wa::to_json(held->snapshot).dump(), held_json);
    h.expect_fresh("written while a reader held the snapshot");
    EXPECT_EQ(h.loader->builds, 1);
    (void)a;
}

TEST(WorkspaceSnapshotUpdate, RevisionsRiseByOnePerWriteAndTheKeptSnapshotCarriesThem) {
    Kept h;
    const std::string a = h.add("a.txt");
    const auto text = cl::create_property(*h.access, h.d.root_path, std::nullopt, "note", "Note",
                                          types::PropertyType::Text, std::nullopt);
    const auto first = h.access->open_snapshot({h.d.root_path, std::nullopt}).revisions;
    types::PropertyValue v;
    for (int i = 0; i < 5; ++i) {
        v.value_text = "v" + std::to_string(i);
        cl::set_file_property_value(*h.access, *h.store, h.d.root_path, h.path("a.txt"), "a.txt", text.id, v);
    }
    const auto now = h.access->open_snapshot({h.d.root_path, std::nullopt}).revisions;
    EXPECT_EQ(now.catalog, first.catalog + 5);
    EXPECT_EQ(now.snapshot, first.snapshot + 5);
    EXPECT_EQ(now.properties, first.properties);
    EXPECT_EQ(now, h.access->slot_for_path(h.d.root_path)->revisions());
    // An invalidation from outside the write wrappers still makes the next reader build.
    h.access->invalidate_id(h.d.workspace_id, WorkspaceChangeKind::Catalog);
    const int builds = h.loader->builds;
    EXPECT_EQ(h.access->open_snapshot({h.d.root_path, std::nullopt}).revisions.catalog, now.catalog + 1);
    EXPECT_EQ(h.loader->builds, builds + 1);
    // A write whose work fails commits nothing and keeps the snapshot and the counters as they were.
    const auto before = h.access->slot_for_path(h.d.root_path)->revisions();
    EXPECT_ANY_THROW(h.access->with_workspace_write_for_path(
        h.d.root_path, WorkspaceChangeKind::Catalog,
        [](SQLite::Database&, const auto&) { throw korvel::Error("refused"); }));
    EXPECT_EQ(h.access->slot_for_path(h.d.root_path)->revisions(), before);
    h.expect_fresh("after a failed write");
    (void)a;
}

TEST(WorkspaceSnapshotUpdate, ChangesNamedByTheCommits) {
    korvel::folder_store::structured::CommitLog log;
    log.affected = {
        R"([{"cells":[["m","p"]],"kind":"cell"}])", R"([{"kind":"member","memberIds":["m1"],"slices":["catalog"]}])",
        R"([{"kind":"member","memberIds":["m2"],"slices":["note"]}])", R"([{"kind":"property","propertyIds":["p"]}])"};
    auto c = wa::snapshot_changes(WorkspaceChangeKind::Catalog, &log);
    EXPECT_FALSE(c.rebuild);
    EXPECT_TRUE(c.properties);
    EXPECT_EQ(c.members, std::vector<std::string>{"m1"});
    EXPECT_EQ(c.notes, std::vector<std::string>{"m2"});
    // Something the snapshot cannot follow, an incomplete log, and the kinds that mean "everything".
    log.affected = {R"([{"kind":"legacy-conversion"}])"};
    EXPECT_TRUE(wa::snapshot_changes(WorkspaceChangeKind::Catalog, &log).rebuild);
    log.affected = {"not json"};
    EXPECT_TRUE(wa::snapshot_changes(WorkspaceChangeKind::Catalog, &log).rebuild);
    log.affected.clear();
    log.overflow = true;
    EXPECT_TRUE(wa::snapshot_changes(WorkspaceChangeKind::Catalog, &log).rebuild);
    EXPECT_TRUE(wa::snapshot_changes(WorkspaceChangeKind::All, nullptr).rebuild);
    EXPECT_TRUE(wa::snapshot_changes(WorkspaceChangeKind::Snapshot, nullptr).rebuild);
    c = wa::snapshot_changes(WorkspaceChangeKind::Properties, nullptr);
    EXPECT_TRUE(c.properties && c.schema && !c.rebuild);
}

}  // namespace
