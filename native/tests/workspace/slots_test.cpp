// The global slots Tags, Rating and Calendar on a real bundle in a temporary home tree: their
// definitions, the stored ids of the slot names, member values written and read back, the tag
// capsules that travel with the bundle, and finding or creating a profile tag by its label.
#include <cmath>
#include <limits>

#include "workspace/home_fixture.hpp"

using namespace korvel::services::workspace;
namespace types = korvel::services::workspace::types;
using namespace wsfixture;
using global_slots::GlobalSlot;
using types::PropertyType;
using types::PropertyValue;

namespace {

// The three ids sort A, B, C as text, so a test can write them in another order and check the
// order in which they come back.
constexpr const char* kTagA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kTagB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kTagC = "cccccccc-0000-4000-8000-000000000003";

// Stores a tag in the profile as one that the profile itself created; the capsule test relies on
// that origin. The colour is passed on as raw JSON text, so a test can also store a colour that
// the typed reader does not recognise.
void add_tag(FolderStoreState& s, const std::string& id, const std::string& label,
             std::optional<std::string> color = {}) {
    korvel::folder_store::profile_globals::GlobalTagWrite w;
    w.tag_id = id;
    w.label = label;
    w.color_json = std::move(color);
    w.origin_profile_id = s.profile_state().profile_id;
    s.upsert_global_tag(w, 2000);
}

// Sets the number and leaves the other fields at their defaults, so it serves both as input and as
// the expected result of a read.
PropertyValue number(double n) {
    PropertyValue v;
    v.value_number = n;
    return v;
}

}  // namespace

