// Cell writes and their mutation results, through the access runtime's write wrapper on real
// Workspace Folders in a temporary home: every kind's write read back with the single-cell read, the
// refusals, the multi-cell write's one transaction, tags by label, the revisions and cached snapshot
// after a write that fails half-way, and mutation versions under a fake clock (libfaketime).
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/notes.hpp"
#include "services/workspace/global_slots.hpp"
#include "services/workspace/values_write.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace types = korvel::services::workspace::types;
namespace values = ws::values;
using types::PropertyType;
using types::PropertyValue;
using wa::WorkspaceChangeKind;
// Fixed ids let a test name an option without looking it up. They are well formed, so an id given
// to no property, such as kOptB where just A was created, gets past the id parse that refuses
// "nope" and fails later. Their order counts too: kOptC sorts before kOptD, which the multi-select
// round trip expects.
const std::string kOptA = "00000000-0000-4000-8000-00000000000a";
const std::string kOptB = "00000000-0000-4000-8000-00000000000b";
const std::string kOptC = "00000000-0000-4000-8000-00000000000c";
const std::string kOptD = "00000000-0000-4000-8000-00000000000d";

// One workspace "work" in a temporary home, with helpers that run a single cell operation per
// call. Construction order matters: the base sets up the store, then the folder is registered,
// then access is taken from that same store.
struct Ws : wstest::Home {
    ws::WorkspaceDescriptor d = local("work");
    // The runtime has to be installed in the store before the store is asked for it, so both steps
    // sit in one initializer.
    std::shared_ptr<wa::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();

    // Plain joining with no check: a name such as "../a.txt" gives a path that leaves the root,
    // which the refusal tests use on purpose.
    std::string path(const std::string& name) const { return (fs::path(d.root_path) / name).string(); }
    fs::path db_path() const { return fs::path(d.storage_root) / "metadata.db"; }
    // Runs SQL on the database file itself, past the access runtime. Assertions therefore see what
    // was really committed and not a cached snapshot, and a test can plant a row that the services
    // would not create.
    std::string q(const std::string& text) const { return wstest::sql(db_path(), text); }

    // Every helper write goes through here, under the root's write wrapper and with the kind
    // Catalog. Whatever f returns is handed back, and an exception from f reaches the caller,
    // which the failure tests depend on.
    template <typename F>
    auto write(F&& f) {
        return access->with_workspace_write_for_path(
            d.root_path, WorkspaceChangeKind::Catalog,
            [&](SQLite::Database& db, const ws::WorkspaceDescriptor& desc) { return f(db, desc); });
    }
    // Returns the generated id, which is what the cell helpers take as property_id; the name would
    // not be found.
    std::string property(const std::string& name, PropertyType type, std::optional<types::PropertyConfig> config = {}) {
        return write([&](SQLite::Database& db, const auto&) {
            return ws::properties::create_property_with_conn(db, name, name, type, config).id;
        });
    }
    // The caller chooses the option's id, so expected values can be written down before anything
    // is read back.
    void option(const std::string& property_id, const std::string& label, const std::string& id) {
        write([&](SQLite::Database& db, const auto&) {
            ws::properties::add_property_option_with_conn(db, property_id, label, std::nullopt, id, std::nullopt);
        });
    }
    // The file is given twice, as an absolute path and as a name. For a file directly in the root
    // the two agree; for one in a subfolder the name argument is the bare file name, as the
    // backslash test passes it by hand.
    types::WorkspaceMutationResult set(const std::string& file, const std::string& property_id,
                                       const PropertyValue& v) {
        return write([&](SQLite::Database& db, const auto& desc) {
            return values::set_file_property_value_with_folder_store(*store, db, desc, path(file), file, property_id,
                                                                     v);
        });
    }
    // Takes no file name, unlike set: clearing a file that is no member does not make it one, so
    // there is no row to name.
    types::WorkspaceMutationResult clear(const std::string& file, const std::string& property_id) {
        return write([&](SQLite::Database& db, const auto& desc) {
            return values::clear_file_property_value_with_folder_store(*store, db, desc, path(file), property_id);
        });
    }
    types::WorkspaceBatchMutationResult batch(const std::string& file,
                                              const std::vector<types::WorkspacePropertyValueMutation>& items) {
        return write([&](SQLite::Database& db, const auto& desc) {
            return values::set_file_property_values_atomic_with_folder_store(*store, db, desc, path(file), file, items);
        });
    }
    types::WorkspaceBatchMutationResult tags(const std::string& file, const std::vector<std::string>& labels) {
        return write([&](SQLite::Database& db, const auto& desc) {
            return values::set_file_tags_atomic_with_folder_store(*store, db, desc, path(file), file, labels);
        });
    }
    // Absent means that the cell has no value, the file is no member or the property is unknown;
    // the read does not tell these apart. A name with a backslash throws instead.
    std::optional<PropertyValue> read(const std::string& file, const std::string& property_id) {
        return access->with_workspace_read_for_path(
            d.root_path, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& desc) {
                return values::get_file_property_value_inner(db, desc, path(file), property_id);
            });
    }
    std::string members() const { return q("SELECT count(*) FROM members"); }
    // Row counts over the whole workspace, as scalars/options/relations. "1/0/1" is one scalar
    // row, no selected option and one relation edge, so a test that uses it must know what its
    // other files hold.
    std::string stored_values() const {
        return q(
            "SELECT (SELECT count(*) FROM member_scalar_values) || '/' || (SELECT count(*) FROM member_option_values) "
            "|| '/' || "
            "(SELECT count(*) FROM relations)");
    }
};

