// The write frames of the workspace commands on real Workspace Folders in a temporary home: the kind
// each family raises and what it answers, frames that change nothing, an autosave conflict, the two-way
// cell write with its repair frame, and the per-file frames of a conversion to two-way.
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "folder_store/workspace_access/workspace_access.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/relations.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;
namespace wa = korvel::folder_store::workspace_access;
namespace cl = wa::closures;
namespace rel = ws::relations;
namespace types = korvel::services::workspace::types;
using types::PropertyType;
using types::RelationTarget;

struct Frames : wstest::Home {
    std::shared_ptr<wa::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();

    static std::string path(const ws::WorkspaceDescriptor& d, const std::string& name) {
        return (fs::path(d.root_path) / name).string();
    }
    // The slot's counters (a read makes the slot when no frame has yet).
    wa::WorkspaceRevisions revisions(const ws::WorkspaceDescriptor& d) {
        access->with_workspace_read_for_path(d.root_path,
                                             [](SQLite::Database&, const ws::WorkspaceDescriptor&) { return 0; });
        return access->registered_slot(d.workspace_id)->revisions();
    }
    // The rise of each counter since `before`, as "snapshot schema properties catalog notes".
    std::string rise(const ws::WorkspaceDescriptor& d, const wa::WorkspaceRevisions& before) {
        const auto now = revisions(d);
        return fmt::format("{} {} {} {} {}", now.snapshot - before.snapshot, now.schema - before.schema,
                           now.properties - before.properties, now.catalog - before.catalog, now.notes - before.notes);
    }
    std::string member(const ws::WorkspaceDescriptor& d, const std::string& name) {
        testutil::write_file(path(d, name), name);
        return cl::add_file_to_workspace(*access, d.root_path, path(d, name), name);
    }
    std::string relation(const ws::WorkspaceDescriptor& d, const std::string& name) {
        return cl::create_one_way_relation_property(*access, d.root_path, name, types::PropertyConfig{}).id;
    }
    RelationTarget target(const ws::WorkspaceDescriptor& d, const std::string& name) {
        return access->with_workspace_read_for_path(
            d.root_path, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& desc) {
                return rel::relation_source_target_with_conn(db, desc, path(d, name), name);
            });
    }
    std::vector<RelationTarget> get(const ws::WorkspaceDescriptor& d, const std::string& file,
                                    const std::string& prop) {
        return access->with_workspace_read_for_path(
            d.root_path, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& desc) {
                return rel::get_file_relations_with_conn(db, desc, path(d, file), prop);
            });
    }
    // The filenames of a cell's targets, sorted.
    std::string names(const ws::WorkspaceDescriptor& d, const std::string& file, const std::string& prop) {
        std::vector<std::string> all;
        for (const auto& t : get(d, file, prop)) all.push_back(t.filename);
        std::sort(all.begin(), all.end());
        std::string out;
        for (const auto& n : all) out += (out.empty() ? "" : " ") + n;
        return out;
    }
    static cl::ResolvedTargets resolved(const std::vector<RelationTarget>& ts) {
        cl::ResolvedTargets out;
        for (const auto& t : ts) out.emplace_back(t, t.target_workspace_id);
        return out;
    }
};

const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

}  // namespace

