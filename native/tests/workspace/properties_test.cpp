// Property definitions and options on a real bundle: the listing with the enabled global slots in
// front, creating properties and enabling slots, changing and reordering them, and the option
// operations, each checked against the rows the bundle holds.
#include "workspace/home_fixture.hpp"
#include <functional>

#include "folder_store/profile_globals.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/global_slots.hpp"

using namespace korvel::services::workspace;
namespace types = korvel::services::workspace::types;
using namespace wsfixture;
using properties::IconUpdate;
using types::OptionColor;
using types::OptionThemeColor;
using types::PropertyConfig;
using types::PropertyOption;
using types::PropertyType;

namespace {

// Wraps a theme token in the Theme form of OptionColor, so a test compares the whole colour, form
// included. The other form used here is Rgb.
OptionColor theme(OptionThemeColor c) { return OptionColor{OptionColor::Theme{c}}; }

// Sets only id, value and colour. The icon and sort_order keep their defaults, so in these tests
// an option's place comes from its position in the list and not from a number it carries.
PropertyOption option(std::string id, std::string value, std::optional<OptionColor> color = {}) {
    PropertyOption o;
    o.id = std::move(id);
    o.value = std::move(value);
    o.color = std::move(color);
    return o;
}

// Keeps the listing's order, so one comparison of vectors checks both which properties are listed
// and where. An enabled slot shows up under its name, such as "rating", not under the UUID of its
// marker row.
std::vector<std::string> ids_of(const std::vector<types::PropertyDef>& defs) {
    std::vector<std::string> out;
    for (const auto& d : defs) out.push_back(d.id);
    return out;
}

}  // namespace

// Creates select, Rating, select, so that the marker row sits between two ordinary rows. The test
// can then tell the stored order (0, 1, 2) from the listed order, which puts Rating in front.
TEST(PropertyListing, EnabledSlotsFirstThenStoredOrder) {
    Home h;
    const auto a = properties::create_property_with_conn(h.db(), "a", "A", PropertyType::Select, std::nullopt);
    // For a slot kind the id passed in is not used: the returned definition is called "rating" and
    // the row gets the slot's fixed UUID. The marker row still takes the next display order, here
    // 1.
    const auto rating =
        properties::create_property_with_id_with_conn(h.db(), "ignored", "x", "X", PropertyType::Rating, std::nullopt);
    const auto b = properties::create_property_with_conn(h.db(), "b", "B", PropertyType::Select, std::nullopt);
    EXPECT_EQ(rating.id, "rating");
    EXPECT_EQ(h.q("SELECT property_id || '|' || property_kind || '|' || display_order FROM properties ORDER BY "
                  "display_order;"),
              a.id + "|select|0\n6b6f7276-656c-4a01-8a01-000000000002|rating|1\n" + b.id + "|select|2");
    // Rating keeps its fixed definition (sortOrder 1) whatever its marker row's place; the selects
    // carry their own display orders.
    properties::reorder_properties_with_conn(h.db(), {b.id, a.id, "rating"});
    // The rows now hold b=0, a=1, rating=2, yet the result is rating, b, a with sort_order 1, 0,
    // 1. These numbers don't rise along the list, so sorting the result by sort_order again would
    // put b ahead of Rating.
    const auto listed = properties::get_properties_with_conn(h.db());
    EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"rating", b.id, a.id}));
    EXPECT_EQ(listed[0].sort_order, 1);
    EXPECT_EQ(listed[0].display_name, "Rating");
    EXPECT_EQ(listed[1].sort_order, 0);
    EXPECT_EQ(listed[2].sort_order, 1);
    // The slot definitions the caller passes are the ones listed (the interface's carry tag options).
    auto globals =
        global_slots::synthetic_global_properties_with_options({option("aaaaaaaa-0000-4000-8000-000000000001", "t")});
    // A slot is listed only once its marker row exists. The earlier listing had Rating but no
    // Tags; this call adds the row, and the definition in globals, with its one option, is then
    // what gets listed.
    properties::create_property_with_conn(h.db(), "t", "T", PropertyType::Tags, std::nullopt);
    const auto with = properties::get_properties_with_globals(h.db(), globals);
    EXPECT_EQ(ids_of(with), (std::vector<std::string>{"tags", "rating", b.id, a.id}));
    EXPECT_EQ(with[0].config->options.size(), 1u);
    // A reorder must name every stored property once, marker rows included.
    EXPECT_NE(error_of([&] { properties::reorder_properties_with_conn(h.db(), {a.id, b.id}); }), "<no error>");
}

