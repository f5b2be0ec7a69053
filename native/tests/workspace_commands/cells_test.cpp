// The cell commands through the real dispatcher: every property type written and read back (answers
// compared as JSON text, keys in order), the pending notices of dependent Formula cells, clears,
// atomic writes, their refusals, the relation hand-over's own refusals, the stored-value reads and
// the derived-value no-ops.
#include <gtest/gtest.h>

#include "workspace_commands/cells_home.hpp"

namespace {

using wscmd::CellsHome;
using wscmd::json;
using wscmd::PropertyType;

// Works on single-cell replies only; an atomic reply carries a "cells" array and is indexed
// directly. A lookup of an absent key in a const json is unchecked, so callers assert r.ok first.
// The version is read out of the reply and put back into the expected text, which therefore pins
// where the number stands, not what it is.
uint64_t version_of(const wscmd::Reply& r) { return r.value["cell"]["mutationVersion"].get<uint64_t>(); }

TEST(CellCommands, EveryPropertyTypeIsWrittenAndReadBack) {
    CellsHome h;
    // The ids start with 0 and f so that their sort order is known. Tag b is both created first
    // and written first below, so an answer of a then b can come from neither the creation order
    // nor the written order.
    const std::string tag_a = "00000000-0000-4000-8000-000000000001", tag_b = "ffffffff-0000-4000-8000-000000000002";
    h.tag(tag_b, "zeta");
    h.tag(tag_a, "alpha");
    const std::string sel = h.property(PropertyType::Select, "sel");
    const std::string red = h.option(sel, "Red");
    const std::string multi = h.property(PropertyType::MultiSelect, "multi");
    const std::string one = h.option(multi, "One"), two = h.option(multi, "Two");
    const std::string status = h.property(PropertyType::Status, "status");
    // The test adds no option to the Status property; it takes the id of the first one already in
    // the property's config. at(0) throws if that list is empty, which fails the test here rather
    // than at a later comparison.
    std::string first_status;
    for (const auto& p : h.access->properties_for_path(h.d.root_path))
        if (p.id == status) first_status = p.config->options.at(0).id;
    // The returned ids are not kept, because the rows below address these three properties by the
    // literal ids "tags", "rating" and "calendar".
    h.property(PropertyType::Tags, "tags");
    h.property(PropertyType::Rating, "rating");
    h.property(PropertyType::Calendar, "calendar");
    const std::string path = h.file("a.txt");

    // One write with its expected answer. An empty id makes a fresh property when the row is
    // reached; a given id reuses one, so two rows may hit the same cell, as the two calendar rows
    // do, and the later one replaces the earlier.
    struct Row {
        PropertyType type;  // a property of this type is made for the row (unless `id` is given)
        std::string id;
        json value;
        // The exact text expected from the set reply and from both single-cell reads. Number
        // formatting counts: valueNumber comes back as a double, so -7 is stored as -7.0, while
        // valueDate stays an integer.
        std::string stored;
    };
    // Dates are UTC milliseconds. 86400000 is exactly one day, so the untimed calendar row is on a
    // midnight, and its answer gains valueDateIncludeTime false although the input left it out.
    // 90000000 and 93600000 are 25 and 26 hours, off midnight, which is why that row sets
    // valueDateIncludeTime to true.
    const std::vector<Row> rows = {
        {PropertyType::Text, "", {{"valueText", "héllo"}}, R"({"valueText":"héllo"})"},
        {PropertyType::Url, "", {{"valueText", "https://x.test/a?b"}}, R"({"valueText":"https://x.test/a?b"})"},
        {PropertyType::Number, "", {{"valueNumber", 2.5}}, R"({"valueNumber":2.5})"},
        {PropertyType::Number, "", {{"valueNumber", -7}}, R"({"valueNumber":-7.0})"},
        {PropertyType::Boolean, "", {{"valueBoolean", false}}, R"({"valueBoolean":false})"},
        {PropertyType::Date,
         "",
         {{"valueDate", 1000}, {"valueDateEnd", 5000}, {"valueDateIncludeTime", true}},
         R"({"valueDate":1000,"valueDateEnd":5000,"valueDateIncludeTime":true})"},
        {PropertyType::Time, "", {{"valueNumber", 3600000}}, R"({"valueNumber":3600000.0})"},
        {PropertyType::Select, sel, {{"selectedOptions", {red}}}, R"({"selectedOptions":[")" + red + R"("]})"},
        // Options come back ordered by id, whatever order they were written in.
        {PropertyType::MultiSelect,
         multi,
         {{"selectedOptions", {two, one}}},
         R"({"selectedOptions":[")" + std::min(one, two) + R"(",")" + std::max(one, two) + R"("]})"},
        {PropertyType::Status,
         status,
         {{"selectedOptions", {first_status}}},
         R"({"selectedOptions":[")" + first_status + R"("]})"},
        {PropertyType::Tags,
         "tags",
         {{"selectedOptions", {tag_b, tag_a}}},
         R"({"selectedOptions":[")" + tag_a + R"(",")" + tag_b + R"("]})"},
        {PropertyType::Rating, "rating", {{"valueNumber", 4}}, R"({"valueNumber":4.0})"},
        {PropertyType::Calendar,
         "calendar",
         {{"valueDate", 86400000}},
         R"({"valueDate":86400000,"valueDateIncludeTime":false})"},
        {PropertyType::Calendar,
         "calendar",
         {{"valueDate", 90000000}, {"valueDateEnd", 93600000}, {"valueDateIncludeTime", true}},
         R"({"valueDate":90000000,"valueDateEnd":93600000,"valueDateIncludeTime":true})"},
    };
    // Assigning by id keeps just the last value of a cell written twice, as the calendar is. The
    // map also iterates in sorted id order, which is the order the map reads are expected to
    // answer in.
    std::map<std::string, std::string> last;  // property id → stored text
    // Rows run in order against one file, so values pile up on it and the map reads after the loop
    // see them all. The index also gives each new property its own name, such as "p0" for the
    // first Text row.
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string id = row.id.empty() ? h.property(row.type, "p" + std::to_string(i)) : row.id;
        const auto r = h.set(path, id, row.value);
        ASSERT_TRUE(r.ok) << i << ": " << r.text;
        // Looked up after the set, because the file becomes a member through its first write;
        // before the first row there is no id to find.
        const std::string file_id = h.member_id("a.txt");
        // The whole reply is compared, so key order and the empty dependentDeltas list are checked
        // too. No Formula property exists in this test, hence no notices.
        EXPECT_EQ(r.text, R"({"cell":)" + h.delta(file_id, path, id, "set", row.stored, version_of(r)) +
                              R"(,"dependentDeltas":[]})")
            << i;
        EXPECT_EQ(h.get(path, id).text, row.stored) << i;
        EXPECT_EQ(h.exact(file_id, id), row.stored) << i;
        last[id] = row.stored;
    }
    // The map reads: one entry per property that holds a value (global ones included), by id.
    std::string expected = "{";
    // The text starts as "{" with size 1, so the first entry gets no comma and each later one
    // does. json(id).dump() supplies the quotes and any escaping the id needs.
    for (const auto& [id, text] : last) expected += (expected.size() > 1 ? "," : "") + json(id).dump() + ":" + text;
    expected += "}";
    EXPECT_EQ(h.call("get_all_file_property_values_cmd", {{"workspacePath", h.d.root_path}, {"filePath", path}}).text,
              expected);
    // a.txt is the one file written, so the workspace-wide answer is the per-file answer wrapped
    // under that file's path.
    EXPECT_EQ(h.call("get_all_property_values_cmd", {{"workspacePath", h.d.root_path}}).text,
              "{" + json(path).dump() + ":" + expected + "}");
}

// Relation cells are written by the relation commands; their edges read back through the cell reads,
// and a Rollup over them is computed only by the exact read.
TEST(CellCommands, RelationAndRollupCellsReadBack) {
    CellsHome h;
    wscmd::types::PropertyConfig to_self;
    // The relation points back at its own workspace, so a.txt can relate to b.txt without a second
    // workspace.
    to_self.target_workspace_id = h.d.workspace_id;
    const std::string rel = h.property(PropertyType::Relation, "rel", to_self);
    wscmd::types::PropertyConfig counting;
    // The rollup reads through the relation property made just above, so that property must exist
    // first to supply its id.
    counting.rollup_relation_property_id = rel;
    counting.rollup_calculation = "count-related";
    const std::string rollup = h.property(PropertyType::Rollup, "count", counting);
    const std::string a = h.file("a.txt"), b = h.file("b.txt");
    // The rating value itself is not used. The write makes b.txt a member, and only then is there
    // a file id for the relation target to carry.
    ASSERT_TRUE(h.set(b, "rating", {{"valueNumber", 1}}).ok);
    const std::string ib = h.member_id("b.txt");
    const wscmd::types::RelationTarget target{h.d.root_path, h.d.workspace_id, ib, b, "b.txt", false};
    // Called directly rather than through the dispatcher, so this test covers the reads alone;
    // RelationCellsGoThroughTheRelationWrite covers writing relations by the cell commands.
    wscmd::closures::set_file_relations_cell(*h.access, h.d.root_path, a, "a.txt", rel, {{target, h.d.workspace_id}});
    const std::string stored = R"({"relations":[{"workspacePath":")" + h.d.root_path + R"(","targetWorkspaceId":")" +
                               h.d.workspace_id + R"(","fileId":")" + ib + R"(","filePath":")" + b +
                               R"(","filename":"b.txt","isDir":false}]})";
    EXPECT_EQ(h.get(a, rel).text, stored);
    EXPECT_EQ(h.exact(h.member_id("a.txt"), rel), stored);
    // The same cell gives two answers: the plain read returns null, while the exact read counts
    // the one edge from a.txt to b.txt and returns 1.0. Swapping the two reads in this test would
    // break both checks.
    EXPECT_EQ(h.get(a, rollup).text, "null");
    EXPECT_EQ(h.exact(h.member_id("a.txt"), rollup), R"({"valueNumber":1.0})");
}

