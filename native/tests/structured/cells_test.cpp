// SetCell and the cell read: every scalar kind at its boundaries, the revision rules, option
// assignments, and the rows the intent must leave alone (other cells, the member's global slots).
#include <cstring>

#include "structured/scalar_kinds.hpp"
#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/cells.hpp"

using namespace bundles_test;
using namespace bundles_test::values;
using korvel::folder_store::get_structured_cell_value_on;

namespace {

// Members 1 and 2 and a deleted member 3; a text property 5 and a select property 6 with options 7
// and 8; option 9 belongs to property 5. Member 1 has a rating and a tag, which no cell write touches.
const std::string kFolder = member(1) + member(2) + member(3, "deleted") + property(5, "p", 0) +
                            property(6, "s", 1, "select") + option(7, 6, "a") + option(8, 6, "b") + option(9, 5, "c") +
                            global_integer(1, "rating", 3, 2) + global_tag(1, 4);
// A printed scalar row is member, slot or property, value kind, seven value columns and, last, the
// value revision. Here that is a rating of 3 at revision 2, and a row that differs afterwards
// means a cell write has touched a global value.
const std::string kGlobals = "1|rating|integer|NULL|3|NULL|NULL|NULL|NULL|NULL|2";
const std::string kGlobalTag = "1|tags|4";

// The defaults do not make a harmless intent: with no scalar, no options and clear left false the
// cell is still emptied. With clear set, any scalar and options passed along are ignored.
SetCell cell(int m, int p, std::optional<ScalarWrite> scalar, std::vector<Uuid> options = {}, bool clear = false) {
    return SetCell{Id(m), Id(p), std::move(scalar), std::move(options), clear};
}

// The global row belongs to member 1 and so comes before the cells of members 2 and 3. A cell of
// member 1 itself is listed ahead of it, so that one case spells out its rows. An empty argument
// must add no newline, or the comparison would fail.
std::string rows(const std::string& local) { return local.empty() ? kGlobals : kGlobals + "\n" + local; }
std::string option_rows(const std::string& local) { return local.empty() ? kGlobalTag : kGlobalTag + "\n" + local; }

// Comparing bytes tells -0.0 from 0.0 and lets a NaN equal itself, both of which == on doubles
// gets wrong here. The presence check comes first, so neither optional is dereferenced while
// empty.
bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(double)) == 0);
}

}  // namespace

TEST(Cells, EveryKindAtItsBoundaries) {
    // Each kind into an empty cell (its first row, revision 1) and over a stored integer at revision 4,
    // which keeps its row (the same rowid) and takes the new kind whole at revision 5.
    const std::string stored = integer_cell(2, 5, 7, 4);
    // The filter drops rows that have no property, which leaves the cell's own row to compare
    // before and after the write.
    const char* kRowid = "SELECT rowid FROM member_scalar_values WHERE property_id IS NOT NULL;";
    for (const auto& k : scalar_kinds("failed to set Structured Folder scalar")) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(k.name + (replacing ? " over a stored value" : " into an empty cell"));
            // A fresh bundle for every pass keeps the expected numbers fixed: the commit revision
            // starts at 0 and no earlier kind is left in the cell.
            Bundle b;
            b.q(kFolder + (replacing ? stored : ""));
            // Both snapshots have to be taken before the commit, since the refused kinds are
            // compared with the first and the replacements with the second.
            const std::string before = b.q(kScalarRows), rowid = b.q(kRowid);
            const std::string e = error_of([&] { b.commit(cell(2, 5, k.write)); });
            if (!k.error.empty()) {
                // The expected error is a prefix, so whatever follows it in the message is free to
                // differ; the whole text is printed on a mismatch.
                EXPECT_EQ(e.substr(0, k.error.size()), k.error) << e;
                EXPECT_EQ(b.revision(), "0:1000");
                EXPECT_EQ(b.q(kScalarRows), before);
                // A refused kind has stored nothing new, so the checks of the row and of the read
                // below do not apply to it.
                continue;
            }
            EXPECT_EQ(e, "<no error>");
            EXPECT_EQ(b.revision(), "1:2000");
            // Replacing adds one to the stored revision, 4 + 1 = 5, while a first value starts at
            // 1.
            const uint64_t revision = replacing ? 5 : 1;
            EXPECT_EQ(b.q(kScalarRows), kGlobals + "\n2|5|" + k.row + "|" + std::to_string(revision));
            if (replacing) EXPECT_EQ(b.q(kRowid), rowid);
            EXPECT_EQ(b.q("PRAGMA integrity_check;"), "ok");
            // The read gives the stored value back exactly.
            const CellValueRecord read = get_structured_cell_value_on(b.conn(), Id(2), Id(5));
            // This must stop the test when it fails, because the lines below dereference the
            // optional.
            ASSERT_TRUE(read.scalar);
            const ScalarValueRecord want = expected_record(k.write, revision);
            EXPECT_TRUE(same_bits(read.scalar->real_value, want.real_value));
            ScalarValueRecord got = *read.scalar;
            // The real value was already compared by its bits. Copying the wanted one over it
            // takes it out of the record comparison, where a NaN would not equal itself.
            got.real_value = want.real_value;
            EXPECT_EQ(got, want);
            EXPECT_TRUE(read.option_ids.empty());
        }
    }
}

