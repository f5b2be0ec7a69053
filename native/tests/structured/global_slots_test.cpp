// The global slots of a bundle: scalar values of every kind in the rating and calendar slots, tag
// sets with their capsules (upsert and prune), the affected entry, and the two listings.
#include <cstring>

#include "structured/scalar_kinds.hpp"
#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/global_slots.hpp"

using namespace bundles_test;
using namespace bundles_test::values;
using korvel::folder_store::list_structured_global_scalars_on;
using korvel::folder_store::list_structured_global_tag_assignments_on;

namespace {

// Members 1 and 2; a select property 6 with option 7, which member 1 carries; a text cell of member 1.
const std::string kFolder = member(1) + member(2) + property(6, "s", 0, "select") + option(7, 6, "a") +
                            option_value(1, 6, 7) + integer_cell(1, 6, 9, 1);
// Member 1's integer cell as kScalarRows prints it: member, property or global slot, kind, seven
// value columns, then the value revision. The 9 stands in the second value column, the one for
// integers. Tests put this row first in their expected output to show that writes to global slots
// leave a property's cell alone.
const std::string kLocalScalar = "1|6|integer|NULL|9|NULL|NULL|NULL|NULL|NULL|1";
const std::string kLocalOption = "1|6|7";

// The value and the clear flag are set independently, so a case can send combinations that pull
// against each other, such as a value together with clear = true, or no value without the flag.
// The table below expects both of these to empty the slot.
SetGlobalScalar set(int m, GlobalSlot slot, std::optional<ScalarWrite> w, bool clear = false) {
    return SetGlobalScalar{Id(m), slot, std::move(w), clear};
}

// Only the tag, label, revision, icon and colour vary; the second ID is always Id(0), which shows
// up as the 0 in the second column of the expected capsule rows. An icon or colour left out is
// printed there as "-".
TagCapsuleWrite capsule_write(int tag, const std::string& label, uint64_t revision = 1,
                              std::optional<std::string> icon = {}, std::optional<std::string> color = {}) {
    return TagCapsuleWrite{Id(tag), Id(0), revision, label, std::move(icon), std::move(color)};
}

// The IDs go into the vector exactly as given, neither sorted nor stripped of repeats, because the
// order of insertion and the refusal of duplicates are both tested through this helper.
SetGlobalTags tags(int m, std::vector<int> ids, std::vector<TagCapsuleWrite> capsules = {}) {
    std::vector<Uuid> u;
    for (int n : ids) u.push_back(Id(n));
    return SetGlobalTags{Id(m), std::move(u), std::move(capsules)};
}

}  // namespace

TEST(GlobalSlots, EveryKindInBothScalarSlots) {
    for (GlobalSlot slot : {GlobalSlot::Rating, GlobalSlot::Calendar}) {
        const std::string name(global_slot_name(slot));
        // The string is the prefix expected on errors from this write path; the kinds that must be
        // refused carry it in k.error, while accepted kinds have an empty k.error.
        for (const auto& k : scalar_kinds("failed to set global scalar slot")) {
            SCOPED_TRACE(name + ": " + k.name);
            Bundle b;
            // The slot starts out filled, with integer 1 at revision 6, so every kind has to
            // replace a value of another kind or the same one. An accepted write must end at 6 + 1
            // = 7, and a refused one must leave 1 at revision 6.
            b.q(kFolder + global_integer(2, name, 1, 6));
            const std::string e = error_of([&] { b.commit(set(2, slot, k.write)); });
            if (!k.error.empty()) {
                // Only the beginning of the message is compared, since the text after the prefix
                // may vary; the full message is printed on failure.
                EXPECT_EQ(e.substr(0, k.error.size()), k.error) << e;
                // A refused write must not advance the bundle's revision either, so the commit
                // fails as a whole.
                EXPECT_EQ(b.revision(), "0:1000");
                EXPECT_EQ(b.q(kScalarRows),
                          kLocalScalar + "\n2|" + name + "|integer|NULL|1|NULL|NULL|NULL|NULL|NULL|6");
                continue;
            }
            EXPECT_EQ(e, "<no error>");
            // The former value at revision 6 is replaced at 7; member 1's cell stays.
            EXPECT_EQ(b.q(kScalarRows), kLocalScalar + "\n2|" + name + "|" + k.row + "|7");
            // The table now holds two rows, but the listing must return one: member 1's cell
            // belongs to property 6, not to a global slot.
            const auto listed = list_structured_global_scalars_on(b.conn());
            ASSERT_EQ(listed.size(), 1u);
            const auto& r = listed[0];
            const ScalarValueRecord want = expected_record(k.write, 7);
            EXPECT_EQ(r.member_id, Id(2));
            EXPECT_EQ(r.global_slot, slot);
            EXPECT_EQ(r.value_kind, want.value_kind);
            EXPECT_EQ(r.text_value, want.text_value);
            EXPECT_EQ(r.integer_value, want.integer_value);
            // Presence is compared first, so that a missing value on just one side is reported
            // here and not hidden by the guard below.
            EXPECT_EQ(r.real_value.has_value(), want.real_value.has_value());
            if (r.real_value && want.real_value) {
                // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal, and it
                // also works for a NaN, which never equals itself.
                EXPECT_EQ(std::memcmp(&*r.real_value, &*want.real_value, sizeof(double)), 0);
            }
            EXPECT_EQ(r.boolean_value, want.boolean_value);
            EXPECT_EQ(r.unix_ms_value, want.unix_ms_value);
            EXPECT_EQ(r.unix_ms_end_value, want.unix_ms_end_value);
            EXPECT_EQ(r.include_time, want.include_time);
            EXPECT_EQ(r.value_revision, 7u);
        }
    }
}