TEST(WriteClosures, PropertyAndOptionFramesRaiseProperties) {
    Frames h;
    const auto d = h.local("work");
    auto before = h.revisions(d);

    // Without an id: a fresh lower-case v4 UUID; with one: that id. The configuration is kept.
    const auto fresh =
        cl::create_property(*h.access, d.root_path, std::nullopt, "n1", "First", PropertyType::Select, std::nullopt);
    EXPECT_TRUE(std::regex_match(fresh.id, kUuidV4)) << fresh.id;
    const std::string given = "0b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d";
    const auto config = types::PropertyConfig::from_text(R"({"displayAs":"chip"})");
    const auto named = cl::create_property(*h.access, d.root_path, given, "n2", "Second", PropertyType::Text, config);
    EXPECT_EQ(named.id, given);
    EXPECT_EQ(named.display_name, "Second");
    EXPECT_EQ(named.config.value().display_as, "chip");
    EXPECT_EQ(h.rise(d, before), "2 0 2 0 0");

    // A one-way relation: the service draws the id, a fresh UUID is its name.
    const auto link = cl::create_one_way_relation_property(*h.access, d.root_path, "Links", types::PropertyConfig{});
    EXPECT_EQ(link.type, PropertyType::Relation);
    EXPECT_EQ(link.display_name, "Links");
    EXPECT_TRUE(std::regex_match(link.name, kUuidV4)) << link.name;
    EXPECT_NE(link.name, link.id);

    const auto red =
        cl::add_property_option(*h.access, d.root_path, fresh.id, "Red", std::nullopt, std::nullopt, std::nullopt);
    const auto blue = cl::add_property_option(*h.access, d.root_path, fresh.id, "Blue", std::nullopt,
                                              "2c7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d", "★");
    EXPECT_EQ(red.value, "Red");
    EXPECT_EQ(blue.id, "2c7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d");
    EXPECT_EQ(blue.icon, "★");

    // Frames that change nothing still raise the kind: reorders into the same order.
    before = h.revisions(d);
    cl::reorder_property_options(*h.access, d.root_path, fresh.id, {red.id, blue.id});
    cl::reorder_properties(*h.access, d.root_path, {fresh.id, named.id, link.id});
    EXPECT_EQ(h.rise(d, before), "2 0 2 0 0");

    before = h.revisions(d);
    cl::update_property_option(*h.access, d.root_path, red.id, "Crimson", std::nullopt, std::nullopt);
    cl::delete_property_option(*h.access, d.root_path, blue.id);
    auto pair = types::PropertyConfig{};
    pair.relation_pair_id = given;
    cl::update_relation_config(*h.access, d.root_path, link.id, pair);
    EXPECT_EQ(h.rise(d, before), "3 0 3 0 0");
    const std::string db = (fs::path(d.storage_root) / "metadata.db").string();
    EXPECT_EQ(wstest::sql(db, "SELECT count(*) FROM property_options WHERE property_id = '" + fresh.id + "'"), "1");
    // The update kept the display name.
    const auto with_id = cl::create_relation_property_with_id(*h.access, d.root_path,
                                                              "1b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d", "Back", pair);
    EXPECT_EQ(with_id.id, "1b7a1c2e-3d4f-4a5b-8c6d-7e8f9a0b1c2d");
    EXPECT_EQ(with_id.config.value().relation_pair_id, given);
    EXPECT_TRUE(std::regex_match(with_id.name, kUuidV4)) << with_id.name;

    // A refusal of the service passes through and raises nothing.
    before = h.revisions(d);
    EXPECT_NE(wstest::error_of([&] { cl::reorder_properties(*h.access, d.root_path, {fresh.id}); }), "<no error>");
    EXPECT_EQ(h.rise(d, before), "0 0 0 0 0");
}