TEST(Cells, ReplacingClearingAndOptions) {
    const std::string int4 = integer_cell(2, 5, 7, 4);
    // This cell has an option but no scalar row, so a scalar written into it has no earlier
    // revision to continue from.
    const std::string options_only = option_value(2, 6, 7);
    const std::string text_x = "text|'x'|NULL|NULL|NULL|NULL|NULL|NULL";
    // The given option list replaces the stored one whole: option 7 becomes option 8 in one case
    // and disappears when a scalar comes without options. The repeated option is refused after the
    // scalar step, and the expected integer 7 at revision 4 shows that this step is undone too.
    // Setting a value for an unknown member or property fails on a foreign key, whereas clearing
    // such a cell succeeds, as there is nothing to delete.
    std::vector<Case> cases = {
        {"a text over an integer at revision 4", kFolder + int4, cell(2, 5, ScalarWrite{ScalarWrite::Text{"x"}}), "",
         rows("2|5|" + text_x + "|5"), kGlobalTag},
        {"a scalar after options only starts at 1", kFolder + options_only,
         cell(2, 6, ScalarWrite{ScalarWrite::Text{"x"}}), "", rows("2|6|" + text_x + "|1"), kGlobalTag},
        {"clear with a scalar and options given", kFolder + int4 + option_value(2, 5, 9),
         cell(2, 5, ScalarWrite{ScalarWrite::Integer{1}}, {Id(9)}, true), "", rows(""), kGlobalTag},
        {"no scalar and no options empties the cell", kFolder + int4 + option_value(2, 5, 9), cell(2, 5, std::nullopt),
         "", rows(""), kGlobalTag},
        {"clearing an empty cell", kFolder, cell(2, 5, std::nullopt, {}, true), "", rows(""), kGlobalTag},
        {"options are inserted in the given order", kFolder, cell(2, 6, std::nullopt, {Id(8), Id(7)}), "", rows(""),
         option_rows("2|6|8\n2|6|7")},
        {"a scalar and options together", kFolder + options_only,
         cell(2, 6, ScalarWrite{ScalarWrite::Boolean{true}}, {Id(8)}), "",
         rows("2|6|boolean|NULL|NULL|NULL|1|NULL|NULL|NULL|1"), option_rows("2|6|8")},
        {"a repeated option after the scalar was inserted", kFolder + int4,
         cell(2, 5, ScalarWrite{ScalarWrite::Text{"x"}}, {Id(9), Id(9)}),
         "invalid profile store: cell option assignment contains duplicate IDs",
         rows("2|5|integer|NULL|7|NULL|NULL|NULL|NULL|NULL|4"), kGlobalTag},
        {"an option of another property", kFolder + options_only, cell(2, 6, std::nullopt, {Id(8), Id(9)}),
         "invalid profile store: property option does not exist", rows(""), option_rows("2|6|7")},
        {"an option that does not exist", kFolder, cell(2, 6, std::nullopt, {Id(0)}),
         "invalid profile store: property option does not exist", rows(""), kGlobalTag},
        {"a member that does not exist", kFolder, cell(9, 5, ScalarWrite{ScalarWrite::Integer{1}}),
         "failed to set Structured Folder scalar: FOREIGN KEY constraint failed", rows(""), kGlobalTag},
        {"an option for a member that does not exist", kFolder, cell(9, 6, std::nullopt, {Id(7)}),
         "failed to assign Structured Folder option: FOREIGN KEY constraint failed", rows(""), kGlobalTag},
        {"clearing the cell of a member that does not exist", kFolder, cell(9, 5, std::nullopt, {}, true), "", rows(""),
         kGlobalTag},
        {"a property that does not exist", kFolder, cell(2, 0, ScalarWrite{ScalarWrite::Integer{1}}),
         "failed to set Structured Folder scalar: FOREIGN KEY constraint failed", rows(""), kGlobalTag},
        {"a deleted member gets the cell", kFolder, cell(3, 5, ScalarWrite{ScalarWrite::Integer{1}}), "",
         rows("3|5|integer|NULL|1|NULL|NULL|NULL|NULL|NULL|1"), kGlobalTag},
        {"any kind in any property", kFolder, cell(2, 6, ScalarWrite{ScalarWrite::Date{1, std::nullopt, true}}), "",
         rows("2|6|unix-ms|NULL|NULL|NULL|NULL|1|NULL|1|1"), kGlobalTag},
        // Member 1's own cell: its rating and tag stay.
        {"a cell of the member with global values", kFolder, cell(1, 5, ScalarWrite{ScalarWrite::Text{"x"}}, {Id(9)}),
         "", "1|5|" + text_x + "|1\n" + kGlobals, option_rows("1|5|9")},
    };
    run(cases, kScalarRows, kOptionRows);
}