PropertyValue text(const std::string& s) {
    PropertyValue v;
    v.value_text = s;
    return v;
}
PropertyValue number(double n) {
    PropertyValue v;
    v.value_number = n;
    return v;
}
PropertyValue options(std::vector<std::string> ids) {
    PropertyValue v;
    v.selected_options = std::move(ids);
    return v;
}
// Times are Unix milliseconds. An absent `time` stays absent in the value that is written but
// reads back as false, so a round trip of date(x) has to expect date(x, {}, false).
PropertyValue date(int64_t start, std::optional<int64_t> end = {}, std::optional<bool> time = {}) {
    PropertyValue v;
    v.value_date = start;
    v.value_date_end = end;
    v.value_date_include_time = time;
    return v;
}

// Values are compared as JSON text, which covers all serialized fields at once and shows both
// sides when a check fails. An absent value becomes "null".
std::string dump(const std::optional<PropertyValue>& v) { return v ? types::to_ordered(*v).dump() : "null"; }

// The step hook is set through a free function and would outlive the test that installed it. The
// destructor clears it on each way out, a failed ASSERT or an exception included, so later tests
// do not hit the injected failure.
struct Guard {
    ~Guard() { values::set_write_step_hook({}); }
};

}  // namespace

TEST(WorkspaceValueWrites, EveryKindRoundTripsThroughTheRuntime) {
    Ws h;
    const auto other = h.local("other");
    testutil::write_file(fs::path(other.root_path) / "t.txt", "t");
    // A relation points at a member id, so the target file must first become a member of its own
    // workspace. That takes a write on the other root, not on h's.
    const std::string target_member = h.access->with_workspace_write_for_path(
        other.root_path, WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
            return values::ensure_file_in_workspace_inner(db, desc, (fs::path(other.root_path) / "t.txt").string(),
                                                          "t.txt");
        });
    types::PropertyConfig relation_config;
    relation_config.target_workspace_id = other.workspace_id;

    const std::string select = h.property("select", PropertyType::Select);
    const std::string multi = h.property("multi", PropertyType::MultiSelect);
    h.option(select, "A", kOptA);
    h.option(select, "B", kOptB);
    h.option(multi, "A", kOptC);
    h.option(multi, "B", kOptD);
    const std::string status = h.property("status", PropertyType::Status);
    // A status property comes with options of its own, so none are added here. back() takes the
    // property created last, which is why this line must run before the relation property is
    // created.
    const std::string status_option = h.access->properties_for_path(h.d.root_path).back().config->options.at(1).id;
    const std::string relation = h.property("rel", PropertyType::Relation, relation_config);
    // Tag ids come from the profile's store, not from the workspace, and "tags" is written below
    // without a property having been created for it.
    const std::string tag = ws::global_slots::ensure_profile_tag_id(*h.store, "Work");

    // Each field is filled because the comparison covers the whole dumped value: the read has to
    // rebuild path, file name and folder flag from the stored edge.
    types::RelationTarget target;
    target.workspace_path = other.root_path;
    target.target_workspace_id = other.workspace_id;
    target.file_id = target_member;
    target.file_path = (fs::path(other.root_path) / "t.txt").string();
    target.filename = "t.txt";
    target.is_dir = false;
    PropertyValue with_target;
    with_target.relations = {target};
    PropertyValue yes;
    yes.value_boolean = true;
    // Rollup fields are computed, so a write drops them without an error: the cell is expected to
    // read back as plain "kept".
    PropertyValue with_fields_that_are_not_stored = text("kept");
    with_fields_that_are_not_stored.rollup_pending = true;
    with_fields_that_are_not_stored.rollup_values = {"x"};

    // The kind follows the value and not just the property type: 3.0 is stored as "integer" and
    // 3.5 as "real", and a date becomes "unix-ms-range" once it has an end. Selected options come
    // back in id order, so D, C reads as C, D. The literal -9007199254740993.0 already rounds to
    // -9007199254740992 as a double, on both sides of the comparison.
    struct Case {
        std::string property_id;
        PropertyValue value;
        std::optional<PropertyValue> expected;  // the value itself when absent
        std::string value_kind;                 // the stored scalar row's kind ("" for none)
    } cases[] = {
        {h.property("text", PropertyType::Text), text("héllo"), {}, "text"},
        {h.property("url", PropertyType::Url), text("https://example.org/a?b"), {}, "text"},
        {h.property("time", PropertyType::Time), text("13:45"), {}, "text"},
        {h.property("n1", PropertyType::Number), number(3.0), {}, "integer"},
        {h.property("n2", PropertyType::Number), number(3.5), {}, "real"},
        {h.property("n3", PropertyType::Number), number(-9007199254740993.0), {}, "integer"},
        {h.property("flag", PropertyType::Boolean), yes, {}, "boolean"},
        {h.property("day", PropertyType::Date), date(1700000000000), date(1700000000000, {}, false), "unix-ms"},
        {h.property("span", PropertyType::Date), date(1700000000000, 1700003600000, true), {}, "unix-ms-range"},
        {select, options({kOptB}), {}, ""},
        {multi, options({kOptD, kOptC}), options({kOptC, kOptD}), ""},
        {status, options({status_option}), {}, ""},
        {relation, with_target, {}, ""},
        {h.property("kept", PropertyType::Text), with_fields_that_are_not_stored, text("kept"), "text"},
        {"tags", options({tag}), {}, ""},
        {"rating", number(4), {}, "integer"},
        {"calendar", date(19000 * 86400000LL, 19002 * 86400000LL), date(19000 * 86400000LL, 19002 * 86400000LL, false),
         "unix-ms-range"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A new file per case, so the query for value_kind by member finds the row of this case
        // and no other.
        const std::string file = "f" + std::to_string(i++) + ".txt";
        testutil::write_file(h.path(file), "x");
        SCOPED_TRACE(file + " " + c.property_id);
        const auto result = h.set(file, c.property_id, c.value);
        const PropertyValue expected = c.expected.value_or(c.value);
        const auto back = h.read(file, c.property_id);
        // The stored cell and the value reported by the write are checked against the same
        // expectation; a client that applies the delta must end up with what a fresh read gives.
        EXPECT_EQ(dump(back), dump(expected));
        EXPECT_EQ(dump(result.cell.value), dump(expected));
        EXPECT_EQ(result.cell.operation, "set");
        // The file was no member before the write. The set made the row, and the id it reports
        // must be that row's.
        EXPECT_EQ(result.cell.file_id, h.q("SELECT member_id FROM members WHERE relative_path = '" + file + "'"));
        EXPECT_EQ(result.cell.file_path, h.path(file));
        EXPECT_EQ(result.cell.property_id, c.property_id);
        EXPECT_EQ(result.cell.workspace_id, h.d.workspace_id);
        EXPECT_EQ(result.cell.workspace_path, h.d.root_path);
        EXPECT_TRUE(result.dependent_deltas.empty());
        // group_concat gives NULL when there are no rows, so ifnull turns the option and relation
        // cases into the "" they expect. Two scalar rows for one cell would show up as a joined
        // list and fail.
        EXPECT_EQ(h.q("SELECT ifnull(group_concat(value_kind), '') FROM member_scalar_values WHERE member_id = '" +
                      result.cell.file_id + "'"),
                  c.value_kind);
    }
}

