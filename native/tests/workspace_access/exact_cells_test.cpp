// Exact cells on real Workspace Folders: every property type read back, placeholders and the rollup
// merge, members that do not exist, revisions and a write landing during the read, formula cells
// (over another formula, an error, a cyclic definition put into the bundle with sqlite3) and the caps.
#include <algorithm>

#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "folder_store/profile_globals.hpp"
#include "formula/formula_text.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_formula/json_out.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/global_slots.hpp"
#include "services/workspace/values_read.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace st = korvel::folder_store::structured;
namespace types = korvel::services::workspace::types;
using testutil::error_of;
using types::PropertyType;
using wa::WorkspaceChangeKind;
using Kind = korvel::services::workspace_formula::FormulaValueTypeKind;

// Fixture for the cell tests: one local workspace, with helpers that create files, properties,
// options and values through the write wrapper and read cells back through exact_cells. As each
// helper write raises a revision, adding one to a test that checks revisions changes its numbers.
struct Cells : wstest::Home {
    ws::WorkspaceDescriptor d = local("work");
    std::shared_ptr<wa::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();

    // Passes the callback's result through, so the helpers below can return the id of what they
    // made. The kind picks the counter that goes up: Catalog for members and cell values,
    // Properties for definitions and options.
    template <typename F>
    auto write(WorkspaceChangeKind kind, F&& f) {
        return access->with_workspace_write_for_path(
            d.root_path, kind, [&](SQLite::Database& db, const auto& desc) { return f(db, desc); });
    }
    std::string add_file(const std::string& name) {
        testutil::write_file(fs::path(d.root_path) / name, "x");
        return write(WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
            // The name may contain folders. The full path goes to the member, but its display name
            // is the last component: "sub/c.txt" is registered as "c.txt".
            return ws::folder_domain::ensure_member_on(db, desc, fs::path(d.root_path) / name,
                                                       fs::path(name).filename().string())
                .str();
        });
    }
    // One string serves as both the key and the visible name. The returned id is what cell keys
    // and formulas use; Tags, Rating and Calendar cells are addressed in these tests by the fixed
    // words "tags", "rating" and "calendar" instead.
    std::string property(PropertyType type, const std::string& name,
                         std::optional<types::PropertyConfig> config = std::nullopt) {
        return write(WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const auto&) {
            return ws::properties::create_property_with_conn(db, name, name, type, config).id;
        });
    }
    // A Formula property of `source`, declared with the output type the checks infer for it.
    std::string formula(const std::string& name, const std::string& source, Kind kind = Kind::Number) {
        return property(PropertyType::Formula, name, formula_config(source, kind));
    }
    // Builds the configuration without creating a property, so the cycle test can also use it to
    // produce a definition that it writes into the database by hand.
    static types::PropertyConfig formula_config(const std::string& source, Kind kind = Kind::Number) {
        namespace wf = korvel::services::workspace_formula;
        wf::FormulaDefinition definition = formula_text::parse_definition(source);
        // Parsing the source does not settle the output type here: the caller states it, with
        // Number as the default. A formula that yields text, such as one over a Select, has to
        // pass Kind::Text.
        definition.output_type = wf::FormulaValueType(kind);
        return types::PropertyConfig::from_text("{\"formula\":" + wf::to_json_text(definition) + "}");
    }
    std::string option(const std::string& property, const std::string& label) {
        return write(WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const auto&) {
            return ws::properties::add_property_option_with_conn(db, property, label, std::nullopt, std::nullopt,
                                                                 std::nullopt)
                .id;
        });
    }
    // One write carries either part of a cell: a scalar for text, numbers, dates and the like, or
    // option ids for Select and MultiSelect, where the scalar is passed as nullopt.
    void set(const std::string& member, const std::string& property, std::optional<st::ScalarWrite> scalar,
             std::vector<std::string> options = {}) {
        write(WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
            st::SetCell c;
            c.member_id = st::Uuid::parse("member", member);
            c.property_id = st::Uuid::parse("property", property);
            c.scalar = std::move(scalar);
            for (const auto& o : options) c.option_ids.push_back(st::Uuid::parse("option", o));
            ws::folder_domain::commit_on(db, desc, std::move(c));
        });
    }
    void set_text(const std::string& member, const std::string& property, const std::string& text) {
        set(member, property, st::ScalarWrite{st::ScalarWrite::Text{text}});
    }
    // Slot values take another route than ordinary cells: they are written with the help of the
    // profile store and not as a SetCell commit. They still count as a Catalog change.
    void set_slot(const std::string& member, st::GlobalSlot slot, const types::PropertyValue& v) {
        write(WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto&) {
            ws::global_slots::write_global_slot_value(*store, db, st::Uuid::parse("member", member), slot, v, false);
        });
    }
    // The revision is the caller's own number and comes back unchanged in the response. The
    // default just fills the field for tests that do not look at it.
    wa::WorkspaceCellResponse read(const std::vector<wa::WorkspaceCellKey>& keys, uint64_t revision = 7,
                                   wa::WorkspaceCellDemand demand = wa::WorkspaceCellDemand::Presentation) {
        return access->exact_cells({d.workspace_id, keys, demand, revision});
    }
    // Returns the cell's JSON text, or the word null for a cell without a value, so a missing
    // value can be compared like any other. A refused request throws out of this helper.
    std::string value(const std::string& member, const std::string& property) {
        const auto r = read({{member, property}});
        const auto& v = r.cells.at(0).value;
        return v ? types::to_text(*v) : "null";
    }
    fs::path db_path() const { return fs::path(d.storage_root) / "metadata.db"; }
};