TEST(CellCommands, PendingNoticesFollowTheWrittenCell) {
    CellsHome h;
    const std::string text = h.property(PropertyType::Text, "t");
    const std::string num = h.property(PropertyType::Number, "n");
    // Three kinds of dependence: upper reads the text, both reads the text and the number, outer
    // reads only another formula. They are made in this order, and the notices are expected in it.
    const std::string upper = h.formula("upper", "upper(prop('" + text + "'))", wscmd::Kind::Text);
    const std::string both = h.formula("both", "prop('" + text + "') + format(prop('" + num + "'))", wscmd::Kind::Text);
    const std::string outer = h.formula("outer", "prop('" + upper + "')", wscmd::Kind::Text);  // over a formula only
    const std::string path = h.file("a.txt");

    // Two formulas read the text directly: two notices in property-list order, with the cell's file
    // and version; the formula over a formula gets none.
    auto r = h.set(path, text, {{"valueText", "ab"}});
    ASSERT_TRUE(r.ok) << r.text;
    const std::string id = h.member_id("a.txt");
    // Each pending notice must carry this same number, the version of the cell write that caused
    // it.
    const uint64_t v = version_of(r);
    EXPECT_EQ(r.text, R"({"cell":)" + h.delta(id, path, text, "set", R"({"valueText":"ab"})", v) +
                          R"(,"dependentDeltas":[)" + h.pending(id, path, upper, v) + "," +
                          h.pending(id, path, both, v) + "]}");
    // Outer got no notice, yet an exact read computes it through upper: "ab" becomes "AB". The 35
    // characters are the length of the expected prefix, so the contents of formulaResult are left
    // out of the comparison.
    EXPECT_EQ(h.exact(id, outer).substr(0, 35), R"({"valueText":"AB","formulaResult":{)");

    // The atomic write of two cells feeding one formula: one notice for it, the later cell's version,
    // at the place the first cell's notice took.
    r = h.call("set_file_property_values_atomic_cmd", {{"workspacePath", h.d.root_path},
                                                       {"filePath", path},
                                                       {"filename", "a.txt"},
                                                       {"mutations",
                                                        {{{"propertyId", text}, {"value", {{"valueText", "x"}}}},
                                                         {{"propertyId", num}, {"value", {{"valueNumber", 2}}}}}}});
    ASSERT_TRUE(r.ok) << r.text;
    // Each cell of the batch gets a version of its own, rising in mutation order and above that of
    // the earlier single write.
    const uint64_t v1 = r.value["cells"][0]["mutationVersion"], v2 = r.value["cells"][1]["mutationVersion"];
    EXPECT_LT(v1, v2);
    EXPECT_GT(v1, v);
    // Upper reads only the text and so carries v1. Both reads the two cells and is touched twice,
    // but appears once with v2, the version after which its inputs are complete.
    EXPECT_EQ(r.text, R"({"cells":[)" + h.delta(id, path, text, "set", R"({"valueText":"x"})", v1) + "," +
                          h.delta(id, path, num, "set", R"({"valueNumber":2.0})", v2) + R"(],"dependentDeltas":[)" +
                          h.pending(id, path, upper, v1) + "," + h.pending(id, path, both, v2) + "]}");
    // The text "x" joined with format(2) gives "x2": the number is stored as 2.0, but format drops
    // the empty fraction.
    EXPECT_EQ(h.exact(id, both).substr(0, 35), R"({"valueText":"x2","formulaResult":{)");
}