TEST(WorkspaceValueWrites, EmptyValuesRelationsAndClears) {
    Ws h;
    types::PropertyConfig relation_config;
    relation_config.target_workspace_id = h.d.workspace_id;
    const std::string rel = h.property("rel", PropertyType::Relation, relation_config);
    testutil::write_file(h.path("a.txt"), "a");
    testutil::write_file(h.path("b.txt"), "b");
    // The target needs a member id before the relation can be written, hence this separate write
    // for b.txt.
    const std::string b = h.write([&](SQLite::Database& db, const auto& desc) {
        return values::ensure_file_in_workspace_inner(db, desc, h.path("b.txt"), "b.txt");
    });
    types::RelationTarget t;
    t.workspace_path = h.d.root_path;
    t.target_workspace_id = h.d.workspace_id;
    t.file_id = b;
    t.file_path = h.path("b.txt");
    t.filename = "b.txt";
    // A relation cell can hold a scalar beside its edges; this one stores one of each, which makes
    // it visible which of the two a later write removes.
    PropertyValue both = text("label");
    both.relations = {t};
    h.set("a.txt", rel, both);
    EXPECT_EQ(h.stored_values(), "1/0/1");

    // A set without relation targets replaces the scalar and keeps the edges.
    auto r = h.set("a.txt", rel, text("other"));
    EXPECT_EQ(h.stored_values(), "1/0/1");
    // The kept edge is part of the reported value as well, although the caller passed none.
    EXPECT_EQ(r.cell.value->relations.size(), 1u);
    // An empty value removes scalar and options, keeps the edges.
    r = h.set("a.txt", rel, PropertyValue{});
    EXPECT_EQ(h.stored_values(), "0/0/1");
    // The input was empty, but the kept edge leaves the cell with a value, so the operation is
    // "set". The operation follows what the cell holds afterwards, as the text property below
    // shows with the opposite outcome.
    EXPECT_EQ(r.cell.operation, "set");
    // A clear removes everything; clearing again reports "clear" with no value.
    r = h.clear("a.txt", rel);
    EXPECT_EQ(h.stored_values(), "0/0/0");
    EXPECT_EQ(r.cell.operation, "clear");
    EXPECT_FALSE(r.cell.value);

    // With no field at all the cell reads as no value, and the delta says "clear".
    const std::string note = h.property("note", PropertyType::Text);
    r = h.set("a.txt", note, text("x"));
    r = h.set("a.txt", note, PropertyValue{});
    EXPECT_EQ(r.cell.operation, "clear");
    EXPECT_FALSE(r.cell.value);

    // A clear of a file that is no member writes nothing and gets a fresh version.
    const std::string before = h.members();
    // Taken from the preceding write, so the later comparison shows that a clear which stores
    // nothing still draws a new version.
    const uint64_t last = r.cell.mutation_version;
    r = h.clear("nobody.txt", note);
    EXPECT_EQ(h.members(), before);
    EXPECT_EQ(r.cell.file_id, "");
    EXPECT_EQ(r.cell.operation, "clear");
    EXPECT_FALSE(r.cell.value);
    EXPECT_GT(r.cell.mutation_version, last);
    // A bad relation target is refused before anything of the cell is written.
    h.set("a.txt", rel, text("keep"));
    // The new text travels with the bad target. If the scalar were written before the targets were
    // checked, "keep" would be lost.
    PropertyValue bad = text("lost?");
    bad.relations = {t};
    bad.relations[0].file_id = "not-a-uuid";
    EXPECT_EQ(wstest::error_or_empty([&] { h.set("a.txt", rel, bad); }).substr(0, 40),
              "Invalid relation target member ID not-a-");
    // No WHERE is needed: the note was cleared above, so the relation's text is the one scalar row
    // left.
    EXPECT_EQ(h.q("SELECT text_value FROM member_scalar_values"), "keep");
    // The single-cell read of an unknown property id and of a path outside the root is no value.
    EXPECT_FALSE(h.read("a.txt", "00000000-0000-4000-8000-000000000001"));
    // This path lies in the temporary home but beside the workspace root. A read answers with no
    // value, while a write to a path outside the root is an error.
    EXPECT_FALSE(h.access->with_workspace_read_for_path(h.d.root_path, [&](SQLite::Database& db, const auto& desc) {
        return values::get_file_property_value_inner(db, desc, (h.root / "elsewhere.txt").string(), note);
    }));
}