TEST(ExactCells, EveryPropertyTypeReadsBack) {
    Cells h;
    const std::string m = h.add_file("a.txt");
    const std::string other = h.add_file("b.txt");
    const std::string sel = h.property(PropertyType::Select, "sel");
    const std::string red = h.option(sel, "Red");
    const std::string multi = h.property(PropertyType::MultiSelect, "multi");
    const std::string one = h.option(multi, "One"), two = h.option(multi, "Two");
    h.property(PropertyType::Tags, "tags");
    h.property(PropertyType::Rating, "rating");
    h.property(PropertyType::Calendar, "calendar");
    // The ids are chosen so that their order is known, and the tags are both stored and assigned
    // in the opposite order. A result in ascending order therefore cannot come from the order of
    // insertion.
    const std::string tag_b = "ffffffff-0000-4000-8000-000000000002", tag_a = "00000000-0000-4000-8000-000000000001";
    for (const auto& [id, label] : {std::pair{tag_b, "zeta"}, std::pair{tag_a, "alpha"}}) {
        korvel::folder_store::profile_globals::GlobalTagWrite w;
        w.tag_id = id;
        w.label = label;
        w.origin_profile_id = h.store->profile_state().profile_id;
        // Tags are defined in the profile store, not in the workspace's own bundle, which is why
        // this does not go through the write wrapper.
        h.store->upsert_global_tag(w, 2000);
    }

    using SW = st::ScalarWrite;
    struct Row {
        PropertyType type;
        std::optional<SW> scalar;
        bool options;
        std::string expected;
    };
    // Number and Time cells come back as floating point even when an integer was written: -7 reads
    // as -7.0. The date row sets start, end and the time flag together, so losing any of them
    // shows.
    const std::vector<Row> rows = {
        {PropertyType::Text, SW{SW::Text{"héllo"}}, false, R"({"valueText":"héllo"})"},
        {PropertyType::Url, SW{SW::Text{"https://x.test/a?b"}}, false, R"({"valueText":"https://x.test/a?b"})"},
        {PropertyType::Number, SW{SW::Real{2.5}}, false, R"({"valueNumber":2.5})"},
        {PropertyType::Number, SW{SW::Integer{-7}}, false, R"({"valueNumber":-7.0})"},
        {PropertyType::Boolean, SW{SW::Boolean{true}}, false, R"({"valueBoolean":true})"},
        {PropertyType::Date, SW{SW::Date{1000, 5000, true}}, false,
         R"({"valueDate":1000,"valueDateEnd":5000,"valueDateIncludeTime":true})"},
        {PropertyType::Time, SW{SW::Integer{3600000}}, false, R"({"valueNumber":3600000.0})"},
        {PropertyType::Text, std::nullopt, false, "null"},  // never written
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // The row index makes each name unique, since Text and Number appear more than once in the
        // table.
        const std::string p = h.property(row.type, "p" + std::to_string(i));
        if (row.scalar) h.set(m, p, row.scalar);
        EXPECT_EQ(h.value(m, p), row.expected) << types::to_string(row.type);
    }
    h.set(m, sel, std::nullopt, {red});
    EXPECT_EQ(h.value(m, sel), R"({"selectedOptions":[")" + red + R"("]})");
    h.set(m, multi, std::nullopt, {two, one});
    // Options come back ordered by id, whatever order they were written in.
    EXPECT_EQ(h.value(m, multi),
              R"({"selectedOptions":[")" + std::min(one, two) + R"(",")" + std::max(one, two) + R"("]})");

    // A relation cell: its edges come back as targets, ordered by target folder, then member.
    const std::string rel = h.property(PropertyType::Relation, "rel");
    // The target is stored as JSON text along with the edge, and the read has to return that same
    // text. The edge's folder and member ids repeat what the target says.
    types::RelationTarget target{h.d.root_path, h.d.workspace_id, other, h.d.root_path + "/b.txt", "b.txt", false};
    h.write(WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
        st::SetRelations r;
        r.member_id = st::Uuid::parse("member", m);
        r.property_id = st::Uuid::parse("property", rel);
        r.edges.push_back({st::Uuid::parse("folder", h.d.workspace_id), st::Uuid::parse("member", other),
                           types::to_text(target), std::nullopt, std::nullopt});
        ws::folder_domain::commit_on(db, desc, std::move(r));
    });
    EXPECT_EQ(h.value(m, rel), R"({"relations":[)" + types::to_text(target) + "]}");

    // Many keys of one property are read in one pass over its rows: the same cells as one by one.
    std::vector<wa::WorkspaceCellKey> one_by_one, many;
    for (const auto& p : h.access->properties_for_path(h.d.root_path))
        for (const auto& member : {m, other, std::string("12345678-1234-4234-8234-123456789abc")}) {
            one_by_one.push_back({member, p.id});
            // The copies of a key stand next to each other, so the listed cell i belongs to the
            // single cell i divided by the repeat count. With 4 copies, cells 0 to 3 would all
            // match single cell 0.
            for (size_t i = 0; i < ws::values::kListPropertyAtCells; ++i) many.push_back({member, p.id});
        }
    const auto single = h.read(one_by_one), listed = h.read(many);
    // This has to be an ASSERT: the loop below indexes one list by the length of the other and
    // would run past the end if the sizes differed.
    ASSERT_EQ(listed.cells.size(), single.cells.size() * ws::values::kListPropertyAtCells);
    for (size_t i = 0; i < listed.cells.size(); ++i)
        ASSERT_EQ(types::to_text(listed.cells[i]), types::to_text(single.cells[i / ws::values::kListPropertyAtCells]))
            << i;

    types::PropertyValue tags;
    tags.selected_options = {tag_b, tag_a};
    h.set_slot(m, st::GlobalSlot::Tags, tags);
    types::PropertyValue rating;
    rating.value_number = 4;
    h.set_slot(m, st::GlobalSlot::Rating, rating);
    h.set_slot(other, st::GlobalSlot::Rating, rating);
    types::PropertyValue day;
    day.value_date = 86400000;
    h.set_slot(m, st::GlobalSlot::Calendar, day);
    // Tags come in ascending id order; one listing per request serves every member's slot cells.
    const auto r = h.read({{m, "tags"}, {m, "rating"}, {other, "rating"}, {other, "tags"}, {m, "calendar"}});
    std::vector<std::string> got;
    for (const auto& c : r.cells) got.push_back(c.value ? types::to_text(*c.value) : "null");
    EXPECT_EQ(got, (std::vector<std::string>{R"({"selectedOptions":[")" + tag_a + R"(",")" + tag_b + R"("]})",
                                             R"({"valueNumber":4.0})", R"({"valueNumber":4.0})", "null",
                                             R"({"valueDate":86400000,"valueDateIncludeTime":false})"}));
    // The same values as the one-cell slot read.
    h.access->with_workspace_read(h.d.workspace_id, [&](SQLite::Database& db, const auto&) {
        // The index is built once and asked six times, two members by three slots. Comparing it
        // with the direct read keeps the two ways of reading a slot from drifting apart, also
        // where the slot is empty.
        ws::global_slots::GlobalSlotValueIndex index(db);
        for (auto member : {m, other})
            for (auto slot : {st::GlobalSlot::Tags, st::GlobalSlot::Rating, st::GlobalSlot::Calendar}) {
                const auto id = st::Uuid::parse("member", member);
                EXPECT_EQ(index.value(id, slot), ws::global_slots::read_global_slot_value(db, id, slot));
            }
    });
}