// Enabling a slot can be repeated: the first call writes a marker row, later ones return the same
// definition and leave the bundle alone.
TEST(PropertyCreate, GlobalSlotIsEnabledOnce) {
    Home h;
    PropertyConfig config;
    config.options.push_back(option("aaaaaaaa-0000-4000-8000-000000000001", "ignored"));
    // The kind has to be looked at before the id is parsed. This malformed id is accepted because
    // Tags is a slot, while "xyz" for a Text property is refused in the next test.
    const auto tags =
        properties::create_property_with_id_with_conn(h.db(), "not even a uuid", "n", "N", PropertyType::Tags, config);
    // Equal to the definition built from no options at all, so the option in config was dropped.
    // The empty property_options table below confirms that it was not stored on the side either.
    EXPECT_EQ(tags, global_slots::synthetic_global_properties_with_options({})[0]);
    EXPECT_EQ(h.q("SELECT property_id || '|' || property_kind FROM properties;"),
              "6b6f7276-656c-4a01-8a01-000000000001|tags");
    EXPECT_EQ(h.q("SELECT count(*) FROM property_options;"), "0");
    // Read after the first enabling and before the second. If the second call wrote a row again,
    // even with the same content, its commit would raise this number.
    const uint64_t revision = h.commit_revision();
    EXPECT_EQ(properties::create_property_with_conn(h.db(), "m", "M", PropertyType::Tags, std::nullopt), tags);
    EXPECT_EQ(h.commit_revision(), revision);  // nothing written
    const auto calendar = properties::create_property_with_conn(h.db(), "c", "C", PropertyType::Calendar, std::nullopt);
    EXPECT_EQ(calendar.id, "calendar");
    // The Calendar slot comes without a configuration, so code that walks a listing must test
    // config before it reads options through it.
    EXPECT_FALSE(calendar.config);
}