TEST(WriteClosures, CellMemberAndNoteFrames) {
    Frames h;
    const auto d = h.local("work");
    const auto text =
        cl::create_property(*h.access, d.root_path, std::nullopt, "t", "Text", PropertyType::Text, std::nullopt);

    // Adding a file that is already a member answers the same id and still raises Catalog.
    const std::string id = h.member(d, "a.txt");
    auto before = h.revisions(d);
    EXPECT_EQ(cl::add_file_to_workspace(*h.access, d.root_path, Frames::path(d, "a.txt"), "a.txt"), id);
    EXPECT_EQ(h.rise(d, before), "1 0 0 1 0");

    before = h.revisions(d);
    types::PropertyValue v;
    v.value_text = "hello";
    const auto set =
        cl::set_file_property_value(*h.access, *h.store, d.root_path, Frames::path(d, "a.txt"), "a.txt", text.id, v);
    EXPECT_EQ(set.cell.operation, "set");
    EXPECT_EQ(set.cell.file_id, id);
    EXPECT_EQ(set.cell.value.value().value_text, "hello");
    const auto tags =
        cl::set_workspace_folder_tags(*h.access, *h.store, d.root_path, Frames::path(d, "a.txt"), "a.txt", {"red"});
    ASSERT_EQ(tags.cells.size(), 1u);
    EXPECT_EQ(tags.cells[0].property_id, "tags");
    types::WorkspacePropertyValueMutation m{text.id, std::nullopt};
    const auto batch =
        cl::set_file_property_values_atomic(*h.access, *h.store, d.root_path, Frames::path(d, "a.txt"), "a.txt", {m});
    ASSERT_EQ(batch.cells.size(), 1u);
    EXPECT_EQ(batch.cells[0].operation, "clear");
    const auto cleared =
        cl::clear_file_property_value(*h.access, *h.store, d.root_path, Frames::path(d, "a.txt"), text.id);
    EXPECT_EQ(cleared.cell.operation, "clear");
    EXPECT_EQ(h.rise(d, before), "4 0 0 4 0");

    // Notes: an autosave that meets another revision is a conflict, and still a successful frame.
    before = h.revisions(d);
    cl::set_file_note(*h.access, d.root_path, Frames::path(d, "a.txt"), "first");
    const auto conflict =
        cl::autosave_file_note(*h.access, d.root_path, Frames::path(d, "a.txt"), "second", "stale", false);
    EXPECT_FALSE(conflict.saved);
    EXPECT_EQ(h.rise(d, before), "2 0 0 0 2");
    const auto saved =
        cl::autosave_file_note(*h.access, d.root_path, Frames::path(d, "a.txt"), "third", conflict.revision, false);
    EXPECT_TRUE(saved.saved);
    EXPECT_EQ(testutil::read_file(fs::path(d.storage_root) / "notes" / (id + ".md")), "third");
}

TEST(WriteClosures, TwoWayCellWriteWithItsRepairFrame) {
    Frames h;
    const auto s = h.local("src"), t = h.local("dst");
    const std::string forward = h.relation(s, "forward"), back = h.relation(t, "back");
    h.member(s, "a.txt");
    for (const char* f : {"x.txt", "y.txt"}) h.member(t, f);
    const auto x = h.target(t, "x.txt"), y = h.target(t, "y.txt"), a = h.target(s, "a.txt");

    // Reciprocal step in the counterpart, then the cell write: one Catalog frame in each workspace.
    auto bs = h.revisions(s), bt = h.revisions(t);
    const auto first = cl::set_two_way_file_relations(*h.access, s.root_path, Frames::path(s, "a.txt"), "a.txt",
                                                      forward, Frames::resolved({x}), {}, a, t.root_path, back);
    ASSERT_EQ(first.reciprocal.size(), 1u);
    EXPECT_EQ(first.reciprocal[0].cell.workspace_id, t.workspace_id);
    EXPECT_EQ(first.cell.cell.workspace_id, s.workspace_id);
    EXPECT_EQ(h.names(s, "a.txt", forward), "x.txt");
    EXPECT_EQ(h.names(t, "x.txt", back), "a.txt");
    EXPECT_EQ(h.rise(s, bs), "1 0 0 1 0");
    EXPECT_EQ(h.rise(t, bt), "1 0 0 1 0");

    // The cell write fails after the reciprocal step moved x's edge to y: the repair runs with the lists
    // exchanged, the counterpart is as before, and the cell write's error is reported.
    const std::string missing = "00000000-0000-4000-8000-000000000001";
    bs = h.revisions(s), bt = h.revisions(t);
    EXPECT_EQ(wstest::error_of([&] {
                  cl::set_two_way_file_relations(*h.access, s.root_path, Frames::path(s, "a.txt"), "a.txt", missing,
                                                 Frames::resolved({y}), {x}, a, t.root_path, back);
              }),
              "Property was not found: " + missing);
    EXPECT_EQ(h.names(t, "x.txt", back), "a.txt");
    EXPECT_EQ(h.names(t, "y.txt", back), "");
    EXPECT_EQ(h.names(s, "a.txt", forward), "x.txt");
    EXPECT_EQ(h.rise(t, bt), "2 0 0 2 0");  // the step and the repair
    EXPECT_EQ(h.rise(s, bs), "0 0 0 0 0");

    // A failing reciprocal step ends the sequence before the cell write.
    RelationTarget gone = x;
    gone.file_id = "00000000-0000-4000-8000-0000000000aa";
    EXPECT_EQ(
        wstest::error_of([&] {
            cl::set_two_way_file_relations(*h.access, s.root_path, Frames::path(s, "a.txt"), "a.txt", forward,
                                           Frames::resolved({gone}), {x}, a, t.root_path, back);
        }),
        "Two-way Relation target is not an active Workspace Folder member (00000000-0000-4000-8000-0000000000aa)");
    EXPECT_EQ(h.names(s, "a.txt", forward), "x.txt");

    // The repair fails too when another writer made the counterpart property read-only during the cell
    // write: both errors, the cell write's first.
    const std::string text = wstest::error_of([&] {
        cl::run_two_way_sequence(
            [&] { return cl::sync_reciprocal_step(*h.access, t.root_path, back, a, {x}, {y}); },
            [&]() -> types::WorkspaceMutationResult {
                wstest::sql(fs::path(t.storage_root) / "metadata.db",
                            "UPDATE properties SET property_kind = 'rollup' WHERE property_id = '" + back + "'");
                return cl::set_file_relations_cell(*h.access, s.root_path, Frames::path(s, "a.txt"), "a.txt", missing,
                                                   Frames::resolved({y}));
            },
            [&] { cl::repair_reciprocal_step(*h.access, t.root_path, back, a, {x}, {y}); });
    });
    EXPECT_EQ(text, "Property was not found: " + missing +
                        "; reciprocal repair also failed: Rollup properties are read-only");
}