// Covers keys that lead nowhere. A well-formed id that matches nothing gives an empty cell in its
// place, while a malformed id or an unknown workspace refuses the whole request.
TEST(ExactCells, PathsPlaceholdersRepeatsAndBadIds) {
    Cells h;
    const std::string m = h.add_file("a.txt");
    const std::string text = h.property(PropertyType::Text, "t");
    // The relation points back at its own workspace, so a rollup over it has a target that exists.
    types::PropertyConfig to_self;
    to_self.target_workspace_id = h.d.workspace_id;
    const std::string relation = h.property(PropertyType::Relation, "rel", to_self);
    types::PropertyConfig counting;
    counting.rollup_relation_property_id = relation;
    counting.rollup_calculation = "count-related";
    const std::string rollup = h.property(PropertyType::Rollup, "r", counting);
    const std::string bare_rollup = h.property(PropertyType::Rollup, "bare");
    h.set_text(m, text, "v");
    const std::string ghost = "12345678-1234-4234-8234-123456789abc";
    const std::string unnamed = "99999999-1234-4234-8234-123456789abc";  // a UUID no property has
    const auto r =
        h.read({{m, text}, {m, text}, {ghost, text}, {ghost, "rating"}, {m, rollup}, {m, unnamed}, {m, bare_rollup}});
    // Seven keys give seven cells in the order asked, with the repeated key answered twice.
    // Callers can therefore match cells to keys by position.
    ASSERT_EQ(r.cells.size(), 7u);
    EXPECT_EQ(r.cells[0].file_path, "a.txt");
    EXPECT_EQ(types::to_text(r.cells[0]), types::to_text(r.cells[1]));  // a repeated key, twice
    // A member that does not exist keeps the ids from its key and gets an empty path, so the
    // caller still knows which cell this is.
    EXPECT_EQ(types::to_text(r.cells[2]),
              R"({"fileId":")" + ghost + R"(","filePath":"","propertyId":")" + text + R"(","value":null})");
    EXPECT_FALSE(r.cells[3].value);
    // count-related over a cell without edges, computed without opening the target.
    EXPECT_EQ(types::to_text(*r.cells[4].value), R"({"valueNumber":0.0})");
    // An unknown property on a real member is likewise an empty cell and not an error.
    EXPECT_FALSE(r.cells[5].value);
    EXPECT_EQ(types::to_text(*r.cells[6].value), R"({"rollupUnavailable":true})");  // no configuration

    // The first key is good, yet the request fails because of the second: there is no partial
    // answer. Only the start of the message is compared, 29 characters up to the colon, as the
    // rest gives the parser's reason.
    EXPECT_EQ(error_of([&] {
                  h.read({{m, text}, {"not-a-uuid", text}});
              }).substr(0, 29),
              "Invalid member ID not-a-uuid:");
    EXPECT_EQ(error_of([&] { h.read({{m, "not-a-uuid"}}); }).substr(0, 31), "Invalid property ID not-a-uuid:");
    // The workspace is checked even though the request names no cells.
    EXPECT_EQ(error_of([&] {
                  h.access->exact_cells({"nope", {}, wa::WorkspaceCellDemand::Semantic, 1});
              }),
              "Workspace 'nope' is not registered");

    // The stored reader alone answers both placeholders; the merge takes a staged value, turns an empty
    // one into null and leaves a cell it has no value for pending.
    const std::string f = h.formula("f", "1");
    h.access->with_workspace_read(h.d.workspace_id, [&](SQLite::Database& db, const auto&) {
        ws::values::prepare_exact_cell_connection(db);
        ws::values::prepare_exact_cell_connection(db);  // a second time changes nothing
        EXPECT_EQ(wstest::sql(h.db_path(), "SELECT count(*) FROM sqlite_temp_master"), "0");  // only on that connection
        // Preparing the connection creates this table in SQLite's temporary schema, which belongs
        // to one connection. That is why the separate SQL call above counts nothing, and why each
        // connection has to be prepared before the stored reader uses it.
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM requested_workspace_cells").getInt(), 0);
        const auto props = ws::properties::get_properties_with_conn(db);
        const std::string m2 = ghost;
        std::vector<wa::WorkspaceCellKey> keys = {{m, rollup}, {m, f}, {m2, rollup}, {m, text}};
        auto cells = ws::values::get_workspace_cells_exact_with_conn(db, props, keys);
        EXPECT_EQ(types::to_text(*cells[0].value), R"({"rollupPending":true})");
        EXPECT_EQ(types::to_text(*cells[1].value), R"({"formulaResult":{"status":"pending"}})");
        ws::values::StagedRollupValues staged;
        types::PropertyValue v;
        v.rollup_values = {"3"};
        // Staged values are keyed by member and property. One rollup gets a value, the other an
        // empty value, so the merge has to tell "computed, but empty" from "not computed".
        staged[{m, rollup}] = v;
        staged[{m2, rollup}] = types::PropertyValue{};
        // The merge changes the cells in place and matches them to the keys by position, so keys
        // and cells must be the same lists that went into and came out of the reader.
        ws::values::apply_exact_rollup_values(props, keys, cells, staged);
        EXPECT_EQ(types::to_text(*cells[0].value), R"({"rollupValues":["3"]})");
        EXPECT_FALSE(cells[2].value);
        // The merge leaves cells of other types as they were.
        EXPECT_EQ(types::to_text(*cells[3].value), R"({"valueText":"v"})");
        // A second merge with nothing staged puts the rollup back to pending. The result depends
        // on the values passed in this time, not on what an earlier merge left in the cell.
        ws::values::apply_exact_rollup_values(props, keys, cells, {});
        EXPECT_EQ(types::to_text(*cells[0].value), R"({"rollupPending":true})");
    });
}

