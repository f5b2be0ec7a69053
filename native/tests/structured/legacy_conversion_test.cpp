// Preparing a bundle for a profile: the conversion of legacy tags, rating and calendar properties on
// fixtures holding every legacy shape (made with sqlite3), failures mid-way that leave both stores as
// they were, the capsule import into the profile (with its limits), and capsules shared by two bundles.
#include "structured/value_helpers.hpp"
#include "folder_store/bundle_queries.hpp"
#include "folder_store/profile_globals.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/global_slots.hpp"
#include "folder_store/structured/legacy_conversion.hpp"

using namespace bundles_test;
using namespace bundles_test::values;
using korvel::folder_store::FolderStore;
using korvel::folder_store::ProfileSeed;
using korvel::folder_store::ProfileStore;
namespace profile_globals = korvel::folder_store::profile_globals;

namespace {

constexpr uint64_t kNow = 3000;
const std::string kProfileId = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// A profile store of its own (profile id kProfileId), as the folder store holds it.
struct Profile {
    testutil::TempDir dir;
    fs::path db = dir / "profile.db";
    std::optional<FolderStore> store;
    Profile() {
        store.emplace(FolderStore{dir.path(), {}, ProfileStore::create(db, ProfileSeed{kProfileId, 100, 2}), db});
    }
    std::string q(const std::string& sql) { return testutil::sqlite3(db, sql); }
    std::string tags() {
        return q(
            "SELECT substr(tag_id, 1, 1), label, coalesce(icon, '-'), coalesce(color_json, '-'), definition_revision, "
            "substr(origin_profile_id, 1, 1), lifecycle, created_at_unix_ms, updated_at_unix_ms FROM global_tags "
            "ORDER BY tag_id;");
    }
    std::vector<profile_globals::TagCapsuleConflictRecord> prepare(const Bundle& b, uint64_t now = kNow) {
        return store->prepare_structured_workspace(b.root, now);
    }
    std::string fails(const Bundle& b, uint64_t now = kNow) {
        return error_of([&] { prepare(b, now); });
    }
};

std::string marker(GlobalSlot slot, int order) {
    const auto row = global_slot_row(slot);
    return "INSERT INTO properties VALUES (" + q(std::string(row.property_id)) + ", " + q(std::string(row.name)) +
           ", " + q(std::string(row.display_name)) + ", " + q(std::string(row.kind.as_str())) + ", NULL, NULL, " +
           std::to_string(order) + ", 1, 500, 500);";
}

// Every legacy shape: an ordinary property before and after; a tags property "Labels" whose option A
// (3: icon and colour) two members carry, member 1 also carrying the global tag 3 already (with an
// older capsule), and whose option B (4: a numeric icon) nobody carries; a rating property named like
// the slot's marker, with an integer, a real and a text value; a calendar property with a date and a
// range; a second tags property "Topics" with option C (8: no presentation) and option Z (9: neither
// icon nor colour). (A presentation that is not JSON cannot pass a bundle's check at opening; the
// capsule's own test covers it.)
const std::string kLegacy =
    member(1) + member(2) + member(3) + property(1, "Notes", 0) + property(2, "Labels", 1, "tags") +
    option(3, 2, "A", R"('{"icon":"star","color":{"token":"red"}}')") + option(4, 2, "B", R"('{"icon":5}')") +
    option_value(1, 2, 3) + option_value(2, 2, 3) + global_tag(1, 3) + capsule(3, "old A", 9) +
    property(5, "rating", 2, "rating") + integer_cell(1, 5, 4, 3) +
    scalar(2, id(5), "NULL", "'real', NULL, NULL, 2.5, NULL, NULL, NULL, NULL", 7) +
    scalar(3, id(5), "NULL", "'text', 'five', NULL, NULL, NULL, NULL, NULL, NULL", 1) +
    property(6, "Due", 3, "calendar") + scalar(1, id(6), "NULL", "'unix-ms', NULL, NULL, NULL, NULL, 100, NULL, 1", 2) +
    scalar(2, id(6), "NULL", "'unix-ms-range', NULL, NULL, NULL, NULL, 100, 200, 0", 1) +
    property(7, "Topics", 4, "tags") + option(8, 7, "C") + option(9, 7, "Z", R"('{"shade":2}')") +
    option_value(1, 7, 8) + option_value(2, 7, 9) + property(0, "Size", 5, "number");

const char* kProperties =
    "SELECT name, display_name, property_kind, display_order, coalesce(icon, '-'), definition_revision, "
    "created_at_unix_ms "
    "FROM properties ORDER BY display_order;";
const char* kTagRows =
    "SELECT substr(member_id, 1, 1), coalesce(substr(property_id, 1, 1), global_slot), "
    "coalesce(substr(option_id, 1, 1), substr(tag_id, 1, 1)) FROM member_option_values ORDER BY 1, 2, 3;";

}  // namespace