TEST(WorkspaceValueWrites, RefusalsWriteNothing) {
    Ws h;
    types::PropertyConfig formula_config = types::PropertyConfig::from_text(R"({"rollupOutputType":"number"})");
    const std::string rollup = h.property("roll", PropertyType::Rollup, formula_config);
    const std::string note = h.property("note", PropertyType::Text);
    const std::string select = h.property("select", PropertyType::Select);
    h.option(select, "A", kOptA);
    testutil::write_file(h.path("a.txt"), "a");
    // A stored row of a global slot's kind under an id of its own is no property a cell writes.
    const std::string stray = "00000000-0000-4000-8000-0000000000aa";
    // The values are positional, so this insert depends on the column order of the properties
    // table and must change along with it.
    h.q("INSERT INTO properties VALUES ('" + stray + "', 'stray', 'Stray', 'rating', NULL, NULL, 99, 1, 0, 0)");
    std::string upper = note;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Counted before the first set, so a refusal that left a member behind would change the
    // number.
    const std::string members = h.members();
    struct Case {
        std::string property_id;
        PropertyValue value;
        std::string error;
    } cases[] = {
        {rollup, text("x"), "Rollup properties are read-only"},
        {"00000000-0000-4000-8000-000000000001", text("x"),
         "Property was not found: 00000000-0000-4000-8000-000000000001"},
        {"Tags", text("x"), "Property was not found: Tags"},
        {upper, text("x"), "Property was not found: " + upper},  // ids are matched as stored, lowercase
        {stray, text("x"), "Property was not found: " + stray},
        {"calendar", text("x"), "Calendar values may only contain date fields"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property_id);
        EXPECT_EQ(wstest::error_or_empty([&] { h.set("a.txt", c.property_id, c.value); }), c.error);
        EXPECT_EQ(h.members(), members);  // refused before the file became a member
    }
    EXPECT_EQ(wstest::error_or_empty([&] { h.clear("a.txt", rollup); }), "Rollup properties are read-only");
    // Refusals of the row write and of the commit, after the member was made.
    EXPECT_EQ(wstest::error_or_empty([&] { h.set("a.txt", select, options({"nope"})); }).substr(0, 20),
              "Invalid option ID no");
    // kOptB is well formed but was given to no property, so it passes the parse that stops "nope"
    // and is refused later. Just the presence of an error is checked here, not its text.
    EXPECT_NE(wstest::error_or_empty([&] { h.set("a.txt", select, options({kOptB})); }), "");
    // kOptA is an option of the select property and still no tag: option ids do not carry over
    // between kinds.
    EXPECT_NE(wstest::error_or_empty([&] { h.set("a.txt", "tags", options({kOptA})); }), "");
    EXPECT_EQ(wstest::error_or_empty([&] { h.set("../a.txt", note, text("x")); }),
              "File is outside the resolved Workspace root");
    EXPECT_EQ(h.stored_values(), "0/0/0");

    // A file that is a member already: the refresh of its row and the cell are one commit, so a refused
    // commit stores neither, and a write that goes in stores both.
    const auto state = [&] {
        // Gives "member revision/workspace revision", such as "3/17". The pair shows both a
        // refreshed member row and a commit that changed something else.
        return h.q("SELECT entity_revision FROM members WHERE basename = 'a.txt'") + "/" +
               h.q("SELECT commit_revision FROM workspace_state");
    };
    const std::string member_state = state();
    EXPECT_NE(wstest::error_or_empty([&] { h.set("a.txt", select, options({kOptB})); }), "");
    EXPECT_EQ(state(), member_state);
    h.set("a.txt", note, text("x"));
    EXPECT_NE(state(), member_state);
    // One write raises the member's revision by exactly one, even though it refreshes the row and
    // stores a cell: from "3/17" the part before the slash is 3, so 4 is expected.
    EXPECT_EQ(h.q("SELECT entity_revision FROM members WHERE basename = 'a.txt'"),
              std::to_string(std::stoi(member_state.substr(0, member_state.find('/'))) + 1));
}