// Settles rollups whose target workspace cannot be found. The outcome depends on whether the
// target is needed at all: a count needs just the edges, and a sum over no edges is 0 without
// looking further.
TEST(ExactCells, RollupStaging) {
    Cells h;
    const std::string m = h.add_file("a.txt"), n = h.add_file("b.txt");
    const std::string gone_workspace = "0badc0de-0000-4000-8000-000000000000";
    types::PropertyConfig elsewhere;
    elsewhere.target_workspace_id = gone_workspace;
    const std::string rel = h.property(PropertyType::Relation, "rel", elsewhere);
    // Takes the relation's id as plain text, so that a rollup can also be given one that matches
    // no property.
    auto rollup = [&](const std::string& name, const std::string& relation, const std::string& calculation) {
        types::PropertyConfig c;
        c.rollup_relation_property_id = relation;
        c.rollup_calculation = calculation;
        return h.property(PropertyType::Rollup, name, c);
    };
    const std::string count = rollup("count", rel, "count-related");
    const std::string sum = rollup("sum", rel, "sum");
    const std::string dangling = rollup("dangling", "77777777-0000-4000-8000-000000000000", "sum");  // no such relation
    const std::string text = h.property(PropertyType::Text, "t");
    h.set_text(m, text, "kept");
    // m relates to a file of a workspace that cannot be found; n has no edges.
    h.write(WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
        st::SetRelations r;
        r.member_id = st::Uuid::parse("member", m);
        r.property_id = st::Uuid::parse("property", rel);
        types::RelationTarget t{"/nowhere", gone_workspace, "12345678-1234-4234-8234-123456789abc",
                                "x.txt",    "x.txt",        false};
        r.edges.push_back({st::Uuid::parse("folder", gone_workspace), st::Uuid::parse("member", t.file_id),
                           types::to_text(t), std::nullopt, std::nullopt});
        ws::folder_domain::commit_on(db, desc, std::move(r));
    });
    // The plain text cell goes last to show that rollups which cannot be computed do not spoil the
    // other cells of the request.
    const auto r = h.read({{m, sum}, {m, count}, {n, sum}, {m, dangling}, {m, text}});
    std::vector<std::string> got;
    for (const auto& c : r.cells) got.push_back(c.value ? types::to_text(*c.value) : "null");
    EXPECT_EQ(got, (std::vector<std::string>{R"({"rollupUnavailable":true})",  // its target workspace cannot be found
                                             R"({"valueNumber":1.0})",         // count-related never opens the target
                                             R"({"valueNumber":0.0})",  // no related files: settled without the target
                                             R"({"rollupUnavailable":true})",  // its relation property does not exist
                                             R"({"valueText":"kept"})"}));
    // The failed lookup must not leave a slot behind for a workspace that was not found.
    EXPECT_FALSE(h.access->registered_slot(gone_workspace));
}