TEST(LegacyConversion, EveryLegacyShape) {
    Bundle b;
    b.q(kLegacy);
    Profile p;
    EXPECT_TRUE(p.prepare(b).empty());
    EXPECT_EQ(b.revision(), "1:3000") << "one revision for the whole conversion";
    EXPECT_EQ(b.q(kProperties),
              "Notes|Notes|text|0|-|1|500\ntags|Tags|tags|1|-|1|3000\nrating|Rating|rating|2|-|1|3000\n"
              "calendar|Calendar|calendar|3|-|1|3000\nSize|Size|number|4|-|1|500");
    EXPECT_EQ(
        b.q("SELECT property_id FROM properties WHERE property_kind IN ('tags', 'rating', 'calendar') ORDER BY 1;"),
        std::string(kTagsPropertyId) + "\n" + std::string(kRatingPropertyId) + "\n" + std::string(kCalendarPropertyId));
    // Values keep their kind, columns and revision; nothing of the legacy properties is left.
    EXPECT_EQ(
        b.q(kScalarRows),
        "1|calendar|unix-ms|NULL|NULL|NULL|NULL|100|NULL|1|2\n1|rating|integer|NULL|4|NULL|NULL|NULL|NULL|NULL|3\n"
        "2|calendar|unix-ms-range|NULL|NULL|NULL|NULL|100|200|0|1\n2|rating|real|NULL|NULL|2.5|NULL|NULL|NULL|NULL|7\n"
        "3|rating|text|'five'|NULL|NULL|NULL|NULL|NULL|NULL|1");
    // Member 1 keeps its one assignment of tag 3; B, which nobody carried, leaves no capsule.
    EXPECT_EQ(b.q(kTagRows), "1|tags|3\n1|tags|8\n2|tags|3\n2|tags|9");
    EXPECT_EQ(b.q(kCapsuleRows), "3|a|1|A|star|{\"token\":\"red\"}|3000\n8|a|1|C|-|-|3000\n9|a|1|Z|-|-|3000");
    EXPECT_EQ(b.q("SELECT count(*) FROM property_options;"), "0");
    // The profile now knows the three tags under the options' identifiers.
    EXPECT_EQ(p.tags(),
              "3|A|star|{\"token\":\"red\"}|1|a|active|3000|3000\n8|C|-|-|1|a|active|3000|3000\n"
              "9|Z|-|-|1|a|active|3000|3000");

    // A second preparation converts nothing and only syncs again.
    const std::string bundle_after = b.q(".dump"), profile_after = p.tags();
    EXPECT_TRUE(p.prepare(b, 4000).empty());
    EXPECT_EQ(b.q(".dump"), bundle_after);
    EXPECT_EQ(p.tags(), profile_after);
}

TEST(LegacyConversion, TheCommitAndItsAffectedEntry) {
    Bundle b;
    b.q(kLegacy);
    const auto c = domain::convert_legacy_global_properties(b.conn(), U(kProfileId), kNow);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->commit_revision, 1u);
    EXPECT_FALSE(c->member_id);
    EXPECT_FALSE(c->operation_id);
    EXPECT_EQ(c->affected, R"([{"kind":"legacy-global-convert","propertyIds":[")" + id_text(2) + R"(",")" + id_text(5) +
                               R"(",")" + id_text(6) + R"(",")" + id_text(7) + R"("]}])");
    EXPECT_FALSE(domain::convert_legacy_global_properties(b.conn(), U(kProfileId), kNow));
}

TEST(LegacyConversion, BundlesWithoutLegacyProperties) {
    // Only markers, or nothing global at all: no transaction, no revision; the time is not checked.
    for (const std::string& setup : {std::string(), marker(GlobalSlot::Tags, 0) + marker(GlobalSlot::Rating, 1) +
                                                        marker(GlobalSlot::Calendar, 2)}) {
        Bundle b;
        b.q(member(1) + setup);
        Profile p;
        const std::string before = b.q(".dump");
        EXPECT_TRUE(p.prepare(b, uint64_t{1} << 63).empty());
        EXPECT_EQ(b.q(".dump"), before);
        EXPECT_EQ(b.revision(), "0:1000");
    }
    // The capsules of a bundle without legacy properties are imported all the same.
    Bundle b;
    b.q(member(1) + global_tag(1, 5) + capsule(5, "five", 4));
    Profile p;
    p.prepare(b);
    EXPECT_EQ(p.tags(), "5|five|-|-|1|0|active|3000|3000") << "revision 1, the capsule's origin";
    EXPECT_EQ(b.revision(), "0:1000");
}