TEST(GlobalSlots, ScalarRevisionsAndClears) {
    const std::string rating4 = global_integer(1, "rating", 4, 1);
    const std::string row4 = "1|rating|integer|NULL|4|NULL|NULL|NULL|NULL|NULL|1";
    const ScalarWrite five{ScalarWrite::Integer{5}};
    // Each case gives a name, the setup SQL, the write, the expected error and the expected scalar
    // rows. A replacement raises the stored revision by one, so 4 at revision 1 becomes 5 at
    // revision 2. Clearing deletes the row, and clearing where nothing is stored succeeds, even
    // for member 9, which does not exist: with no row to insert, the foreign key is never checked.
    std::vector<Case> cases = {
        {"a first rating", kFolder, set(1, GlobalSlot::Rating, ScalarWrite{ScalarWrite::Integer{4}}), "",
         kLocalScalar + "\n" + row4},
        {"a second rating", kFolder + rating4, set(1, GlobalSlot::Rating, five), "",
         kLocalScalar + "\n1|rating|integer|NULL|5|NULL|NULL|NULL|NULL|NULL|2"},
        {"a clear with a value given", kFolder + rating4, set(1, GlobalSlot::Rating, five, true), "", kLocalScalar},
        {"no value", kFolder + rating4, set(1, GlobalSlot::Rating, std::nullopt), "", kLocalScalar},
        {"clearing an empty slot", kFolder, set(1, GlobalSlot::Rating, std::nullopt, true), "", kLocalScalar},
        {"the other slot is left alone", kFolder + rating4,
         set(1, GlobalSlot::Calendar, ScalarWrite{ScalarWrite::Text{"x"}}), "",
         kLocalScalar + "\n1|calendar|text|'x'|NULL|NULL|NULL|NULL|NULL|NULL|1\n" + row4},
        {"another member's value is left alone", kFolder + rating4, set(2, GlobalSlot::Rating, std::nullopt, true), "",
         kLocalScalar + "\n" + row4},
        {"a member that does not exist", kFolder, set(9, GlobalSlot::Rating, five),
         "failed to set global scalar slot: FOREIGN KEY constraint failed", kLocalScalar},
        {"no value for a member that does not exist", kFolder, set(9, GlobalSlot::Rating, std::nullopt), "",
         kLocalScalar},
    };
    run(cases, kScalarRows, "");

    // After a clear the next value starts again at 1; the affected entry names member and slot.
    Bundle b;
    b.q(kFolder + rating4);
    b.commit(set(1, GlobalSlot::Rating, std::nullopt, true));
    const auto c = b.commit(set(1, GlobalSlot::Rating, five));
    // The clear removed the row and its revision with it, so 5 is stored at 1 here, not at 2 as in
    // the case "a second rating".
    EXPECT_EQ(b.q(kScalarRows), kLocalScalar + "\n1|rating|integer|NULL|5|NULL|NULL|NULL|NULL|NULL|1");
    // The whole JSON text is compared, so key order and spacing count as well as content.
    EXPECT_EQ(c.affected, R"([{"kind":"global-slot","memberIds":[")" + id_text(1) + R"("],"slot":"rating"}])");
    EXPECT_EQ(c.member_id, Id(1));
}