TEST(ExactCells, RevisionsAndAWriteDuringTheRead) {
    Cells h;
    const std::string m = h.add_file("a.txt");
    const std::string text = h.property(PropertyType::Text, "t");
    h.set_text(m, text, "before");
    // A request for no cells still reports the current revisions. Catalog is 3 after the file and
    // the text value, and schema stays at 1 because creating a property does not touch it. The
    // revision is the largest unsigned 64-bit value, to show that it is echoed without loss.
    const auto empty = h.read({}, 18446744073709551615ull);
    EXPECT_EQ(wa::to_json(empty).dump(),
              R"({"version":1,"workspaceId":")" + h.d.workspace_id +
                  R"(","requestRevision":18446744073709551615,"schemaRevision":1,"catalogRevision":3,"cells":[]})");
    const auto semantic = h.read({{m, text}}, 1, wa::WorkspaceCellDemand::Semantic);
    const auto overscan = h.read({{m, text}}, 1, wa::WorkspaceCellDemand::Overscan);
    // The demand does not alter the response: the same cells asked for with two demands give
    // identical JSON.
    EXPECT_EQ(wa::to_json(semantic), wa::to_json(overscan));

    // A write lands after the stored read of the first attempt: the answer shows it and its revision.
    int reads = 0;
    // The hook runs once per attempt, between reading the cells and returning them. The counter
    // limits the write to the first attempt, so the second finds the revision unchanged and its
    // answer is kept, which makes two reads in all.
    h.access->exact_cells_after_read = [&] {
        if (++reads == 1) h.set_text(m, text, "after");
    };
    const auto r = h.read({{m, text}}, 9);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(types::to_text(*r.cells[0].value), R"({"valueText":"after"})");
    // Catalog was 3 before the read and the write inside the hook makes it 4. Had the first
    // attempt been returned, the caller would hold the old text.
    EXPECT_EQ(r.catalog_revision, 4u);
    EXPECT_EQ(r.catalog_revision, h.access->slot_for_id(h.d.workspace_id)->revisions().catalog);
    EXPECT_EQ(r.request_revision, 9u);

    // A workspace that never stops changing gives up with a clear error; the slot stays usable.
    h.access->exact_cells_after_read = [&] { h.set_text(m, text, "again"); };
    // Here the hook writes on every attempt, so no attempt ends on the revision it began with. The
    // retries are bounded, and running out of them is an error, not an answer that may be out of
    // date.
    EXPECT_EQ(error_of([&] { h.read({{m, text}}); }), "Workspace cells kept changing while they were read; try again");
    // Without clearing the hook the next read would run into the same endless changes.
    h.access->exact_cells_after_read = nullptr;
    EXPECT_EQ(h.value(m, text), R"({"valueText":"again"})");
}