TEST(PropertyCreate, OptionsDefinitionsAndIds) {
    Home h;
    // A status property without options gets the three defaults with fresh ids.
    const auto status =
        properties::create_property_with_conn(h.db(), "s", "Status", PropertyType::Status, std::nullopt);
    // Stops the test here if there is no configuration, since the next line dereferences it. The
    // reference taken there points into status, which lives to the end of the test.
    ASSERT_TRUE(status.config);
    const auto& defaults = status.config->options;
    ASSERT_EQ(defaults.size(), 3u);
    // Listed in the order the defaults must have: the index in this table is also the expected
    // sort_order, 0 for "Not Started" up to 2 for "Done".
    const std::pair<const char*, OptionThemeColor> expected[] = {{"Not Started", OptionThemeColor::Gray},
                                                                 {"In Progress", OptionThemeColor::Yellow},
                                                                 {"Done", OptionThemeColor::Green}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(defaults[i].value, expected[i].first);
        EXPECT_EQ(defaults[i].color, theme(expected[i].second));
        EXPECT_EQ(defaults[i].sort_order, i);
        EXPECT_FALSE(defaults[i].icon);
        // A UUID in its usual text form has 36 characters: 32 hex digits and 4 hyphens.
        EXPECT_EQ(defaults[i].id.size(), 36u);
    }
    EXPECT_NE(defaults[0].id, defaults[1].id);
    // The returned property has a configuration, but it holds only options, and those live in rows
    // of their own. The definition column therefore stays NULL.
    EXPECT_EQ(h.q("SELECT count(*) FROM properties WHERE definition_json IS NULL;"), "1");

    // A status property with options keeps exactly them.
    PropertyConfig one;
    // Options given by the caller take the place of the defaults and are not added to them: the
    // result has one option, not four.
    one.options.push_back(option("11111111-0000-4000-8000-000000000001", "Only"));
    const auto kept = properties::create_property_with_conn(h.db(), "k", "K", PropertyType::Status, one);
    ASSERT_EQ(kept.config->options.size(), 1u);
    // Creation fills in no colour. add_property_option_with_conn differs: it stores grey when it
    // gets neither colour nor icon.
    EXPECT_FALSE(kept.config->options[0].color);  // options of a new property keep what they carry

    // A select whose configuration holds only options: no definition JSON, one row per option in list
    // order; ids given in upper case are stored and returned in canonical lower case.
    PropertyConfig opts;
    // The ids and labels run against the list order: sorting by id would put ...0A first, sorting
    // by label would put "first" first. Only the position in the list gives "second" order 0.
    opts.options.push_back(option("22222222-0000-4000-8000-00000000000B", "second", theme(OptionThemeColor::Red)));
    opts.options.push_back(option("22222222-0000-4000-8000-00000000000A", "first"));
    const auto select = properties::create_property_with_id_with_conn(h.db(), "33333333-0000-4000-8000-0000000000CC",
                                                                      "sel", "Sel", PropertyType::Select, opts);
    EXPECT_EQ(select.id, "33333333-0000-4000-8000-0000000000cc");
    EXPECT_EQ(h.q("SELECT coalesce(definition_json, '-') FROM properties WHERE property_id = '" + select.id + "';"),
              "-");
    // In SQL a NULL operand makes the whole || expression NULL. Without coalesce, the option that
    // has no presentation would lose its id and label from the output too.
    EXPECT_EQ(h.q("SELECT option_id || '|' || label || '|' || display_order || '|' || coalesce(presentation_json, '-') "
                  "FROM property_options WHERE property_id = '" +
                  select.id + "' ORDER BY display_order;"),
              "22222222-0000-4000-8000-00000000000b|second|0|{\"color\":{\"kind\":\"theme\",\"token\":\"red\"}}\n"
              "22222222-0000-4000-8000-00000000000a|first|1|-");
    EXPECT_EQ(select.config->options[0].id, "22222222-0000-4000-8000-00000000000b");

    // A configuration beyond options is stored without them.
    PropertyConfig number;
    number.display_as = "percent";
    number.options.push_back(option("44444444-0000-4000-8000-000000000001", "stray"));
    const auto n = properties::create_property_with_conn(h.db(), "n", "N", PropertyType::Number, number);
    EXPECT_EQ(h.q("SELECT definition_json FROM properties WHERE property_id = '" + n.id + "';"),
              R"({"displayAs":"percent"})");

    // Refusals.
    PropertyConfig bad;
    // "nope" is no UUID. Only the start of the message is compared, up to the colon and the id it
    // names; the rest is the reason the id could not be parsed.
    bad.options.push_back(option("nope", "x"));
    EXPECT_TRUE(error_of([&] {
                    properties::create_property_with_conn(h.db(), "b", "B", PropertyType::Select, bad);
                }).starts_with("Invalid property option ID nope: "));
    EXPECT_TRUE(error_of([&] {
                    properties::create_property_with_id_with_conn(h.db(), "xyz", "b", "B", PropertyType::Text,
                                                                  std::nullopt);
                }).starts_with("Invalid property ID xyz: "));
    // A formula property needs a configuration with a formula.
    EXPECT_NE(
        error_of([&] { properties::create_property_with_conn(h.db(), "f", "F", PropertyType::Formula, std::nullopt); }),
        "<no error>");
    // The four are status, kept, select and n. None of the three refused creations left a row
    // behind.
    EXPECT_EQ(h.q("SELECT count(*) FROM properties;"), "4");
}