TEST(WorkspaceValueWrites, CalendarValidation) {
    // An empty error means the value is accepted. A day is 86400000 ms, and an untimed start or
    // end must be a multiple of it, so 0 and -86400000 pass while 1 and 86400001 do not. With the
    // time flag set to true any millisecond is allowed.
    struct Case {
        PropertyValue value;
        std::string error;
    } cases[] = {
        {PropertyValue{}, ""},
        {date(0), ""},
        {date(-86400000), ""},
        {date(1), "Untimed Calendar dates must use canonical UTC civil dates"},
        {date(0, 86400001), "Untimed Calendar dates must use canonical UTC civil dates"},
        {date(1, {}, true), ""},
        {date(1, 2, true), ""},
        {date(86400000, 0), "Calendar end must not precede its start"},
        {date(5, 4, true), "Calendar end must not precede its start"},
        {date(0, {}, false), ""},
        {[] {
             // What counts is that the field is present, not its value: a flag of false without a
             // start is refused just as an end would be.
             PropertyValue v;
             v.value_date_include_time = false;
             return v;
         }(),
         "Calendar end/time fields require a start"},
        {[] {
             PropertyValue v;
             v.value_date_end = 0;
             return v;
         }(),
         "Calendar end/time fields require a start"},
        {[] {
             // A boolean of false is still a field of another kind, so it is refused although the
             // date itself is valid.
             PropertyValue v = date(0);
             v.value_boolean = false;
             return v;
         }(),
         "Calendar values may only contain date fields"},
        {options({kOptA}), "Calendar values may only contain date fields"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wstest::error_or_empty(
                      [&] { values::validate_property_value_for_type(PropertyType::Calendar, cases[i].value); }),
                  cases[i].error);
        // Other kinds check only the bounds every value has: a range may not end before it starts.
        const auto& v = cases[i].value;
        // Both ends must be present for this to hold. An end without a start, which Calendar
        // refuses, therefore passes as a Date, and so does a value made of options.
        const bool backwards = v.value_date && v.value_date_end && *v.value_date_end < *v.value_date;
        EXPECT_EQ(wstest::error_or_empty([&] { values::validate_property_value_for_type(PropertyType::Date, v); }),
                  backwards ? "scalar date range ends before it starts" : "");
    }
}

TEST(WorkspaceValueWrites, MultiCellWriteIsOneTransaction) {
    Ws h;
    const std::string note = h.property("note", PropertyType::Text);
    const std::string select = h.property("select", PropertyType::Select);
    h.option(select, "A", kOptA);
    const std::string rollup = h.property("roll", PropertyType::Rollup);
    testutil::write_file(h.path("a.txt"), "a");
    // Makes a.txt a member with one stored text, so the failed batch has an old value to overwrite
    // and the counts start at "1/0/0".
    h.set("a.txt", note, text("old"));
    const std::string before = h.stored_values();

    // The last item fails in the commit (an option of no property): none of the items stays written.
    EXPECT_NE(wstest::error_or_empty([&] {
                  // The two good items come first on purpose: both have to be undone when the
                  // third fails. Restoring the old text shows the first was undone, the unchanged
                  // counts the second.
                  h.batch("a.txt", {{note, text("new")}, {"rating", number(5)}, {select, options({kOptB})}});
              }),
              "");
    // The rating's row has no property_id, so the filter leaves just the rows of the workspace's
    // own properties.
    EXPECT_EQ(h.q("SELECT text_value FROM member_scalar_values WHERE property_id IS NOT NULL"), "old");
    EXPECT_EQ(h.stored_values(), before);

    // Refused before anything is written, the member included.
    testutil::write_file(h.path("b.txt"), "b");
    const std::string members = h.members();
    struct Case {
        // Each faulty item follows a good one, so the checks must cover the whole list before the
        // first write. Otherwise b.txt would already be a member.
        std::vector<types::WorkspacePropertyValueMutation> items;
        std::string error;
    } cases[] = {
        {{}, "Atomic property mutation requires at least one value"},
        {{{note, text("x")}, {note, text("y")}}, "Atomic property mutation repeats property " + note},
        {{{note, text("x")}, {"rating", number(1)}, {rollup, std::nullopt}}, "Rollup properties are read-only"},
        {{{note, text("x")}, {"calendar", date(1)}}, "Untimed Calendar dates must use canonical UTC civil dates"},
    };
    for (const auto& c : cases) EXPECT_EQ(wstest::error_or_empty([&] { h.batch("b.txt", c.items); }), c.error);
    EXPECT_EQ(h.members(), members);

    // Success: one delta per item in order, versions increasing, a clear item reported as "clear".
    const auto r = h.batch("a.txt", {{"rating", number(2)}, {note, std::nullopt}, {select, options({kOptA})}});
    ASSERT_EQ(r.cells.size(), 3u);
    EXPECT_EQ(r.cells[0].operation, "set");
    EXPECT_EQ(dump(r.cells[0].value), dump(number(2)));
    EXPECT_EQ(r.cells[1].operation, "clear");
    EXPECT_EQ(dump(r.cells[2].value), dump(options({kOptA})));
    EXPECT_LT(r.cells[0].mutation_version, r.cells[1].mutation_version);
    EXPECT_LT(r.cells[1].mutation_version, r.cells[2].mutation_version);
    EXPECT_TRUE(r.dependent_deltas.empty());
    // The rating of 2 is stored at this point but carries no property_id. Zero therefore means
    // that the cleared note has no scalar row left.
    EXPECT_EQ(h.q("SELECT count(*) FROM member_scalar_values WHERE property_id IS NOT NULL"), "0");
}