TEST(LegacyConversion, MarkersOnlyWhereMissing) {
    // The folder has the tags marker already: only the calendar marker is added.
    Bundle b;
    b.q(member(1) + marker(GlobalSlot::Tags, 0) + property(2, "Old tags", 1, "tags") + option(3, 2, "A") +
        option_value(1, 2, 3) + property(6, "When", 2, "calendar"));
    Profile p;
    p.prepare(b);
    EXPECT_EQ(b.q(kProperties), "tags|Tags|tags|0|-|1|500\ncalendar|Calendar|calendar|1|-|1|3000");
    EXPECT_EQ(b.q(kTagRows), "1|tags|3");
    EXPECT_EQ(p.tags(), "3|A|-|-|1|a|active|3000|3000");
}

TEST(LegacyConversion, AFailureMidWayLeavesBothStoresAsTheyWere) {
    struct Fault {
        const char* name;
        std::string setup;
        std::string error;
    };
    const std::vector<Fault> faults = {
        // After the tags, rating and calendar conversions, a second rating property rates member 1 again.
        {"two ratings of one member", kLegacy + property(3, "Stars", 6, "rating") + integer_cell(1, 3, 1, 1),
         "failed to migrate legacy scalar value: UNIQUE constraint failed: member_scalar_values.member_id, "
         "member_scalar_values.global_slot"},
        // The second tags property's option C carries an empty icon, which no capsule may hold.
        {"an empty icon",
         kLegacy + "UPDATE property_options SET presentation_json = '{\"icon\":\"\"}' WHERE option_id = " + id(8) + ";",
         "failed to upsert global tag capsule: CHECK constraint failed"},
        {"a colour that is not an object",
         kLegacy + "UPDATE property_options SET presentation_json = '{\"color\":\"red\"}' WHERE option_id = " + id(8) +
             ";",
         "failed to upsert global tag capsule: CHECK constraint failed"},
        {"a time beyond SQLite's range", kLegacy, "invalid profile store: convert timestamp exceeds SQLite range"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        Bundle b;
        b.q(f.setup);
        Profile p;
        const std::string bundle_before = b.q(".dump"), profile_before = p.q(".dump");
        const uint64_t now = std::string(f.name).find("time") != std::string::npos ? uint64_t{1} << 63 : kNow;
        EXPECT_EQ(p.fails(b, now).substr(0, f.error.size()), f.error);
        EXPECT_EQ(b.q(".dump"), bundle_before);
        EXPECT_EQ(p.q(".dump"), profile_before);
        // The bundle still opens, and the next preparation starts from the beginning.
        EXPECT_NO_THROW(StructuredFolderStore::open(b.root));
    }
}

TEST(LegacyConversion, AFailedImportLeavesTheProfileAsItWas) {
    Bundle b;
    b.q(kLegacy);
    Profile p;
    // The import stops at its second tag (labels A, C, Z in that order).
    p.q("CREATE TRIGGER fail_c BEFORE INSERT ON global_tags WHEN NEW.label = 'C' BEGIN SELECT RAISE(ABORT, 'disk "
        "full'); END;");
    EXPECT_EQ(p.fails(b), "failed to upsert global tag: disk full");
    EXPECT_EQ(p.tags(), "") << "tag A was rolled back with the import";
    EXPECT_EQ(b.revision(), "1:3000") << "the bundle's conversion had been committed";
    // The next preparation converts nothing and imports all three.
    p.q("DROP TRIGGER fail_c;");
    p.prepare(b, 4000);
    EXPECT_EQ(b.revision(), "1:3000");
    EXPECT_EQ(p.q("SELECT label FROM global_tags ORDER BY label;"), "A\nC\nZ");
}

TEST(LegacyConversion, TheCapsuleOfAnOption) {
    struct Shape {
        std::optional<std::string> presentation;
        std::optional<std::string> icon, color;
    };
    const std::vector<Shape> shapes = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"{", std::nullopt, std::nullopt},
        {"[1]", std::nullopt, std::nullopt},
        {R"({"icon":5,"color":{"r":1}})", std::nullopt, R"({"r":1})"},
        {R"({"icon":"star"})", "star", std::nullopt},
        {R"({"color":"red"})", std::nullopt, R"("red")"},
        {R"({"color":null,"icon":null})", std::nullopt, "null"},
        // Too deep to be written out again: read like text that does not parse.
        {R"({"icon":"star","color":)" + std::string(100000, '[') + std::string(100000, ']') + "}", std::nullopt,
         std::nullopt},
        {R"({"color":{"r":1e400}})", std::nullopt, std::nullopt},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.presentation.value_or("(none)").substr(0, 40));
        const auto c = domain::legacy_tag_capsule(Id(3), "L", s.presentation, U(kProfileId));
        EXPECT_EQ(c.tag_id, Id(3));
        EXPECT_EQ(c.origin_profile_id, U(kProfileId));
        EXPECT_EQ(c.definition_revision, 1u);
        EXPECT_EQ(c.label, "L");
        EXPECT_EQ(c.icon, s.icon);
        EXPECT_EQ(c.color_json, s.color);
    }
}