TEST(CellCommands, ClearsAndEmptyValues) {
    CellsHome h;
    const std::string text = h.property(PropertyType::Text, "t");
    const std::string f = h.formula("f", "prop('" + text + "')", wscmd::Kind::Text);
    const std::string path = h.file("a.txt"), other = h.file("b.txt");
    // The file needs a stored value first, so that the clear has something to remove and the
    // member id exists.
    ASSERT_TRUE(h.set(path, text, {{"valueText", "v"}}).ok);
    const std::string id = h.member_id("a.txt");

    auto r = h.call("clear_file_property_value_cmd",
                    {{"workspacePath", h.d.root_path}, {"filePath", path}, {"propertyId", text}});
    ASSERT_TRUE(r.ok) << r.text;
    uint64_t v = version_of(r);
    // A clear keeps the shape of a set reply, with operation "clear" and the value null, and it
    // still notifies the formula that reads the cell.
    EXPECT_EQ(r.text, R"({"cell":)" + h.delta(id, path, text, "clear", "null", v) + R"(,"dependentDeltas":[)" +
                          h.pending(id, path, f, v) + "]}");
    EXPECT_EQ(h.get(path, text).text, "null");

    // A file that is no member: nothing stored, nobody registered, a "clear" notice without a file id.
    r = h.call("clear_file_property_value_cmd",
               {{"workspacePath", h.d.root_path}, {"filePath", other}, {"propertyId", text}});
    ASSERT_TRUE(r.ok) << r.text;
    v = version_of(r);
    EXPECT_EQ(r.value["cell"].dump(), h.delta("", other, text, "clear", "null", v));
    // The one member is a.txt. It stays registered after its value was cleared, and clearing on
    // b.txt added no second one. The count is compared as text.
    EXPECT_EQ(h.member_count(), "1");

    // A set whose stored cell holds nothing afterwards answers as a clear.
    r = h.set(path, text, json::object());
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["cell"].dump(), h.delta(id, path, text, "clear", "null", version_of(r)));
}