TEST(WorkspaceValueWrites, TagsByLabel) {
    Ws h;
    // Created in capitals so that "Work" and "work" can match it just by ignoring case.
    const std::string existing = ws::global_slots::ensure_profile_tag_id(*h.store, "WORK");
    testutil::write_file(h.path("a.txt"), "a");
    const size_t tags_before = h.store->list_global_tags(true).size();
    // Labels are trimmed, blank ones dropped and the rest matched without regard to case. Five
    // labels come down to two tags: "  Work " and "work" both give the existing WORK, and Home is
    // created.
    const auto r = h.tags("a.txt", {"  Work ", "work", "", "Home", " \t"});
    const auto all = h.store->list_global_tags(true);
    EXPECT_EQ(all.size(), tags_before + 1);  // Home is new, WORK was reused
    std::string home;
    for (const auto& t : all)
        if (t.label == "Home") home = t.tag_id;
    ASSERT_FALSE(home.empty());
    // The cell lists tag ids in sorted order, not in the order of the labels, and the id of Home
    // is generated, so the expected list has to be sorted too.
    std::vector<std::string> expected{existing, home};
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(r.cells.size(), 1u);
    EXPECT_EQ(r.cells[0].property_id, "tags");
    EXPECT_EQ(r.cells[0].operation, "set");
    EXPECT_EQ(r.cells[0].value->selected_options, expected);
    // The workspace's own database keeps the labels of the tags it uses, with the spelling of the
    // global tag and not the one typed. The inner ORDER BY fixes the order for group_concat.
    EXPECT_EQ(h.q("SELECT group_concat(label, ',') FROM (SELECT label FROM global_tag_capsules ORDER BY label)"),
              "Home,WORK");

    const auto cleared = h.tags("a.txt", {});
    EXPECT_EQ(cleared.cells[0].operation, "clear");
    EXPECT_FALSE(h.read("a.txt", "tags"));
}

TEST(WorkspaceValueWrites, FailureAfterAFirstCommitStillInvalidates) {
    Guard guard;
    Ws h;
    const std::string note = h.property("note", PropertyType::Text);
    // The snapshot's properties are searched for "tags" further down, so this test gives the
    // workspace a Tags property with that fixed id.
    h.write([&](SQLite::Database& db, const auto&) {
        ws::properties::create_property_with_id_with_conn(db, "tags", "tags", "Tags", PropertyType::Tags, std::nullopt);
    });
    testutil::write_file(h.path("a.txt"), "a");
    testutil::write_file(h.path("b.txt"), "b");
    testutil::write_file(h.path("c.txt"), "c");
    auto open = [&] { return h.access->open_snapshot({h.d.root_path, std::nullopt}); };
    auto fail_at = [](std::string step, int nth = 1) {
        // The counter is shared by pointer because the hook may be copied, and copies with
        // counters of their own would miscount. It throws at the nth matching step and not at
        // later ones; each new call replaces the earlier hook.
        values::set_write_step_hook([step, nth, seen = std::make_shared<int>(0)](std::string_view s) {
            if (s == step && ++*seen == nth) throw korvel::Error("injected failure after " + step);
        });
    };

    // Refused before any commit: revisions and the cached snapshot stay.
    auto before = open();
    EXPECT_EQ(wstest::error_or_empty([&] { h.set("a.txt", "calendar", text("x")); }),
              "Calendar values may only contain date fields");
    EXPECT_EQ(open().revisions, before.revisions);

    // The member was made, then the write failed: the snapshot lists the file and the revisions moved.
    fail_at("member");
    EXPECT_EQ(wstest::error_or_empty([&] { h.set("a.txt", note, text("x")); }), "injected failure after member");
    auto after = open();
    EXPECT_GT(after.revisions.catalog, before.revisions.catalog);
    EXPECT_GT(after.revisions.snapshot, before.revisions.snapshot);
    // The file is listed although its cell was not stored: the member had its own commit before
    // the failure, so a cached snapshot from before it would be stale.
    EXPECT_EQ(after.files.size(), before.files.size() + 1);

    // New global tags were made, then the write failed: the snapshot's Tags offer them.
    before = after;
    // The step is reported after a tag is made. The second report throws, so Alpha and Beta exist
    // and Gamma was not reached.
    fail_at("tag", 2);
    EXPECT_EQ(wstest::error_or_empty([&] {
                  h.tags("b.txt", {"Alpha", "Beta", "Gamma"});
              }),
              "injected failure after tag");
    after = open();
    EXPECT_GT(after.revisions.snapshot, before.revisions.snapshot);
    std::vector<std::string> offered;
    for (const auto& p : after.properties)
        if (p.id == "tags")
            for (const auto& o : p.config->options) offered.push_back(o.value);
    EXPECT_EQ(offered, (std::vector<std::string>{"Alpha", "Beta"}));

    // The dynamic write counts a failed work's commits as everything.
    before = after;
    // The work below must fail by its own throw, not through a hook left from the step before.
    values::set_write_step_hook({});
    EXPECT_EQ(wstest::error_or_empty([&] {
                  h.access->with_workspace_write_for_path_dynamic(
                      h.d.root_path, [&](SQLite::Database& db, const auto& desc) {
                          values::ensure_file_in_workspace_inner(db, desc, h.path("c.txt"), "c.txt");
                          // This kind of write learns what changed from the work's return value,
                          // and a throw leaves it without one. The return that follows is not
                          // reached; it gives the lambda its result type.
                          throw korvel::Error("later step failed");
                          return std::pair{WorkspaceChangeKind::Catalog, 0};
                      });
              }),
              "later step failed");
    after = open();
    // The work touched just a member, yet notes and schema move as well: with no kind known,
    // anything may have changed.
    EXPECT_GT(after.revisions.notes, before.revisions.notes);
    EXPECT_GT(after.revisions.schema, before.revisions.schema);
    EXPECT_EQ(after.files.size(), before.files.size() + 1);
}