TEST(GlobalSlotDefinitions, FixedListWithProfileTagsAsOptions) {
    const auto bare = global_slots::synthetic_global_properties_with_options({});
    // This has to be an ASSERT: the loop and the checks after it index entries 0 to 2.
    ASSERT_EQ(bare.size(), 3u);
    const std::tuple<const char*, const char*, PropertyType> expected[] = {
        {"tags", "Tags", PropertyType::Tags},
        {"rating", "Rating", PropertyType::Rating},
        {"calendar", "Calendar", PropertyType::Calendar}};
    // The slot key serves as both id and name, and only display_name is capitalised. The sort
    // order is the position in the list: 0, 1, 2.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bare[i].id, std::get<0>(expected[i]));
        EXPECT_EQ(bare[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(bare[i].display_name, std::get<1>(expected[i]));
        EXPECT_EQ(bare[i].type, std::get<2>(expected[i]));
        EXPECT_EQ(bare[i].sort_order, static_cast<int32_t>(i));
        EXPECT_FALSE(bare[i].icon);
    }
    // Tags always carries a configuration, even with no options; the other two never do.
    ASSERT_TRUE(bare[0].config);
    EXPECT_TRUE(bare[0].config->options.empty());
    EXPECT_FALSE(bare[1].config);
    EXPECT_FALSE(bare[2].config);

    Home h;
    // Beta is added before alpha, yet alpha is expected first: sort_order counts places in the
    // finished option list, not insertions.
    add_tag(*h.state, kTagB, "beta", R"({"kind":"theme","token":"green"})");
    add_tag(*h.state, kTagA, "alpha", R"({"kind":"paint"})");
    add_tag(*h.state, kTagC, "gamma");
    h.state->retire_global_tag(kTagC, 3000);
    const auto defs = global_slots::synthetic_global_properties(*h.state);
    const auto& opts = defs[0].config->options;
    ASSERT_EQ(opts.size(), 2u);  // retired tags are not offered
    EXPECT_EQ(opts[0].id, kTagA);
    EXPECT_EQ(opts[0].value, "alpha");
    EXPECT_FALSE(opts[0].color);  // a colour the reader does not know
    EXPECT_EQ(opts[0].sort_order, 0);
    EXPECT_EQ(opts[1].value, "beta");
    EXPECT_EQ(opts[1].color, (types::OptionColor{types::OptionColor::Theme{types::OptionThemeColor::Green}}));
    EXPECT_EQ(opts[1].sort_order, 1);
}

TEST(GlobalSlotIds, SlotNamesAndUuidForms) {
    // Slot names map to fixed ids. Other input must be a UUID; capitals and braces are accepted
    // but dropped from the result, so different spellings of one id give the same stored id.
    const std::pair<std::string, std::string> ok[] = {
        {"tags", "6b6f7276-656c-4a01-8a01-000000000001"},
        {"rating", "6b6f7276-656c-4a01-8a01-000000000002"},
        {"calendar", "6b6f7276-656c-4a01-8a01-000000000003"},
        {"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0", "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0"},
        {"{0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0}", "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0"},
    };
    for (const auto& [in, out] : ok) EXPECT_EQ(global_slots::resolve_stored_property_id(in).str(), out) << in;
    // Slot names match by exact case, so "Tags" and "RATING" are not taken as slots and are
    // refused as malformed ids are. Only the start of the message is compared, up to the colon
    // after the quoted input.
    for (const char* bad : {"Tags", "RATING", "", "not-a-uuid"}) {
        const std::string e = error_of([&] { global_slots::resolve_stored_property_id(bad); });
        EXPECT_TRUE(e.starts_with(fmt::format("Invalid property ID {}: ", bad))) << e;
    }
}

TEST(GlobalSlotValues, RatingAndCalendarRoundTrips) {
    Home h;
    const auto m = h.member("a.txt");
    const auto other = h.member("b.txt");
    // Written before the cases run, so that a write or clear on m that reached beyond its own
    // member would change this rating and fail the last check.
    global_slots::write_global_slot_value(*h.state, h.db(), other, GlobalSlot::Rating, number(1), false);
    // Carries a number and a date at once. The number wins and the date is dropped: the row holds
    // integer 7 and no start.
    PropertyValue both = number(7);
    both.value_date = 100;
    PropertyValue range;
    range.value_date = 100;
    range.value_date_end = 100;  // an equal end is kept
    range.value_date_include_time = true;
    PropertyValue day;
    day.value_date = 86400000;
    // A date given without the include-time flag is stored with 0 and read back as false, so the
    // value read differs from the value written.
    PropertyValue day_back = day;
    day_back.value_date_include_time = false;
    PropertyValue text;
    text.value_text = "";
    text.value_boolean = true;
    PropertyValue text_back;
    text_back.value_text = "";
    PropertyValue flag;
    flag.value_boolean = false;
    // One write, the row it must leave, and the value a read must give. The last can differ from
    // the input, since a write keeps one kind of value and may normalise it.
    struct Case {
        const char* what;
        GlobalSlot slot;
        PropertyValue in;
        std::string stored;  // kind|integer|real|text|boolean|start|end|include_time; "" for no row
        std::optional<PropertyValue> back;
    };
    // Whole numbers go to the integer column and others to the real column: 4.0 is stored as
    // integer 4, 3.5 as real 3.5. 2^63 is one more than a 64-bit integer can hold, so it is stored
    // as 9223372036854775807; turned back into a double, that rounds to 2^63 again, and the read
    // equals the input.
    const Case cases[] = {
        {"whole number", GlobalSlot::Rating, number(4.0), "integer|4||||||", number(4)},
        {"fraction", GlobalSlot::Rating, number(3.5), "real||3.5|||||", number(3.5)},
        {"minus zero", GlobalSlot::Rating, number(-0.0), "integer|0||||||", number(0)},
        {"2^63", GlobalSlot::Rating, number(9223372036854775808.0), "integer|9223372036854775807||||||",
         number(9223372036854775807.0)},
        {"empty value clears", GlobalSlot::Rating, PropertyValue{}, "", std::nullopt},
        {"number before date", GlobalSlot::Calendar, both, "integer|7||||||", number(7)},
        {"range", GlobalSlot::Calendar, range, "unix-ms-range|||||100|100|1", range},
        {"day", GlobalSlot::Calendar, day, "unix-ms|||||86400000||0", day_back},
        {"text before boolean", GlobalSlot::Calendar, text, "text|||||||", text_back},
        {"boolean", GlobalSlot::Rating, flag, "boolean||||0|||", flag},
    };
    // The cases share one member and do not clean up, so their order matters. Each write must
    // replace the slot's earlier row: 3.5 after 4.0 has to leave the integer column null. The
    // empty value has a rating to remove because the 2^63 case ran just before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        global_slots::write_global_slot_value(*h.state, h.db(), m, c.slot, c.in, false);
        const std::string slot = c.slot == GlobalSlot::Rating ? "rating" : "calendar";
        // Checks the columns directly as well as through the reader; a writer and a reader that
        // agreed on the wrong column would pass a round trip alone.
        EXPECT_EQ(h.q("SELECT value_kind, integer_value, real_value, text_value, boolean_value, unix_ms_value, "
                      "unix_ms_end_value, include_time FROM member_scalar_values WHERE member_id = '" +
                      m.str() + "' AND global_slot = '" + slot + "';"),
                  c.stored);
        EXPECT_EQ(global_slots::read_global_slot_value(h.db(), m, c.slot), c.back);
    }
    // The clear flag empties the slot whatever the value says; the other member keeps its rating.
    global_slots::write_global_slot_value(*h.state, h.db(), m, GlobalSlot::Rating, number(5), true);
    EXPECT_EQ(global_slots::read_global_slot_value(h.db(), m, GlobalSlot::Rating), std::nullopt);
    EXPECT_EQ(global_slots::read_global_slot_value(h.db(), other, GlobalSlot::Rating), number(1));
    // The slot is never enabled in this folder: values do not depend on the marker row.
    EXPECT_EQ(h.q("SELECT count(*) FROM properties;"), "0");
}