TEST(CapsuleImport, LabelsAreCheckedBeforeAnythingIsWritten) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::string control =
        "invalid profile store: tag capsule " + id_text(5) + " has a label with control characters";
    const std::string utf8 = "invalid profile store: tag capsule " + id_text(5) + " has a label that is not UTF-8";
    const std::string longer =
        "invalid profile store: tag capsule " + id_text(5) + " has a label longer than 256 characters";
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"Café ☕ 東京 🏷", ""},       {repeat("é", 256), ""},   {repeat("é", 257), longer},
        {repeat("a", 300), longer},          {"a\nb", control},        {"tab\there", control},
        {std::string("nul\0x", 5), control}, {"\x1b[31mred", control}, {"del\x7f", control},
        {"next line \xc2\x85", control},     {"\xff", utf8},           {"cut \xc3", utf8},
        {"\xed\xa0\x80 surrogate", utf8},
    };
    // Icons and colours are bounded too (a bundle can hold texts of any size).
    const std::string icon = "invalid profile store: tag capsule " + id_text(5) + " has an icon longer than 1024 bytes";
    const std::string color =
        "invalid profile store: tag capsule " + id_text(5) + " has a color longer than 4096 bytes";
    const std::string big_color = R"({"kind":"theme","token":"red","x":")" + std::string(4096, 'x') + "\"}";
    struct Case {
        std::string label, error;
        std::optional<std::string> icon = std::nullopt, color = std::nullopt;
    };
    std::vector<Case> cases;
    for (const auto& [label, error] : labels) cases.push_back({label, error});
    cases.push_back({"icon", "", std::string(1024, 'i'), R"({"kind":"theme","token":"red"})"});
    cases.push_back({"icon", icon, std::string(1025, 'i')});
    cases.push_back({"icon", icon, std::string(5 << 20, 'i')});
    cases.push_back({"color", color, std::nullopt, big_color});
    for (const auto& [label, error, icon_text, color_text] : cases) {
        SCOPED_TRACE(label);
        Profile p;
        // A good capsule first: a refused batch writes nothing at all.
        const std::vector<TagCapsuleWrite> batch = {{Id(4), Id(0), 1, "good", std::nullopt, std::nullopt},
                                                    {Id(5), Id(0), 1, label, icon_text, color_text}};
        const std::string e = error_of(
            [&] { profile_globals::resolve_capsule_import_batch(p.store->profile.connection(), batch, kNow); });
        if (error.empty()) {
            EXPECT_EQ(e, "<no error>");
            EXPECT_EQ(p.q("SELECT count(*) FROM global_tags;"), "2");
        } else {
            EXPECT_EQ(e, error);
            EXPECT_EQ(p.tags(), "");
        }
    }
}