namespace {
// The body of MutationVersionsUnderAFakeClock, run in a child process whose clock libfaketime reads
// from `file` (frozen at the time written there).
void versions_under_fake_clock(const char* file) {
    // The stream is a temporary, closed at the end of the statement, so the new time is in the
    // file before the next call reads the clock.
    auto set_clock = [&](const std::string& when) { std::ofstream(file, std::ios::trunc) << when << "\n"; };
    Ws h;
    const std::string note = h.property("note", PropertyType::Text);
    testutil::write_file(h.path("a.txt"), "a");
    set_clock("2030-01-01 00:00:00");
    // Versions are microseconds since 1970. 1893456000 is the start of 2030 in UTC seconds, which
    // is why the child process is run with TZ=UTC.
    const uint64_t t2030 = 1893456000ull * 1000000ull;
    // The first version of the process is the clock; in the same microsecond the next is one more.
    EXPECT_EQ(h.set("a.txt", note, text("1")).cell.mutation_version, t2030);
    EXPECT_EQ(h.clear("nobody.txt", note).cell.mutation_version, t2030 + 1);
    // A failed set raises no version.
    EXPECT_EQ(wstest::error_or_empty([&] { h.set("../x.txt", note, text("x")); }),
              "File is outside the resolved Workspace root");
    // The clock going back: versions still grow by one per result.
    set_clock("2020-01-01 00:00:00");
    // A version is the larger of the clock and the last version plus one. The clock now reads ten
    // years less, so the counter decides: after t2030 + 1 comes t2030 + 2, with nothing used up by
    // the refused set.
    EXPECT_EQ(h.set("a.txt", note, text("2")).cell.mutation_version, t2030 + 2);
    const auto batch = h.batch("a.txt", {{note, text("3")}, {"rating", number(1)}});
    EXPECT_EQ(batch.cells.at(0).mutation_version, t2030 + 3);
    EXPECT_EQ(batch.cells.at(1).mutation_version, t2030 + 4);
    // A clock ahead of the counter is taken as it is.
    set_clock("2031-01-01 00:00:00");
    // 2030 has 365 days, so this is midnight at the start of 2031. It is far above t2030 + 4, so
    // the clock decides again.
    EXPECT_EQ(h.clear("a.txt", note).cell.mutation_version, (1893456000ull + 365ull * 86400ull) * 1000000ull);
}
}  // namespace