TEST(GlobalSlotValues, RefusedScalarsLeaveTheStoredValue) {
    Home h;
    const auto m = h.member("a.txt");
    global_slots::write_global_slot_value(*h.state, h.db(), m, GlobalSlot::Calendar, number(9), false);
    // Taken after the valid write, so any later increase would mean that a refused value was
    // committed.
    const uint64_t revision = h.commit_revision();
    // The end, 100, lies before the start, 200. An end equal to the start is valid, as the range
    // case of the round trips shows.
    PropertyValue backwards;
    backwards.value_date = 200;
    backwards.value_date_end = 100;
    const std::pair<PropertyValue, std::string> refused[] = {
        {number(std::nan("")), "scalar number must be finite"},
        {number(std::numeric_limits<double>::infinity()), "scalar number must be finite"},
        {backwards, "scalar date range ends before it starts"},
    };
    for (const auto& [value, text] : refused)
        EXPECT_EQ(error_of([&] {
                      global_slots::write_global_slot_value(*h.state, h.db(), m, GlobalSlot::Calendar, value, false);
                  }),
                  text);
    EXPECT_EQ(h.commit_revision(), revision);
    EXPECT_EQ(global_slots::read_global_slot_value(h.db(), m, GlobalSlot::Calendar), number(9));
}