TEST(PropertyUpdate, NameIconAndDefinition) {
    Home h;
    PropertyConfig number;
    number.display_as = "percent";
    const auto n = properties::create_property_with_conn(h.db(), "n", "N", PropertyType::Number, number);
    // Reads the row afresh at each call. The comparison with property_id is by text, so it needs
    // n.id in the canonical spelling in which it was returned.
    auto stored = [&] {
        return h.q(
            "SELECT display_name || '|' || coalesce(icon, '-') || '|' || coalesce(definition_json, '-') FROM "
            "properties "
            "WHERE property_id = '" +
            n.id + "';");
    };
    // Name and configuration are optional, and nullopt leaves them as stored. The icon needs three
    // answers (keep, set, clear), which is why it has a type of its own: an empty optional could
    // not tell "leave it" from "remove it".
    properties::update_property_with_conn(h.db(), n.id, std::string("Renamed"), IconUpdate::set("star"), std::nullopt);
    EXPECT_EQ(stored(), R"(Renamed|star|{"displayAs":"percent"})");
    // A configuration holding only options stores no definition (the preset is gone); the option
    // rows are left as they are.
    PropertyConfig only_options;
    only_options.options.push_back(option("55555555-0000-4000-8000-000000000001", "x"));
    properties::update_property_with_conn(h.db(), n.id, std::nullopt, IconUpdate::keep(), only_options);
    EXPECT_EQ(stored(), R"(Renamed|star|-)");
    EXPECT_EQ(h.q("SELECT count(*) FROM property_options;"), "0");
    PropertyConfig other;
    other.display_as = "bar";
    properties::update_property_with_conn(h.db(), n.id, std::nullopt, IconUpdate::clear(), other);
    EXPECT_EQ(stored(), R"(Renamed|-|{"displayAs":"bar"})");
    // Any spelling of the id finds the property.
    std::string upper = n.id;
    // Only the letters among the hex digits change; digits and hyphens stay. The call below adds
    // braces as well, so the id must be parsed and rewritten canonically before it can match the
    // stored text.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    other.display_as = "ring";
    properties::update_property_with_conn(h.db(), "{" + upper + "}", std::nullopt, IconUpdate::keep(), other);
    EXPECT_EQ(stored(), R"(Renamed|-|{"displayAs":"ring"})");
    // The slot names address their marker rows; the listed slot keeps its fixed names.
    properties::create_property_with_conn(h.db(), "r", "R", PropertyType::Rating, std::nullopt);
    properties::update_property_with_conn(h.db(), "rating", std::string("Stars"), IconUpdate::keep(), std::nullopt);
    EXPECT_EQ(h.q("SELECT display_name FROM properties WHERE property_kind = 'rating';"), "Stars");
    EXPECT_EQ(properties::get_properties_with_conn(h.db())[0].display_name, "Rating");
    // Refusals.
    EXPECT_EQ(error_of([&] {
                  // A well-formed id passes parsing and fails at the lookup, hence the other
                  // message. "Rating" below fails already at parsing: slot names match in lower
                  // case only, and anything else must be a UUID.
                  properties::update_property_with_conn(h.db(), "66666666-0000-4000-8000-000000000001", std::nullopt,
                                                        IconUpdate::keep(), other);
              }),
              "Property was not found: 66666666-0000-4000-8000-000000000001");
    EXPECT_TRUE(error_of([&] {
                    properties::update_property_with_conn(h.db(), "Rating", std::nullopt, IconUpdate::keep(),
                                                          std::nullopt);
                }).starts_with("Invalid property ID Rating: "));
}

TEST(PropertyUpdate, FormulaDefinitionsOnlyThroughTheirOwnUpdate) {
    Home h;
    // A formula property as a bundle may hold it (created through the formula path).
    const std::string id = "77777777-0000-4000-8000-000000000001";
    // The row is written by SQL because the create call refuses a Formula property without a
    // formula, and this test needs one whose definition is NULL.
    h.q("INSERT INTO properties (property_id, name, display_name, property_kind, definition_json, icon, display_order, "
        "definition_revision, created_at_unix_ms, updated_at_unix_ms) VALUES ('" +
        id + "', 'f', 'F', 'formula', NULL, NULL, 0, 1, 1, 1);");
    PropertyConfig config;
    config.display_as = "x";
    EXPECT_EQ(
        error_of([&] { properties::update_property_with_conn(h.db(), id, std::nullopt, IconUpdate::keep(), config); }),
        "Formula definitions require the atomic Formula update command");
    // The refusal above depends on a configuration being passed, not on the kind alone. With
    // nullopt in its place, a formula property can be renamed like any other.
    properties::update_property_with_conn(h.db(), id, std::string("Renamed"), IconUpdate::keep(), std::nullopt);
    EXPECT_EQ(h.q("SELECT display_name FROM properties WHERE property_id = '" + id + "';"), "Renamed");
}

