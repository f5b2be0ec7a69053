// SetRelations and the per-cell listing: whole-cell replacement with one revision per replacement,
// targets that exist nowhere, the table's rules, and the listing's order and identifiers.
#include "structured/value_helpers.hpp"
#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/relations.hpp"

using namespace bundles_test;
using namespace bundles_test::values;
using korvel::folder_store::list_structured_relations_for_cell_on;

namespace {

// Members 1 and 2, relation properties 5 and 6.
const std::string kFolder = member(1) + member(2) + property(5, "r", 0, "relation") + property(6, "s", 1, "relation");

// Builds SQL that stores an edge directly, without going through SetRelations, so a test can pick
// the revision the cell starts from. `pair` is pasted in as SQL text: the default is a bare NULL,
// and an identifier must arrive already quoted.
std::string edge_row(int m, int p, int folder, int target, int revision, const std::string& pair = "NULL") {
    return "INSERT INTO relations VALUES (" + id(m) + ", " + id(p) + ", " + id(folder) + ", " + id(target) +
           ", '{\"fileId\":\"" + id_text(target) + "\"}', " + pair + ", NULL, " + std::to_string(revision) + ");";
}

// Other cells: member 1's property 6 and member 2's property 5.
const std::string kOthers = edge_row(1, 6, 3, 4, 2) + edge_row(2, 5, 3, 4, 7);
// What kRelationRows prints for kOthers. These two cells each share one half of the key with
// member 1's property 5, so a replacement that matched only the member or only the property would
// lose one of these rows.
const std::string kOtherRows = "1|6|3|4|-|-|2\n2|5|3|4|-|-|7";

// One leading character identifies an ID here because id_text(n) starts with the digit n. Sorting
// by the four identifiers makes the expected text independent of the order in which edges were
// written.
const char* kRelationRows =
    "SELECT substr(source_member_id, 1, 1), substr(source_property_id, 1, 1), substr(target_folder_id, 1, 1), "
    "substr(target_member_id, 1, 1), coalesce(substr(pair_id, 1, 1), '-'), coalesce(substr(pair_operation_id, 1, 1), "
    "'-'), "
    "entity_revision FROM relations ORDER BY 1, 2, 3, 4;";

// The snapshot is a valid JSON object naming the target, so the edge passes the table's check
// unless a test overwrites it. For example, edge(1, 9, 6, 7) targets member 9 of folder 1 with
// pair 6 and pair operation 7.
RelationEdgeWrite edge(int folder, int target, std::optional<int> pair = std::nullopt,
                       std::optional<int> pair_op = std::nullopt) {
    return RelationEdgeWrite{Id(folder), Id(target), R"({"fileId":")" + id_text(target) + R"("})",
                             pair ? std::optional<Uuid>(Id(*pair)) : std::nullopt,
                             pair_op ? std::optional<Uuid>(Id(*pair_op)) : std::nullopt};
}

// `cell` must hold only rows of member 1's property 5, already in sorted order. The empty case
// avoids a leading newline in the expected text.
std::string with_others(const std::string& cell) {
    // Rows sort by member then property: member 1's property 5 comes first, then the two other cells.
    return cell.empty() ? kOtherRows : cell + "\n" + kOtherRows;
}

}  // namespace

TEST(Relations, ReplacingACell) {
    // The cell under test starts with two edges at revision 3. A successful replacement gives all
    // its new edges revision 4, one above the old; a failed one must leave both old edges at 3.
    const std::string three = kFolder + kOthers + edge_row(1, 5, 7, 8, 3) + edge_row(1, 5, 7, 9, 3);
    // Valid JSON of the wrong type; the other bad snapshot does not parse at all. Both are refused
    // by the same CHECK constraint.
    RelationEdgeWrite not_object = edge(3, 4);
    not_object.display_snapshot_json = "[1]";
    RelationEdgeWrite not_json = edge(3, 4);
    not_json.display_snapshot_json = "{";
    // An empty error text means the commit succeeds. In the failing cases with a good edge before
    // the bad one, that good edge must vanish too. An empty list for an unknown member succeeds,
    // as there is no row whose foreign key could fail.
    std::vector<Case> cases = {
        {"two edges over a cell at revision 3", three, SetRelations{Id(1), Id(5), {edge(2, 2), edge(1, 9, 6, 7)}}, "",
         with_others("1|5|1|9|6|7|4\n1|5|2|2|-|-|4")},
        {"an empty list removes the cell's edges only", three, SetRelations{Id(1), Id(5), {}}, "", with_others("")},
        {"an empty list for a cell without edges", kFolder + kOthers, SetRelations{Id(1), Id(5), {}}, "",
         with_others("")},
        // Targets are never checked: neither the folder nor the member exist anywhere.
        {"targets that exist nowhere", kFolder + kOthers, SetRelations{Id(1), Id(5), {edge(0, 0), edge(9, 1)}}, "",
         with_others("1|5|0|0|-|-|1\n1|5|9|1|-|-|1")},
        {"a target in this folder that is not a member", kFolder + kOthers, SetRelations{Id(1), Id(5), {edge(3, 9)}},
         "", with_others("1|5|3|9|-|-|1")},
        {"the same target twice", three, SetRelations{Id(1), Id(5), {edge(2, 2), edge(2, 2)}},
         "failed to set Structured Folder relation: UNIQUE constraint failed: relations.source_member_id, "
         "relations.source_property_id, relations.target_folder_id, relations.target_member_id",
         with_others("1|5|7|8|-|-|3\n1|5|7|9|-|-|3")},
        {"a snapshot that is not an object", three, SetRelations{Id(1), Id(5), {edge(2, 2), not_object}},
         "failed to set Structured Folder relation: CHECK constraint failed",
         with_others("1|5|7|8|-|-|3\n1|5|7|9|-|-|3")},
        {"a snapshot that is not JSON", kFolder, SetRelations{Id(1), Id(5), {not_json}},
         "failed to set Structured Folder relation: CHECK constraint failed", ""},
        {"a source member that does not exist", kFolder + kOthers, SetRelations{Id(9), Id(5), {edge(2, 2)}},
         "failed to set Structured Folder relation: FOREIGN KEY constraint failed", kOtherRows},
        {"a source property that does not exist", kFolder + kOthers, SetRelations{Id(1), Id(9), {edge(2, 2)}},
         "failed to set Structured Folder relation: FOREIGN KEY constraint failed", kOtherRows},
        {"an empty list for a member that does not exist", kFolder + kOthers, SetRelations{Id(9), Id(5), {}}, "",
         kOtherRows},
    };
    run(cases, kRelationRows, "");
}