TEST(GlobalSlotValues, TagsWithCapsules) {
    Home h;
    add_tag(*h.state, kTagA, "alpha", R"({"kind":"theme","token":"red"})");
    add_tag(*h.state, kTagB, "beta");
    add_tag(*h.state, kTagC, "old");
    // Retiring removes the tag from the options on offer, but members can still be given it, and
    // its label still goes into a capsule.
    h.state->retire_global_tag(kTagC, 3000);
    const auto m = h.member("a.txt");
    const auto n = h.member("b.txt");
    // Keeps the ids in the order given, so a comparison with its result checks the order of a read
    // too.
    auto tags = [](std::vector<std::string> ids) {
        PropertyValue v;
        v.selected_options = std::move(ids);
        return v;
    };
    // Duplicates (in any spelling) are stored once, a retired tag is accepted, reads are in id order.
    global_slots::write_global_slot_value(*h.state, h.db(), m, GlobalSlot::Tags,
                                          tags({kTagC, kTagA, "AAAAAAAA-0000-4000-8000-000000000001", kTagB}), false);
    // Four ids went in and three come out: the upper-case spelling is the same tag as kTagA.
    EXPECT_EQ(global_slots::read_global_slot_value(h.db(), m, GlobalSlot::Tags), tags({kTagA, kTagB, kTagC}));
    // Beta is now on both members. It must have a single capsule, and that capsule must outlive
    // the clearing of m below.
    global_slots::write_global_slot_value(*h.state, h.db(), n, GlobalSlot::Tags, tags({kTagB}), false);
    // The coalesce is needed because joining a null with || makes the whole line null in SQLite,
    // which would hide beta and old, the tags without a colour.
    EXPECT_EQ(h.q("SELECT tag_id || '|' || label || '|' || coalesce(color_json, '-') FROM global_tag_capsules ORDER BY "
                  "tag_id;"),
              std::string(kTagA) + R"(|alpha|{"kind":"theme","token":"red"})" + "\n" + kTagB + "|beta|-\n" + kTagC +
                  "|old|-");
    EXPECT_EQ(h.q("SELECT DISTINCT origin_profile_id FROM global_tag_capsules;"), h.state->profile_state().profile_id);

    // Refusals change nothing.
    const uint64_t revision = h.commit_revision();
    // One malformed id refuses the whole list, even though the valid kTagA comes before it.
    EXPECT_TRUE(
        error_of([&] {
            global_slots::write_global_slot_value(*h.state, h.db(), m, GlobalSlot::Tags, tags({kTagA, "zz"}), false);
        }).starts_with("Invalid global tag ID zz: "));
    // This id is well formed but names no tag of the profile, which gives a different message from
    // a malformed one.
    EXPECT_EQ(error_of([&] {
                  global_slots::write_global_slot_value(*h.state, h.db(), m, GlobalSlot::Tags,
                                                        tags({"dddddddd-0000-4000-8000-000000000004"}), false);
              }),
              "Unknown global tag ID dddddddd-0000-4000-8000-000000000004");
    EXPECT_EQ(h.commit_revision(), revision);

    // An empty list stores no tags, like a clear; capsules nobody carries any more are dropped.
    global_slots::write_global_slot_value(*h.state, h.db(), m, GlobalSlot::Tags, tags({}), false);
    EXPECT_EQ(global_slots::read_global_slot_value(h.db(), m, GlobalSlot::Tags), std::nullopt);
    // Alpha and old were only on m, so their capsules go; beta stays because n still carries it.
    EXPECT_EQ(h.q("SELECT tag_id FROM global_tag_capsules;"), kTagB);
    // The clear flag wins over the list: alpha is not stored, and beta loses its last member,
    // which leaves no capsules.
    global_slots::write_global_slot_value(*h.state, h.db(), n, GlobalSlot::Tags, tags({kTagA}), true);
    EXPECT_EQ(global_slots::read_global_slot_value(h.db(), n, GlobalSlot::Tags), std::nullopt);
    EXPECT_EQ(h.q("SELECT count(*) FROM global_tag_capsules;"), "0");
}

TEST(ProfileTags, FoundByLabelIgnoringAsciiCaseOnly) {
    Home h;
    add_tag(*h.state, kTagA, "Project X");
    add_tag(*h.state, kTagB, "Ärger");
    EXPECT_EQ(global_slots::ensure_profile_tag_id(*h.state, "pROJECT x"), kTagA);
    EXPECT_EQ(global_slots::ensure_profile_tag_id(*h.state, "Ärger"), kTagB);
    // Only ASCII letters are folded: "ärger" is a new tag, created grey, with the label as given.
    const std::string made = global_slots::ensure_profile_tag_id(*h.state, "ärger");
    EXPECT_NE(made, kTagB);
    const auto all = h.state->list_global_tags(false);
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.tag_id == made; });
    // Stops the test here if the new tag is not listed, since the next lines dereference the
    // iterator.
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->label, "ärger");
    EXPECT_EQ(it->color_json, std::optional<std::string>(R"({"kind":"theme","token":"gray"})"));
    EXPECT_FALSE(it->icon);
    EXPECT_EQ(it->origin_profile_id, h.state->profile_state().profile_id);
    // Asking again finds it.
    EXPECT_EQ(global_slots::ensure_profile_tag_id(*h.state, "ärger"), made);
    // A retired tag is not found by its label.
    h.state->retire_global_tag(kTagA, 4000);
    // The retired tag is not revived: the call still answers with an id, but a different one, so a
    // retired and a current tag can share a label.
    EXPECT_NE(global_slots::ensure_profile_tag_id(*h.state, "Project X"), kTagA);
}

TEST(Commit, NeedsADatabaseInsideABundle) {
    // An in-memory database has no file, so there is no path from which a bundle root could be
    // found. It has no tables either, so the exact message below also shows that the missing root
    // is reported before a missing table could be.
    SQLite::Database memory(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    EXPECT_EQ(error_of([&] { folder_domain::commit_on_connection(memory, st::EnableGlobalSlot{GlobalSlot::Tags}); }),
              "Structured Folder database has no bundle root");
}