// The schema's JSON checks (served by our stand-ins) take what SQLite's own json_valid takes, up to
// its 1000 levels, and nothing the shared reader would misread: deeper values, NUL bytes, numbers
// out of range.
TEST(GlobalTags, TheJsonCheckBoundsWhatItLetsIn) {
    auto nested = [](int levels) {
        return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    using namespace std::string_literals;
    const std::pair<std::string, bool> colors[] = {
        {R"({"kind":"theme","token":"red"})", true},
        {nested(1000), true},
        {nested(1001), false},
        {nested(100000), false},
        {"{\"a\":1}\0[]"s, false},
        {R"({"a":1e400})", false},
    };
    for (const auto& [color, stored] : colors) {
        SCOPED_TRACE(color.substr(0, 30));
        Profile p;
        const std::string e = error_of([&] {
            profile_globals::upsert_global_tag(p.store->profile.connection(),
                                               {Id(4).str(), "tag", std::nullopt, color, 1, kProfileId}, kNow);
        });
        if (stored)
            EXPECT_EQ(e, "<no error>");
        else
            EXPECT_NE(e.find("CHECK constraint failed"), std::string::npos) << e;
    }
}

TEST(CapsuleImport, TheNumberOfCapsulesIsCapped) {
    auto capsules = [](int n) {
        return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
               ") INSERT INTO global_tag_capsules SELECT printf('%08x-0000-4000-8000-000000000000', i), " +
               q(kProfileId) + ", 1, 'tag ' || i, NULL, NULL, 500 FROM n;";
    };
    {
        Bundle b;
        b.q(capsules(10001));
        Profile p;
        EXPECT_EQ(p.fails(b), "invalid profile store: too many tag capsules to import: more than 10000");
        EXPECT_EQ(p.q("SELECT count(*) FROM global_tags;"), "0");
    }
    Bundle b;
    b.q(capsules(10000));
    Profile p;
    p.prepare(b);
    EXPECT_EQ(p.q("SELECT count(*) FROM global_tags;"), "10000");
}

TEST(CapsuleImport, ALabelWithAControlCharacterFromABundle) {
    Bundle b;
    b.q(member(1) + global_tag(1, 5) + global_tag(1, 6) + capsule(5, "fine") +
        "INSERT INTO global_tag_capsules VALUES (" + id(6) + ", " + id(0) +
        ", 1, 'two' || char(10) || 'lines', NULL, NULL, 500);");
    Profile p;
    EXPECT_EQ(p.fails(b), "invalid profile store: tag capsule " + id_text(6) + " has a label with control characters");
    EXPECT_EQ(p.tags(), "");
}

TEST(GlobalTags, CapsulesSharedBetweenTwoBundles) {
    using korvel::folder_store::commit_structured_domain_on;
    const Uuid origin = Id(0);
    Bundle x, y;
    x.q(member(1) + member(2));
    y.q(member(1));
    const TagCapsuleWrite alpha{Id(3), origin, 4, "Alpha", "star", R"({"token":"blue"})"};
    const TagCapsuleWrite beta{Id(4), origin, 2, "Beta", std::nullopt, std::nullopt};
    TagCapsuleWrite alpha_elsewhere = alpha;
    alpha_elsewhere.label = "Alpha renamed elsewhere";
    alpha_elsewhere.definition_revision = 6;
    x.commit(SetGlobalTags{Id(1), {Id(3)}, {alpha}});
    x.commit(SetGlobalTags{Id(2), {Id(3), Id(4)}, {alpha, beta}});
    y.commit(SetGlobalTags{Id(1), {Id(3)}, {alpha_elsewhere}});

    Profile p;
    // Tag 4 is known to the profile already, retired: it stays as the profile has it.
    p.q("INSERT INTO global_tags VALUES (" + id(4) + ", 'Beta (profile)', NULL, NULL, 9, " + q(kProfileId) +
        ", 'retired', 50, 60);");
    EXPECT_TRUE(p.prepare(x).empty());
    EXPECT_TRUE(p.prepare(y).empty());
    EXPECT_EQ(p.tags(),
              "3|Alpha|star|{\"token\":\"blue\"}|1|0|active|3000|3000\n4|Beta (profile)|-|-|9|a|retired|50|60")
        << "the first bundle's capsule made the tag; the second bundle's differing capsule changed nothing";
    // Each bundle keeps its own capsules: dropping tag 3 in x prunes only x's copy, once nobody in x carries it.
    x.commit(SetGlobalTags{Id(1), {}, {}});
    EXPECT_EQ(x.q("SELECT label FROM global_tag_capsules ORDER BY label;"), "Alpha\nBeta");
    x.commit(SetGlobalTags{Id(2), {}, {}});
    EXPECT_EQ(x.q("SELECT count(*) FROM global_tag_capsules;"), "0");
    EXPECT_EQ(y.q(kCapsuleRows), "3|0|6|Alpha renamed elsewhere|star|{\"token\":\"blue\"}|2000");
    EXPECT_EQ(p.q("SELECT count(*) FROM global_tags;"), "2") << "the profile's catalogue is not pruned by a bundle";
}