TEST(GlobalSlots, TagsAndCapsules) {
    // Member 1 carries tags 3 and 4, member 2 carries tag 4; both capsules are stored.
    const std::string carried = kFolder + global_tag(1, 3) + global_tag(1, 4) + global_tag(2, 4) + capsule(3, "three") +
                                capsule(4, "four", 5, 900);
    const std::string carried_rows = kLocalOption + "\n1|tags|3\n1|tags|4\n2|tags|4";
    // Here the expected option rows are followed by the expected capsule rows. A capsule survives
    // a commit only while some member carries its tag. Emptying member 1 therefore drops capsule 3
    // but keeps 4, which member 2 still carries; emptying member 2 prunes neither, as member 1 has
    // both tags. The last capsule column is the update time: 500 or 900 from the setup, 2000 for
    // capsules written by a case. For the range case, 1 << 63 is one more than the largest signed
    // 64-bit integer.
    std::vector<Case> cases = {
        {"an empty set removes the member's tags and the capsules nobody needs", carried, tags(1, {}), "",
         kLocalOption + "\n2|tags|4", "4|0|5|four|-|-|900"},
        {"the last carrier of a tag drops its capsule", carried, tags(2, {}), "", kLocalOption + "\n1|tags|3\n1|tags|4",
         "3|0|1|three|-|-|500\n4|0|5|four|-|-|900"},
        {"a capsule for a tag nobody carries is pruned at once", kFolder,
         tags(1, {5}, {capsule_write(5, "A"), capsule_write(6, "B")}), "", kLocalOption + "\n1|tags|5",
         "5|0|1|A|-|-|2000"},
        {"tags are inserted in the given order", kFolder, tags(1, {6, 5}), "", kLocalOption + "\n1|tags|6\n1|tags|5",
         ""},
        {"a tag without a capsule", carried, tags(2, {4, 8}), "",
         kLocalOption + "\n1|tags|3\n1|tags|4\n2|tags|4\n2|tags|8", "3|0|1|three|-|-|500\n4|0|5|four|-|-|900"},
        {"a lower definition revision is taken", carried,
         tags(2, {4}, {capsule_write(4, "FOUR", 3, "star", R"({"token":"red"})")}), "", carried_rows,
         "3|0|1|three|-|-|500\n4|0|3|FOUR|star|{\"token\":\"red\"}|2000"},
        {"a repeated tag", carried, tags(1, {5, 5}, {capsule_write(5, "A")}),
         "invalid profile store: global tag assignment contains duplicate IDs", carried_rows,
         "3|0|1|three|-|-|500\n4|0|5|four|-|-|900"},
        {"a colour that is a JSON string", carried, tags(1, {5}, {capsule_write(5, "A", 1, std::nullopt, R"("red")")}),
         "failed to upsert global tag capsule: CHECK constraint failed", carried_rows,
         "3|0|1|three|-|-|500\n4|0|5|four|-|-|900"},
        {"an empty label", carried, tags(1, {5}, {capsule_write(5, "")}),
         "failed to upsert global tag capsule: CHECK constraint failed", carried_rows,
         "3|0|1|three|-|-|500\n4|0|5|four|-|-|900"},
        {"a revision beyond SQLite's range", carried, tags(1, {5}, {capsule_write(5, "A", uint64_t{1} << 63)}),
         "failed to upsert global tag capsule: value exceeds SQLite range", carried_rows,
         "3|0|1|three|-|-|500\n4|0|5|four|-|-|900"},
        // The capsule of step 2 is rolled back with the failing assignment.
        {"a member that does not exist", carried, tags(9, {5}, {capsule_write(5, "A"), capsule_write(4, "changed")}),
         "failed to assign global tag: FOREIGN KEY constraint failed", carried_rows,
         "3|0|1|three|-|-|500\n4|0|5|four|-|-|900"},
    };
    // Both tables are compared in every case, so a refused write has to leave assignments and
    // capsules alike as they were.
    run(cases, kOptionRows, kCapsuleRows);
    // The update time never moves back: an upsert at 700 over 900 keeps 900 and takes the definition.
    Bundle b;
    b.q(carried);
    b.commit(tags(2, {4}, {capsule_write(4, "FOUR", 3)}), 700);
    EXPECT_EQ(b.q(kCapsuleRows), "3|0|1|three|-|-|500\n4|0|3|FOUR|-|-|900");
    const auto c = b.commit(tags(2, {}), 800);
    EXPECT_EQ(c.affected, R"([{"kind":"global-slot","memberIds":[")" + id_text(2) + R"("],"slot":"tags"}])");
    EXPECT_EQ(c.affected.find(' '), std::string::npos);
}