// The dependent formula is asked for before the one it reads, so the order of the keys must not
// decide the order of calculation. With num = 3, twice is 3 * 2 = 6, and plus adds the rating of 5
// to give 11.
TEST(ExactCells, FormulaCells) {
    Cells h;
    const std::string m = h.add_file("a.txt"), n = h.add_file("b.txt");
    const std::string num = h.property(PropertyType::Number, "num");
    const std::string sel = h.property(PropertyType::Select, "sel");
    const std::string red = h.option(sel, "Red");
    h.property(PropertyType::Rating, "rating");
    const std::string twice = h.formula("twice", "prop('" + num + "') * 2");
    const std::string plus = h.formula("plus", "prop('" + twice + "') + prop('rating')");  // a formula over a formula
    // The formula reads a Select cell, whose stored value is an option id, and yields text, so its
    // output type has to be declared as Text.
    const std::string label = h.formula("label", "prop('" + sel + "')", Kind::Text);
    const std::string bad = h.formula("bad", "prop('" + num + "') / 0");
    h.set(m, num, st::ScalarWrite{st::ScalarWrite::Real{3}});
    h.set(m, sel, std::nullopt, {red});
    types::PropertyValue rating;
    rating.value_number = 5;
    h.set_slot(m, st::GlobalSlot::Rating, rating);
    const auto r = h.read({{m, plus}, {m, twice}, {m, label}, {n, twice}, {m, bad}, {m, num}});
    auto show = [&](size_t i) { return r.cells[i].value ? types::to_text(*r.cells[i].value) : "null"; };
    EXPECT_EQ(show(0).substr(0, 35), R"({"valueNumber":11.0,"formulaResult")");
    EXPECT_EQ(show(1).substr(0, 34), R"({"valueNumber":6.0,"formulaResult")");
    EXPECT_EQ(show(2).substr(0, 34), R"({"valueText":"Red","formulaResult")");     // option ids read as labels
    // b.txt has no number, yet its formula is ready and not an error: an empty input is a normal
    // case. Dividing by zero, in the next check, does give an error.
    EXPECT_NE(show(3).find(R"("status":"ready")"), std::string::npos) << show(3);  // empty input
    EXPECT_NE(show(4).find(R"("status":"error")"), std::string::npos) << show(4);
    EXPECT_EQ(show(5), R"({"valueNumber":3.0})");
    // The pending mark is a placeholder of the stored reader and must not reach a caller of
    // exact_cells. The errors above count as finished results.
    for (size_t i = 0; i < r.cells.size(); ++i) EXPECT_EQ(show(i).find("pending"), std::string::npos) << show(i);
}