TEST(PropertyOptions, AddUpdateDeleteReorder) {
    Home h;
    const auto s = properties::create_property_with_conn(h.db(), "s", "S", PropertyType::Select, std::nullopt);
    // Gives the label and the raw presentation JSON, so the checks below depend on the order of
    // its keys: color before icon. Inside the lambda the parameter hides the option() helper.
    auto presentation = [&](const std::string& option) {
        return h.q("SELECT label || '|' || coalesce(presentation_json, '-') FROM property_options WHERE option_id = '" +
                   option + "';");
    };
    // Without colour or icon an option is stored grey.
    const auto a =
        properties::add_property_option_with_conn(h.db(), s.id, "a", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(presentation(a.id), R"(a|{"color":{"kind":"theme","token":"gray"}})");
    EXPECT_EQ(a.color, theme(OptionThemeColor::Gray));
    EXPECT_EQ(a.sort_order, 0);
    // An id given in upper case comes back canonical; the option goes to the end.
    types::OptionColor rgb{types::OptionColor::Rgb{1, 2, 3}};
    // The arguments after the label are colour, id, icon. Id and icon are both optional strings,
    // so swapping them would still compile; the id would then be stored as the icon and the icon
    // refused as an id.
    const auto b = properties::add_property_option_with_conn(
        h.db(), s.id, "b", rgb, std::string("88888888-0000-4000-8000-0000000000AB"), std::string("star"));
    EXPECT_EQ(b.id, "88888888-0000-4000-8000-0000000000ab");
    EXPECT_EQ(b.sort_order, 1);
    EXPECT_EQ(presentation(b.id), R"(b|{"color":{"kind":"rgb","r":1,"g":2,"b":3},"icon":"star"})");
    // An update replaces the whole presentation: no icon removes it, no colour makes it grey.
    properties::update_property_option_with_conn(h.db(), b.id, "bee", std::nullopt, std::nullopt);
    EXPECT_EQ(presentation(b.id), R"(bee|{"color":{"kind":"theme","token":"gray"}})");
    // The reverse of the order in which the options were added, so the listing can only pass if it
    // follows the stored order.
    properties::reorder_property_options_with_conn(h.db(), s.id, {b.id, a.id});
    const auto listed = properties::get_properties_with_conn(h.db());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].config->options[0].id, b.id);
    EXPECT_EQ(listed[0].config->options[0].value, "bee");
    EXPECT_EQ(listed[0].config->options[1].id, a.id);
    // An assignment of a deleted option goes with it.
    const auto m = h.member("f.txt");
    folder_domain::commit_on_connection(
        h.db(), st::SetCell{m, st::Uuid::parse("id", s.id), std::nullopt, {st::Uuid::parse("id", a.id)}, false});
    // Shows that the assignment exists before the option is deleted. Without this, the zero below
    // would also hold if nothing had ever been assigned.
    EXPECT_EQ(h.q("SELECT count(*) FROM member_option_values;"), "1");
    properties::delete_property_option_with_conn(h.db(), a.id);
    EXPECT_EQ(h.q("SELECT count(*) FROM member_option_values;"), "0");
    EXPECT_EQ(h.q("SELECT option_id FROM property_options;"), b.id);

    // An unreadable colour is read as neither colour nor icon.
    h.q(R"(UPDATE property_options SET presentation_json = '{"color":5,"icon":"x"}';)");
    // The icon "x" is readable by itself but is dropped along with the colour 5: a presentation is
    // read whole or not at all. The option stays in the listing. The UPDATE needs no WHERE because
    // b is the only option left.
    const auto odd = properties::get_properties_with_conn(h.db())[0].config->options[0];
    EXPECT_FALSE(odd.color);
    EXPECT_FALSE(odd.icon);

    // Refusals, each with the id it names.
    const std::pair<std::function<void()>, std::string> refused[] = {
        {[&] {
             // Option operations take the property's UUID only. The slot name "tags" is refused
             // here, although update_property_with_conn accepts "rating".
             properties::add_property_option_with_conn(h.db(), "tags", "x", std::nullopt, std::nullopt, std::nullopt);
         },
         "Invalid property ID tags: "},
        {[&] {
             properties::add_property_option_with_conn(h.db(), s.id, "x", std::nullopt, std::string("q"), std::nullopt);
         },
         "Invalid option ID q: "},
        {[&] { properties::update_property_option_with_conn(h.db(), "q", "x", std::nullopt, std::nullopt); },
         "Invalid option ID q: "},
        {[&] { properties::delete_property_option_with_conn(h.db(), "q"); }, "Invalid option ID q: "},
        {[&] { properties::reorder_property_options_with_conn(h.db(), "tags", {b.id}); }, "Invalid property ID tags: "},
        {[&] {
             properties::reorder_property_options_with_conn(h.db(), s.id, {b.id, "q"});
         },
         "Invalid option ID q: "},
    };
    for (const auto& [call, prefix] : refused) {
        // The lambdas hold references to h, s and b and run only here, so those must outlive the
        // table.
        const std::string e = error_of(call);
        EXPECT_TRUE(e.starts_with(prefix)) << e;
    }
    // Store refusals keep the store's text: an option of no property, an order that misses an option.
    EXPECT_NE(error_of([&] {
                  // This id parses, so the refusal comes from the store, which knows no such
                  // property.
                  properties::add_property_option_with_conn(h.db(), "99999999-0000-4000-8000-000000000001", "x",
                                                            std::nullopt, std::nullopt, std::nullopt);
              }),
              "<no error>");
    // Needed for the next check: with b as the only option, the order {b} would be complete. With
    // c added it leaves one out and must be refused.
    properties::add_property_option_with_conn(h.db(), s.id, "c", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_NE(error_of([&] { properties::reorder_property_options_with_conn(h.db(), s.id, {b.id}); }), "<no error>");
}