TEST(Relations, RevisionsListingAndCascades) {
    Bundle b;
    b.q(kFolder + kOthers);
    const auto c = b.commit(SetRelations{Id(1), Id(5), {edge(2, 2, 6), edge(1, 9)}});
    EXPECT_EQ(c.affected, R"([{"kind":"relation","sourceCells":[{"memberId":")" + id_text(1) + R"(","propertyId":")" +
                              id_text(5) + R"("}]}])");
    EXPECT_EQ(c.member_id, Id(1));
    // Listed by target folder, then target member, whatever the written order.
    const auto listed = list_structured_relations_for_cell_on(b.conn(), Id(1), Id(5));
    // Stops the test here on a wrong size, since the lines below index into the list.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (RelationRecord{Id(1), Id(5), Id(1), Id(9), R"({"fileId":")" + id_text(9) + R"("})",
                                         std::nullopt, std::nullopt, 1}));
    EXPECT_EQ(listed[1].target_folder_id, Id(2));
    EXPECT_EQ(listed[1].pair_id, Id(6));
    EXPECT_FALSE(listed[1].pair_operation_id);
    EXPECT_TRUE(list_structured_relations_for_cell_on(b.conn(), Id(2), Id(6)).empty());

    b.commit(SetRelations{Id(1), Id(5), {edge(4, 4)}});
    // The cell's one edge was replaced, so its revision goes from 1 to 2.
    EXPECT_EQ(list_structured_relations_for_cell_on(b.conn(), Id(1), Id(5)).at(0).entity_revision, 2u);
    b.commit(SetRelations{Id(1), Id(5), {}});
    b.commit(SetRelations{Id(1), Id(5), {edge(4, 4)}});
    // Emptying the cell removed the rows that carried revision 2, so the next edge gets 1, as in a
    // cell never written.
    EXPECT_EQ(list_structured_relations_for_cell_on(b.conn(), Id(1), Id(5)).at(0).entity_revision, 1u)
        << "starts again";
    // Four commits so far, counting the one that emptied the cell; 2000 is the default time of
    // Bundle::commit.
    EXPECT_EQ(b.revision(), "4:2000");

    // Deleting the source property, then the source member, takes their edges along.
    b.commit(DeleteProperty{Id(6)});
    EXPECT_EQ(b.q(kRelationRows), "1|5|4|4|-|-|1\n2|5|3|4|-|-|7");
    b.q("PRAGMA foreign_keys = ON; DELETE FROM members WHERE member_id = " + id(1) + ";");
    EXPECT_EQ(b.q(kRelationRows), "2|5|3|4|-|-|7");
}

TEST(Relations, AMalformedStoredIdentifierFailsTheListing) {
    for (const auto& [column, label] :
         std::vector<std::pair<std::string, std::string>>{{"target_folder_id", "target Folder ID"},
                                                          {"pair_id", "relation pair ID"},
                                                          {"pair_operation_id", "relation pair operation ID"}}) {
        SCOPED_TRACE(column);
        Bundle b;
        b.q(kFolder + edge_row(1, 5, 3, 4, 1) + "PRAGMA ignore_check_constraints = ON; UPDATE relations SET " + column +
            " = 'not-a-uuid';");
        // rfind with position 0 returns 0 only if the message starts with this text; whatever
        // follows the label is left unchecked.
        EXPECT_EQ(error_of([&] {
                      list_structured_relations_for_cell_on(b.conn(), Id(1), Id(5));
                  }).rfind("invalid profile store: malformed " + label + ": ", 0),
                  0u);
    }
}