// Two formulas that read each other must end as error cells instead of being followed without end.
// The loop is put in from outside, by changing the stored definition under an open workspace.
TEST(ExactCells, CyclicDefinitionFromTheBundleIsAnErrorCell) {
    Cells h;
    const std::string m = h.add_file("a.txt");
    const std::string num = h.property(PropertyType::Number, "num");
    // The formula starts out reading just the number, since b needs a's id before it can be
    // defined. The loop is closed afterwards.
    const std::string a = h.formula("a", "prop('" + num + "') + 1");
    const std::string b = h.formula("b", "prop('" + a + "') + 1");
    h.set(m, num, st::ScalarWrite{st::ScalarWrite::Real{1}});
    // Another program rewrites a's definition to read b: a → b → a.
    const std::string json = *ws::folder_domain::definition_json_from_config(
        Cells::formula_config("prop('" + b + "') + prop('" + num + "')"));
    std::string quoted;
    // The definition contains quotes, as in prop('...'), which would end the SQL literal early.
    // Doubling each one keeps it as text: ' becomes ''.
    for (char c : json) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    wstest::sql(h.db_path(),
                "UPDATE properties SET definition_json = '" + quoted + "' WHERE property_id = '" + a + "'");
    // The change went past the write wrapper, so the runtime has to be told that the properties
    // differ before the read relies on them.
    h.access->invalidate_id(h.d.workspace_id, WorkspaceChangeKind::Properties);
    const auto r = h.read({{m, a}, {m, b}, {m, num}});
    // Both members of the cycle get the error, whichever is evaluated first.
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(r.cells[i].value);
        const std::string v = types::to_text(*r.cells[i].value);
        EXPECT_NE(v.find(R"("status":"error")"), std::string::npos) << v;
        EXPECT_NE(v.find("formula-cycle"), std::string::npos) << v;
    }
    // The error stays with the cells on the cycle: the number that a also reads is answered as
    // usual.
    EXPECT_EQ(types::to_text(*r.cells[2].value), R"({"valueNumber":1.0})");
}

// Checks the limits from above, and for cells also at the limit itself, so that being off by one
// would show.
TEST(ExactCells, CapsOnCellsAndPaths) {
    Cells h;
    const std::string m = h.add_file("a.txt");
    const std::string text = h.property(PropertyType::Text, "t");
    h.property(PropertyType::Rating, "rating");
    // The same key repeated is enough, because the cap counts the keys asked for and not the
    // distinct cells behind them.
    std::vector<wa::WorkspaceCellKey> keys(ws::values::kMaxCellsPerRequest + 1, wa::WorkspaceCellKey{m, "rating"});
    EXPECT_EQ(error_of([&] { h.read(keys); }),
              "Workspace cell request names 100001 cells; at most 100000 are read at once");
    // Dropping one key leaves exactly 100000, which is still accepted and answered in full.
    keys.pop_back();
    EXPECT_EQ(h.read(keys).cells.size(), ws::values::kMaxCellsPerRequest);
    // Paths have their own, lower cap in the batch read: 20000, so 20001 are passed. As with the
    // cells, repeats count.
    std::vector<fs::path> paths(ws::values::kMaxPathsPerRequest + 1, fs::path(h.d.root_path) / "a.txt");
    h.access->with_workspace_read(h.d.workspace_id, [&](SQLite::Database& db, const auto& desc) {
        EXPECT_EQ(error_of([&] { ws::values::get_workspace_property_values_batch_with_conn(db, desc, paths, {text}); }),
                  "Workspace value batch names 20001 paths; at most 20000 are read at once");
    });
}