// Property names, option texts and tag labels are one-line labels: at most 256 characters and no
// control or directional characters, refused wherever they are written; nothing is stored.
TEST(PropertyLabels, LongAndUnprintableLabelsAreRefused) {
    Home h;
    // 257 is one past the bound. The bytes E2 80 AE are U+202E, the right-to-left override; the
    // literal is split because a hex escape runs on through "cd", which are hex digits too.
    // nul_line gives its length, 5, since without it the string would end at the NUL and be just
    // "a".
    const std::string long_name(257, 'n'),
        rtl =
            "ab\xE2\x80\xAE"
            "cd",
        nul_line = std::string("a\0b\nc", 5);
    const auto sel = properties::create_property_with_conn(h.db(), "s", "S", PropertyType::Select, std::nullopt);
    const std::string props_before = h.q("SELECT count(*) FROM properties;");
    const std::vector<std::pair<std::function<void()>, std::string>> refused = {
        {[&] { properties::create_property_with_conn(h.db(), long_name, long_name, PropertyType::Text, std::nullopt); },
         "Property name is longer than 256 characters"},
        {[&] { properties::create_property_with_conn(h.db(), rtl, rtl, PropertyType::Text, std::nullopt); },
         "Property name contains a control character"},
        {[&] {
             PropertyConfig c;
             // The property's own name is fine and only its option is bad, so the unchanged
             // property count at the end shows that no property is left without its option.
             c.options.push_back(option("aaaaaaaa-0000-4000-8000-0000000000f1", nul_line));
             properties::create_property_with_conn(h.db(), "x", "X", PropertyType::Select, c);
         },
         "Option text contains a control character"},
        {[&] { properties::update_property_with_conn(h.db(), sel.id, long_name, IconUpdate{}, std::nullopt); },
         "Property name is longer than 256 characters"},
        {[&] {
             properties::add_property_option_with_conn(h.db(), sel.id, long_name, std::nullopt, std::nullopt,
                                                       std::nullopt);
         },
         "Option text is longer than 256 characters"},
        {[&] {
             // Adding "ok" succeeds and only the update after it throws. That is why exactly this
             // label is found in property_options at the end.
             const auto o = properties::add_property_option_with_conn(h.db(), sel.id, "ok", std::nullopt, std::nullopt,
                                                                      std::nullopt);
             properties::update_property_option_with_conn(h.db(), o.id, rtl, std::nullopt, std::nullopt);
         },
         "Option text contains a control character"},
        {[&] {
             korvel::folder_store::profile_globals::GlobalTagWrite t;
             t.tag_id = "aaaaaaaa-0000-4000-8000-0000000000f2";
             // 5 << 20 is 5,242,880 characters. This write goes straight to the profile state, not
             // through the workspace functions, and must meet the same bound.
             t.label = std::string(5 << 20, 't');
             h.state->upsert_global_tag(t, 2000);
         },
         "Tag label is longer than 256 characters"},
        {[&] { global_slots::ensure_profile_tag_id(*h.state, nul_line); }, "Tag label contains a control character"},
    };
    // Runs the writes in table order and compares the whole message, not just its start.
    for (const auto& [write, message] : refused) EXPECT_EQ(testutil::error_of(write), message);
    EXPECT_EQ(h.q("SELECT count(*) FROM properties;"), props_before);
    // group_concat joins all labels with commas, so any option stored by a refused write would
    // show up beside "ok", and a changed label would show as well.
    EXPECT_EQ(h.q("SELECT group_concat(label) FROM property_options;"), "ok");
    EXPECT_EQ(h.state->list_global_tags(true).size(), 0u);
    // At the bound, and text of other scripts, are kept as written.
    const std::string name256(256, 'n');
    // 256 characters are still accepted: the bound is inclusive, and the 257 above is the first
    // length refused.
    EXPECT_EQ(
        properties::create_property_with_conn(h.db(), name256, name256, PropertyType::Text, std::nullopt).display_name,
        name256);
    // Hebrew letters, which are written right to left. Only the invisible characters that steer
    // direction are refused, not the letters of such a script.
    EXPECT_NO_THROW(global_slots::ensure_profile_tag_id(*h.state, "\u05E9\u05DC\u05D5\u05DD"));
}