TEST(CellCommands, WritesRefusedStoreNothing) {
    CellsHome h;
    const std::string text = h.property(PropertyType::Text, "t");
    // The formula is a constant and depends on no cell; it is here only as a read-only target for
    // the writes.
    const std::string f = h.formula("f", "1");
    const std::string rollup = h.property(PropertyType::Rollup, "r");
    h.property(PropertyType::Calendar, "calendar");
    const std::string path = h.file("a.txt");
    // Shaped like a real property id, so the refusal is about a property that does not exist and
    // not about a malformed id, which the read test tries with "nope".
    const std::string ghost = "12345678-1234-4234-8234-123456789abc";
    // Returns the error text of an atomic write on the one path, so each atomic row differs just
    // in its mutations.
    const auto atomic = [&](json mutations) {
        return h.error(
            "set_file_property_values_atomic_cmd",
            {{"workspacePath", h.d.root_path}, {"filePath", path}, {"filename", "a.txt"}, {"mutations", mutations}});
    };
    // A write that unexpectedly succeeds returns its reply behind a marker, so it can't equal an
    // expected refusal and the failure output shows what was answered.
    const auto set_error = [&](const std::string& id, json value) {
        auto r = h.set(path, id, std::move(value));
        return r.ok ? "<answered> " + r.text : r.text;
    };
    // The commands run while the table is being built, in row order; the loop afterwards only
    // compares texts. A row that wrongly stored something would thus show up in the count check
    // after the loop as well.
    struct Row {
        std::string what, got, expected;
    };
    // Each calendar row breaks one rule. 172800000 to 86400000 runs from day two back to day one;
    // 86400001 is one millisecond past midnight. -86400000 is a midnight before 1970 and is valid,
    // so that row is refused for its end of 1. In the last two atomic rows the first mutation is
    // valid on its own and the second is refused, which tests that the first is not stored.
    const std::vector<Row> rows = {
        {"unknown property", set_error(ghost, {{"valueText", "x"}}), "Property was not found: " + ghost},
        {"formula", set_error(f, {{"valueText", "x"}}), "Formula properties are read-only"},
        {"rollup", set_error(rollup, {{"valueText", "x"}}), "Rollup properties are read-only"},
        {"clear formula",
         h.error("clear_file_property_value_cmd",
                 {{"workspacePath", h.d.root_path}, {"filePath", path}, {"propertyId", f}}),
         "Formula properties are read-only"},
        {"calendar text", set_error("calendar", {{"valueDate", 0}, {"valueText", "x"}}),
         "Calendar values may only contain date fields"},
        {"calendar end only", set_error("calendar", {{"valueDateEnd", 0}}), "Calendar end/time fields require a start"},
        {"calendar backwards", set_error("calendar", {{"valueDate", 172800000}, {"valueDateEnd", 86400000}}),
         "Calendar end must not precede its start"},
        {"calendar off midnight", set_error("calendar", {{"valueDate", 86400001}}),
         "Untimed Calendar dates must use canonical UTC civil dates"},
        {"calendar end off midnight",
         set_error("calendar", {{"valueDate", -86400000}, {"valueDateEnd", 1}, {"valueDateIncludeTime", false}}),
         "Untimed Calendar dates must use canonical UTC civil dates"},
        {"atomic empty", atomic(json::array()), "Atomic property mutation requires at least one value"},
        {"atomic repeat",
         atomic({{{"propertyId", text}, {"value", {{"valueText", "x"}}}}, {{"propertyId", text}, {"value", nullptr}}}),
         "Atomic property mutation repeats property " + text},
        {"atomic read-only later",
         atomic({{{"propertyId", text}, {"value", {{"valueText", "x"}}}}, {{"propertyId", f}, {"value", nullptr}}}),
         "Formula properties are read-only"},
        {"atomic calendar",
         atomic({{{"propertyId", text}, {"value", {{"valueText", "x"}}}},
                 {{"propertyId", "calendar"}, {"value", {{"valueDate", 5}}}}}),
         "Untimed Calendar dates must use canonical UTC civil dates"},
        {"missing workspacePath", h.error("get_file_property_value_cmd", {{"filePath", path}, {"propertyId", text}}),
         "invalid args `workspacePath` for command `get_file_property_value_cmd`: command get_file_property_value_cmd "
         "missing "
         "required key workspacePath"},
        {"not a workspace",
         h.error("set_file_property_value_cmd", {{"workspacePath", h.root.string()},
                                                 {"filePath", path},
                                                 {"filename", "a.txt"},
                                                 {"propertyId", text},
                                                 {"value", json::object()}}),
         "Not a Korvel Workspace Folder (descriptor not found)"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
    // The first ill-typed key in declaration order is named.
    EXPECT_EQ(h.error("set_file_property_value_cmd", {{"workspacePath", h.d.root_path},
                                                      {"filePath", path},
                                                      {"filename", "a.txt"},
                                                      {"propertyId", 5},
                                                      {"value", 5}})
                  .substr(0, 69),
              "invalid args `propertyId` for command `set_file_property_value_cmd`: ");
    // Covers every refusal above, including the batches with a valid first mutation. It has to
    // come before the accepted calendar writes below, which do store values.
    EXPECT_EQ(h.q(h.d, "SELECT count(*) FROM member_scalar_values"), "0");

    // Calendar values on a whole UTC day, or with a time, are accepted.
    for (json ok : {json{{"valueDate", 86400000}}, json{{"valueDate", 86400001}, {"valueDateIncludeTime", true}},
                    json{{"valueDate", -86400000}}, json::object()})
        EXPECT_TRUE(h.set(path, "calendar", ok).ok) << ok.dump();
}

TEST(CellCommands, RelationHandOverRefusals) {
    CellsHome h;
    const std::string text = h.property(PropertyType::Text, "t");
    wscmd::types::PropertyConfig to_self;
    to_self.target_workspace_id = h.d.workspace_id;
    const std::string rel = h.property(PropertyType::Relation, "rel", to_self);
    const std::string path = h.file("a.txt");
    // Several mutations with a relation among them: refused before anything is written.
    EXPECT_EQ(h.error("set_file_property_values_atomic_cmd", {{"workspacePath", h.d.root_path},
                                                              {"filePath", path},
                                                              {"filename", "a.txt"},
                                                              {"mutations",
                                                               {{{"propertyId", text}, {"value", {{"valueText", "x"}}}},
                                                                {{"propertyId", rel}, {"value", nullptr}}}}}),
              "Relation values must be written separately so Two-way Relations stay consistent");
    // Any successful write would have registered a.txt, so a count of zero shows that the text
    // mutation ahead of the relation was not applied either.
    EXPECT_EQ(h.member_count(), "0");
    // A clear needs the source's file name from its path.
    for (const std::string& bad : {std::string("/"), h.d.root_path + "/.."})
        EXPECT_EQ(h.error("clear_file_property_value_cmd",
                          {{"workspacePath", h.d.root_path}, {"filePath", bad}, {"propertyId", rel}}),
                  "Relation source Member has no valid filename")
            << bad;
}

// A relation cell named to the cell writes is written by the relation write: the set's targets, the
// clear's empty list, the atomic write's one mutation answered as a batch.
TEST(CellCommands, RelationCellsGoThroughTheRelationWrite) {
    CellsHome h;
    wscmd::types::PropertyConfig to_self;
    to_self.target_workspace_id = h.d.workspace_id;
    to_self.target_collection = h.d.root_path;
    const std::string rel = h.property(PropertyType::Relation, "rel", to_self);
    const std::string a = h.file("a.txt"), b = h.file("b.txt");
    // As in the read-back test, a rating write makes b.txt a member so that the target can name
    // its file id.
    ASSERT_TRUE(h.set(b, "rating", {{"valueNumber", 1}}).ok);
    const std::string ib = h.member_id("b.txt");
    const json target = {{"workspacePath", h.d.root_path},
                         {"targetWorkspaceId", h.d.workspace_id},
                         {"fileId", ib},
                         {"filePath", b},
                         {"filename", "b.txt"},
                         {"isDir", false}};
    // The target comes back with the same six fields in the same order as in the json sent above.
    // The text is reused for the set, the read and the atomic write.
    const std::string stored = R"({"relations":[{"workspacePath":")" + h.d.root_path + R"(","targetWorkspaceId":")" +
                               h.d.workspace_id + R"(","fileId":")" + ib + R"(","filePath":")" + b +
                               R"(","filename":"b.txt","isDir":false}]})";
    // Other fields of the value are not written.
    auto r = h.set(a, rel, {{"relations", {target}}, {"valueText", "ignored"}});
    ASSERT_TRUE(r.ok) << r.text;
    // Available only now, since the relation write is what makes a.txt a member.
    const std::string ia = h.member_id("a.txt");
    EXPECT_EQ(r.text, R"({"cell":)" + h.delta(ia, a, rel, "set", stored, version_of(r)) + R"(,"dependentDeltas":[]})");
    EXPECT_EQ(h.get(a, rel).text, stored);

    r = h.call("clear_file_property_value_cmd",
               {{"workspacePath", h.d.root_path}, {"filePath", a}, {"propertyId", rel}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["cell"]["operation"], "clear");
    EXPECT_EQ(h.get(a, rel).text, "null");

    // Writes the edge again after the clear, so that the null mutation that follows has something
    // to remove. A batch holding a relation is accepted because it is the batch's only mutation.
    r = h.call("set_file_property_values_atomic_cmd",
               {{"workspacePath", h.d.root_path},
                {"filePath", a},
                {"filename", "a.txt"},
                {"mutations", {{{"propertyId", rel}, {"value", {{"relations", {target}}}}}}}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"cells":[)" + h.delta(ia, a, rel, "set", stored, r.value["cells"][0]["mutationVersion"]) +
                          R"(],"dependentDeltas":[]})");
    // In a batch, a null value stands for a clear; the reply reports it as one and the cell reads
    // back as null.
    r = h.call("set_file_property_values_atomic_cmd", {{"workspacePath", h.d.root_path},
                                                       {"filePath", a},
                                                       {"filename", "a.txt"},
                                                       {"mutations", {{{"propertyId", rel}, {"value", nullptr}}}}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["cells"][0]["operation"], "clear");
    EXPECT_EQ(h.get(a, rel).text, "null");
}

TEST(CellCommands, StoredReadsLeaveTheCatalogAlone) {
    CellsHome h;
    const std::string text = h.property(PropertyType::Text, "t");
    const std::string num = h.property(PropertyType::Number, "n");
    const std::string f = h.formula("f", "prop('" + num + "') * 2");
    const std::string a = h.file("a.txt"), b = h.file("b.txt"), never = h.file("never.txt");

    EXPECT_EQ(h.call("get_all_property_values_cmd", {{"workspacePath", h.d.root_path}}).text, "{}");
    EXPECT_EQ(h.get(never, text).text, "null");
    EXPECT_EQ(h.get(never, "rating").text, "null");
    EXPECT_EQ(h.call("get_all_file_property_values_cmd", {{"workspacePath", h.d.root_path}, {"filePath", never}}).text,
              "{}");
    // The four reads above must leave no trace, so this count has to be taken before the first
    // write below, which registers a.txt.
    EXPECT_EQ(h.member_count(), "0");

    ASSERT_TRUE(h.set(a, num, {{"valueNumber", 3}}).ok);
    ASSERT_TRUE(h.set(b, text, {{"valueText", "b"}}).ok);
    const std::string ia = h.member_id("a.txt"), ib = h.member_id("b.txt");
    // A formula cell read here carries no computed result.
    EXPECT_EQ(h.get(a, f).text, "null");
    EXPECT_EQ(h.error("get_file_property_value_cmd",
                      {{"workspacePath", h.d.root_path}, {"filePath", a}, {"propertyId", "nope"}})
                  .substr(0, 25),
              "Invalid property ID nope:");

    // Paths and ids are passed as json arrays so that the calls below can vary their length and
    // order, including empty ones.
    const auto batch = [&](json paths, json ids) {
        return h.call("get_workspace_property_values_batch_cmd",
                      {{"workspacePath", h.d.root_path}, {"filePaths", paths}, {"propertyIds", ids}});
    };
    // Paths in order (one without a member skipped), then ids in order; empty cells are null.
    const auto cell = [](const std::string& id, const std::string& path, const std::string& property,
                         const std::string& value) {
        // The answer names files relative to the workspace, "b.txt" for instance, though the
        // request used the paths that h.file returned.
        return R"({"fileId":")" + id + R"(","filePath":")" + path + R"(","propertyId":")" + property + R"(","value":)" +
               value + "}";
    };
    // Three paths and two ids give four entries, not six, because never.txt has no member. The
    // paths are asked as b then a and the ids as number then text, and the answer keeps both
    // orders.
    EXPECT_EQ(batch({b, never, a}, {num, text}).text,
              "[" + cell(ib, "b.txt", num, "null") + "," + cell(ib, "b.txt", text, R"({"valueText":"b"})") + "," +
                  cell(ia, "a.txt", num, R"({"valueNumber":3.0})") + "," + cell(ia, "a.txt", text, "null") + "]");
    EXPECT_EQ(batch(json::array(), {num}).text, "[]");
    EXPECT_EQ(batch({a}, json::array()).text, "[]");
    // Only a.txt and b.txt were written, so naming never.txt in a batch did not register it.
    EXPECT_EQ(h.member_count(), "2");
    // The batch is capped in paths before any is looked up.
    EXPECT_EQ(batch(std::vector<std::string>(20001, a), {num}).text,
              "Workspace value batch names 20001 paths; at most 20000 are read at once");
}

TEST(CellCommands, DerivedValueInvalidationsAnswerNothing) {
    CellsHome h;
    // Both commands must behave alike. The empty list comes back even for a workspace path that
    // does not exist, but argument checks still run first, so a missing key or a bad path is an
    // error and not an empty answer.
    for (const char* name : {"invalidate_derived_for_property_cmd", "invalidate_rollups_for_property_cmd"}) {
        EXPECT_EQ(h.call(name, {{"workspacePath", "/no/such/workspace"}, {"propertyId", "anything"}}).text, "[]")
            << name;
        EXPECT_EQ(h.error(name, {{"workspacePath", "/x"}}), std::string("invalid args `propertyId` for command `") +
                                                                name + "`: command " + name +
                                                                " missing required key propertyId");
        // The path is read as every path argument is: no NUL, no relative path.
        EXPECT_EQ(h.error(name, {{"workspacePath", std::string("/w\0x", 4)}, {"propertyId", "p"}}),
                  std::string("invalid args `workspacePath` for command `") + name + "`: the path contains a NUL byte");
        EXPECT_EQ(h.error(name, {{"workspacePath", "w"}, {"propertyId", "p"}}),
                  std::string("invalid args `workspacePath` for command `") + name + "`: the path is not absolute: w");
        // No state needed: an application without the folder store answers too.
        korvel::testing::FakeApp bare;
        // Uses the same command table with a different application, so the answer depends on the
        // command alone and not on anything CellsHome set up.
        const auto a = korvel::testing::invoke(h.table, bare, name, {{"workspacePath", "/w"}, {"propertyId", "p"}});
        EXPECT_EQ(a.text, "[]") << name;
    }
}

}  // namespace