// Compares three ways of reading values in bulk, which differ in what they leave out. One file
// gives its stored cells only, the whole workspace adds a pending mark for each formula cell, and
// the batch gives a cell for every path and property that it can place.
TEST(WorkspaceValues, FileWorkspaceAndBatchReads) {
    Cells h;
    const std::string m = h.add_file("a.txt"), n = h.add_file("b.txt");
    fs::create_directories(fs::path(h.d.root_path) / "sub");
    const std::string s = h.add_file("sub/c.txt");
    const std::string text = h.property(PropertyType::Text, "t");
    const std::string f = h.formula("f", "1");
    h.property(PropertyType::Rating, "rating");
    h.set_text(m, text, "va");
    h.set_text(s, text, "vc");
    types::PropertyValue rating;
    rating.value_number = 2;
    h.set_slot(n, st::GlobalSlot::Rating, rating);
    const fs::path root = h.d.root_path;
    h.access->with_workspace_read(h.d.workspace_id, [&](SQLite::Database& db, const auto& desc) {
        auto file = ws::values::get_all_file_property_values_with_conn(db, desc, root / "a.txt");
        ASSERT_EQ(file.size(), 1u);  // the formula cell is not stored
        EXPECT_EQ(types::to_text(file.at(text)), R"({"valueText":"va"})");
        // A file without a member and a path outside the workspace both give an empty result, so a
        // caller cannot tell them from a file that has no values.
        EXPECT_TRUE(ws::values::get_all_file_property_values_with_conn(db, desc, root / "none.txt").empty());
        EXPECT_TRUE(ws::values::get_all_file_property_values_with_conn(db, desc, h.root / "elsewhere.txt").empty());

        const auto all = ws::values::get_all_property_values_for_workspace_with_conn(db, desc);
        std::vector<std::string> got;
        for (const auto& [path, cells] : all)
            for (const auto& [id, v] : cells)
                got.push_back(fs::path(path).lexically_relative(root).string() + " " +
                              (id == text ? "t"
                               : id == f  ? "f"
                                          : id) +
                              " " + types::to_text(v));
        // Sorting makes the comparison independent of the order in which the workspace read
        // returns files and cells.
        std::sort(got.begin(), got.end());
        // Six entries: a pending formula for each of the three files, two texts and one rating.
        // Empty stored cells, such as the text of b.txt, are absent.
        EXPECT_EQ(got,
                  (std::vector<std::string>{
                      R"(a.txt f {"formulaResult":{"status":"pending"}})", R"(a.txt t {"valueText":"va"})",
                      R"(b.txt f {"formulaResult":{"status":"pending"}})", R"(b.txt rating {"valueNumber":2.0})",
                      R"(sub/c.txt f {"formulaResult":{"status":"pending"}})", R"(sub/c.txt t {"valueText":"vc"})"}));

        const auto batch = ws::values::get_workspace_property_values_batch_with_conn(
            db, desc, {root / "sub/c.txt", root / "none.txt", root / "a.txt"}, {"rating", text});
        // The path without a member is dropped, so two of the three paths remain, each with two
        // properties: 2 * 2 = 4. Results follow the request, first by path and then by property,
        // so the cells of a.txt start at index 2.
        ASSERT_EQ(batch.size(), 4u);
        EXPECT_EQ(batch[0].file_path, "sub/c.txt");
        EXPECT_EQ(batch[0].property_id, "rating");
        EXPECT_EQ(types::to_text(*batch[1].value), R"({"valueText":"vc"})");
        EXPECT_EQ(batch[2].file_path, "a.txt");
        // No properties means no cells, even for a path that exists.
        EXPECT_TRUE(ws::values::get_workspace_property_values_batch_with_conn(db, desc, {root / "a.txt"}, {}).empty());
        EXPECT_EQ(error_of([&] { ws::values::relation_targets_for_member_with_conn(db, m, "x"); }).substr(0, 32),
                  "Invalid Relation property ID x: ");
        // A property that is not a Relation has no targets and gives an empty list; only an id
        // that cannot be parsed is refused.
        EXPECT_TRUE(ws::values::relation_targets_for_member_with_conn(db, m, text).empty());
    });
}

}  // namespace