TEST(WriteClosures, ConversionToTwoWayRunsOneFramePerSourceFile) {
    Frames h;
    const auto s = h.local("src"), t = h.local("dst");
    const std::string forward = h.relation(s, "forward"), back = h.relation(t, "back"), other = h.relation(t, "other");
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) h.member(s, f);
    for (const char* f : {"x.txt", "y.txt"}) h.member(t, f);
    const auto x = h.target(t, "x.txt"), y = h.target(t, "y.txt");
    cl::set_file_relations_cell(*h.access, s.root_path, Frames::path(s, "a.txt"), "a.txt", forward,
                                Frames::resolved({x}));
    cl::set_file_relations_cell(*h.access, s.root_path, Frames::path(s, "b.txt"), "b.txt", forward,
                                Frames::resolved({x, y}));

    std::vector<cl::RelationSource> sources;
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) sources.push_back({h.target(s, f), h.get(s, f, forward)});
    const auto bs = h.revisions(s);
    auto bt = h.revisions(t);
    EXPECT_EQ(cl::convert_relation_reciprocals(*h.access, t.root_path, back, sources), 2u);  // c has no edges
    EXPECT_EQ(h.rise(t, bt), "2 0 0 2 0");
    EXPECT_EQ(h.rise(s, bs), "0 0 0 0 0");
    EXPECT_EQ(h.names(t, "x.txt", back), "a.txt b.txt");
    EXPECT_EQ(h.names(t, "y.txt", back), "b.txt");

    // The first failure ends the series: the later source gets no frame.
    RelationTarget gone = x;
    gone.file_id = "00000000-0000-4000-8000-0000000000aa";
    bt = h.revisions(t);
    EXPECT_EQ(
        wstest::error_of([&] {
            cl::convert_relation_reciprocals(*h.access, t.root_path, other,
                                             {{sources[0].source, {gone}}, {sources[1].source, {x}}});
        }),
        "Two-way Relation target is not an active Workspace Folder member (00000000-0000-4000-8000-0000000000aa)");
    EXPECT_EQ(h.names(t, "x.txt", other), "");
    EXPECT_EQ(h.rise(t, bt), "0 0 0 0 0");
}