TEST(GlobalSlots, ListingsAndSlotNames) {
    Bundle b;
    EXPECT_TRUE(list_structured_global_scalars_on(b.conn()).empty());
    EXPECT_TRUE(list_structured_global_tag_assignments_on(b.conn()).empty());
    // Rows are inserted out of order, member 2 before member 1 and tag 5 before tag 4, so the
    // expectations below hold only if the listings sort their results.
    b.q(kFolder + global_integer(2, "rating", 1, 1) + global_integer(1, "rating", 2, 1) +
        scalar(1, "NULL", "'calendar'", "'unix-ms', NULL, NULL, NULL, NULL, 5, NULL, 1", 3) + global_tag(2, 3) +
        global_tag(1, 5) + global_tag(1, 4));
    const auto scalars = list_structured_global_scalars_on(b.conn());
    ASSERT_EQ(scalars.size(), 3u);
    EXPECT_EQ(scalars[0].member_id, Id(1));
    EXPECT_EQ(scalars[0].global_slot, GlobalSlot::Calendar) << "calendar sorts before rating";
    EXPECT_EQ(scalars[0].unix_ms_value, 5);
    EXPECT_EQ(scalars[0].include_time, true);
    EXPECT_EQ(scalars[0].value_revision, 3u);
    EXPECT_EQ(scalars[1].global_slot, GlobalSlot::Rating);
    EXPECT_EQ(scalars[2].member_id, Id(2));
    // Sorted by member, then by tag. Option 7 of member 1 lives in the same table but belongs to
    // property 6, so it must not appear.
    EXPECT_EQ(list_structured_global_tag_assignments_on(b.conn()),
              (std::vector<GlobalTagAssignmentRecord>{{Id(1), Id(4)}, {Id(1), Id(5)}, {Id(2), Id(3)}}));

    // A damaged row fails the listing as a whole.
    b.q("PRAGMA ignore_check_constraints = ON; UPDATE member_scalar_values SET value_revision = -2 WHERE global_slot = "
        "'rating';");
    // Turning off CHECK enforcement let the -2 be stored. Only the two rating rows are damaged,
    // yet the intact calendar row is not returned on its own.
    EXPECT_EQ(error_of([&] { list_structured_global_scalars_on(b.conn()); }),
              "failed to decode global scalar values: column value_revision holds a negative value");
    // Foreign keys are switched off too, because 'x' refers to no existing tag. Only member 2's
    // assignment is damaged; the two of member 1 stay readable.
    b.q("PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; UPDATE member_option_values SET tag_id = 'x' "
        "WHERE global_slot = 'tags' AND member_id = " +
        id(2) + ";");
    // rfind with position 0 is a starts-with test, which leaves the rest of the message open. If
    // nothing were thrown, error_of would return "<no error>" and the check would fail.
    EXPECT_EQ(error_of([&] {
                  list_structured_global_tag_assignments_on(b.conn());
              }).rfind("invalid profile store: malformed tag ID: ", 0),
              0u);

    using domain::parse_global_slot;
    EXPECT_EQ(parse_global_slot("tags"), GlobalSlot::Tags);
    EXPECT_EQ(parse_global_slot("calendar"), GlobalSlot::Calendar);
    // Names must match exactly, with no case folding and no trimming of spaces, and the message
    // repeats the input unchanged.
    for (const char* bad : {"Rating", " rating", "rating ", ""})
        EXPECT_EQ(error_of([&] { parse_global_slot(bad); }), std::string("unsupported global slot: ") + bad);
}