TEST(WorkspaceValueWrites, MutationVersionsUnderAFakeClock) {
    // The test plays two parts. Started normally it launches this same binary again with the
    // variable set; in that child it runs the real checks and returns before it could launch
    // another.
    if (const char* file = std::getenv("KORVEL_TEST_CLOCK_FILE")) return versions_under_fake_clock(file);
    testutil::TempDir dir;
    const fs::path clock = dir.path() / "clock";
    // The file must exist before the child starts, since the faked clock is read from it right
    // from process start.
    std::ofstream(clock) << "2030-01-01 00:00:00\n";
    const std::string lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    ASSERT_TRUE(fs::exists(lib)) << "faketime is installed by scripts/install-deps";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // Without the no-cache setting the library could go on using an earlier time after the file is
    // rewritten. The sanitizer options accept a library loaded ahead of the sanitizer's runtime
    // and turn off leak checks in the child.
    const std::string cmd = "TZ=UTC FAKETIME_NO_CACHE=1 FAKETIME_TIMESTAMP_FILE=" + wstest::quote(clock) +
                            " KORVEL_TEST_CLOCK_FILE=" + wstest::quote(clock) +
                            " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD=" + lib + " " +
                            wstest::quote(self) +
                            " --gtest_filter=WorkspaceValueWrites.MutationVersionsUnderAFakeClock";
    const std::string out = wstest::run(cmd);
    // Looking for "1 test" also catches a filter that matches nothing, for instance after this
    // test is renamed: such a run succeeds with 0 tests.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(WorkspaceValueWrites, VersionsAreUniqueAcrossThreads) {
    Ws h;
    const auto other = h.local("other");
    constexpr int kThreads = 4, kEach = 50;
    // Sized before the threads start, and each thread appends just to its own entry, so no lock is
    // needed and the outer vector does not move.
    std::vector<std::vector<uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Odd threads use the second workspace. Versions must be unique across the process,
            // not just within one workspace.
            const std::string root = t % 2 ? other.root_path : h.d.root_path;
            for (int i = 0; i < kEach; ++i)
                seen[t].push_back(
                    h.access->with_workspace_read_for_path(root, [&](SQLite::Database& db, const auto& desc) {
                        // Builds a result for a file that is no member, so nothing is stored and
                        // the threads contend for the version counter and not for a write.
                        return values::build_workspace_mutation_result_with_conn(db, desc, root + "/none.txt", "rating",
                                                                                 "clear")
                            .cell.mutation_version;
                    }));
        });
    for (auto& t : threads) t.join();
    std::set<uint64_t> all;
    for (const auto& list : seen) {
        // is_sorted lets equal neighbours pass; repeats are caught by the size of the set below,
        // which must be 4 * 50 = 200.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

// A refused write leaves the stored value as it was: a date range that ends before it starts (single
// and atomic writes), a text past the notes' 16 MiB.
TEST(WorkspaceValueWrites, RefusedValuesKeepWhatIsStored) {
    Ws h;
    testutil::write_file(h.path("a.txt"), "a");
    const std::string when = h.property("When", PropertyType::Date), words = h.property("Words", PropertyType::Text);
    h.set("a.txt", when, date(1000, 2000, true));
    h.set("a.txt", words, text("kept"));
    const std::string stored_when = dump(h.read("a.txt", when)), stored_words = dump(h.read("a.txt", words));
    // One byte over the limit, 16777217 bytes, to show that the bound itself is still allowed, as
    // the last lines confirm.
    const std::string too_long(ws::folder_domain::kMaxTextCellBytes + 1, 'x');
    const std::vector<std::pair<std::function<void()>, std::string>> refused = {
        {[&] { h.set("a.txt", when, date(2000, 1000, true)); }, "scalar date range ends before it starts"},
        {[&] {
             h.batch("a.txt", {{words, text("new")}, {when, date(5, 4, true)}});
         },
         "scalar date range ends before it starts"},
        {[&] { h.set("a.txt", words, text(too_long)); },
         "Text value is too large: 16777217 bytes, at most 16777216 bytes"},
    };
    // Both cells are read after each refusal. In the batch case this shows that the valid text
    // "new" was dropped together with the bad range.
    for (const auto& [write, message] : refused) {
        EXPECT_EQ(testutil::error_of(write), message);
        EXPECT_EQ(dump(h.read("a.txt", when)), stored_when);
        EXPECT_EQ(dump(h.read("a.txt", words)), stored_words);
    }
    // At the bound it is stored.
    h.set("a.txt", words, text(std::string(ws::folder_domain::kMaxTextCellBytes, 'y')));
    EXPECT_EQ(h.read("a.txt", words)->value_text->size(), ws::folder_domain::kMaxTextCellBytes);
}

// A file named with a backslash is no member and never reaches the values of the file its name would
// read as with the backslash taken for a separator.
TEST(WorkspaceValueWrites, ABackslashNameIsRefusedAndNeverAliasesAnotherFile) {
    Ws h;
    fs::create_directories(fs::path(h.d.root_path) / "x");
    testutil::write_file(h.path("x/y.txt"), "real");
    // On Linux the backslash is an ordinary character, so this is one file in the root, apart from
    // y.txt in folder x.
    testutil::write_file(h.path("x\\y.txt"), "odd");
    const std::string n = h.property("N", PropertyType::Number);
    // Done by hand because the set helper would pass "x/y.txt" as the name too, where the bare
    // "y.txt" is wanted.
    h.write([&](SQLite::Database& db, const auto& desc) {
        return values::set_file_property_value_with_folder_store(*h.store, db, desc, h.path("x/y.txt"), "y.txt", n,
                                                                 number(1));
    });
    const std::string refusal = "File names containing a backslash cannot be Workspace Folder members";
    EXPECT_EQ(testutil::error_of([&] { h.set("x\\y.txt", n, number(2)); }), refusal);
    EXPECT_EQ(testutil::error_of([&] { h.read("x\\y.txt", n); }), refusal);
    EXPECT_EQ(testutil::error_of([&] { h.clear("x\\y.txt", n); }), refusal);
    EXPECT_EQ(testutil::error_of([&] {
                  h.write([&](SQLite::Database& db, const auto& desc) {
                      ws::notes::set_file_note_with_conn(db, desc, h.path("x\\y.txt"), "n");
                  });
              }),
              refusal);
    // The write of 2 and the clear both named the odd file. Had either been taken for x/y.txt, the
    // 1 would be gone.
    EXPECT_EQ(dump(h.read("x/y.txt", n)), dump(number(1)));
    // The one member is x/y.txt: the refusals came before a row was made for the odd name.
    EXPECT_EQ(h.members(), "1");
}