TEST(Cells, RevisionsAcrossWritesAndReads) {
    Bundle b;
    b.q(kFolder);
    // The result is an empty string when the cell has no scalar row, which is how a cleared cell
    // shows below.
    auto revision = [&] {
        return b.q("SELECT value_revision FROM member_scalar_values WHERE property_id = " + id(6) + ";");
    };
    const auto c = b.commit(cell(2, 6, ScalarWrite{ScalarWrite::Integer{1}}, {Id(8), Id(7)}));
    EXPECT_EQ(c.affected, R"([{"cells":[[")" + id_text(2) + R"(",")" + id_text(6) + R"("]],"kind":"cell"}])");
    EXPECT_EQ(c.member_id, Id(2));
    EXPECT_EQ(revision(), "1");
    // This write names no options, so it also removes 8 and 7; the revision goes from 1 to 2
    // because the scalar row is still there.
    b.commit(cell(2, 6, ScalarWrite{ScalarWrite::Integer{2}}));
    EXPECT_EQ(revision(), "2");
    b.commit(cell(2, 6, std::nullopt, {}, true));
    EXPECT_EQ(revision(), "");
    // Clearing deleted the row and its revision with it, so the count begins again at 1 and does
    // not go on to 3.
    b.commit(cell(2, 6, ScalarWrite{ScalarWrite::Integer{3}}, {Id(8), Id(7)}));
    EXPECT_EQ(revision(), "1");
    // All four commits count, the clearing one included, and they share the default time of 2000.
    EXPECT_EQ(b.revision(), "4:2000");

    // Options read back by identifier, not in insertion order; another member's cell is empty.
    const CellValueRecord read = get_structured_cell_value_on(b.conn(), Id(2), Id(6));
    EXPECT_EQ(read.option_ids, (std::vector<Uuid>{Id(7), Id(8)}));
    ASSERT_TRUE(read.scalar);
    EXPECT_EQ(read.scalar->integer_value, 3);
    EXPECT_EQ(get_structured_cell_value_on(b.conn(), Id(3), Id(6)), CellValueRecord{});
    // The global values of member 1 are not a cell.
    EXPECT_EQ(get_structured_cell_value_on(b.conn(), Id(1), Id(5)), CellValueRecord{});
}

TEST(Cells, ARevisionAtTheTopOfTheRangeCannotGrow) {
    Bundle b;
    // The number is 2^63 - 1, the largest integer SQLite stores, so adding one for the replacement
    // has no integer result.
    b.q(kFolder + integer_cell(2, 5, 1, 1) +
        "UPDATE member_scalar_values SET value_revision = 9223372036854775807 "
        "WHERE property_id = " +
        id(5) + ";");
    EXPECT_EQ(b.fails(cell(2, 5, ScalarWrite{ScalarWrite::Integer{2}}))
                  .rfind("failed to read Structured Folder scalar revision: ", 0),
              0u);
    EXPECT_EQ(b.revision(), "0:1000");
}

TEST(Cells, DamagedRowsFailTheRead) {
    Bundle b;
    b.q(kFolder + integer_cell(2, 5, 1, 1) + option_value(2, 6, 7));
    b.q("PRAGMA ignore_check_constraints = ON; UPDATE member_scalar_values SET value_revision = -1 WHERE property_id "
        "= " +
        id(5) + ";");
    EXPECT_EQ(error_of([&] { get_structured_cell_value_on(b.conn(), Id(2), Id(5)); }),
              "failed to read Structured Folder scalar cell: column value_revision holds a negative value");
    // The second damage sits in property 6, apart from the bad revision in property 5, so each
    // read meets one fault. Foreign keys are off as well, because no option has this identifier.
    b.q("PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; "
        "UPDATE member_option_values SET option_id = 'not-an-id' WHERE property_id = " +
        id(6) + ";");
    EXPECT_EQ(error_of([&] {
                  get_structured_cell_value_on(b.conn(), Id(2), Id(6));
              }).rfind("invalid profile store: malformed option ID: ", 0),
              0u);
}
