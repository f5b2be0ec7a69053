// The property commands through the real dispatcher on real Workspace Folders: the schema's life as
// a table of steps, each with its answer and the property list after it (JSON text, keys in order);
// the refusals of create, update, delete and reorder with the schema left as it was; options; the
// Formula update with its closure; the global tags of one file named by label.
#include <gtest/gtest.h>

#include <regex>

#include "folder_store/state.hpp"
#include "formula/formula_text.hpp"
#include "services/workspace/types.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "workspace_commands/command_home.hpp"
#include "services/workspace_formula/records.hpp"

namespace {

namespace types = korvel::services::workspace::types;
namespace wf = korvel::services::workspace_formula;
using json = nlohmann::json;
using types::PropertyConfig;

// Fixed property ids (the canonical forms) and the same UUID as the interface may spell it.
const std::string kText = "00000000-0000-4000-8000-00000000000a";
const std::string kNum = "00000000-0000-4000-8000-00000000000b";
const std::string kStatus = "00000000-0000-4000-8000-00000000000c";
const std::string kSelect = "00000000-0000-4000-8000-00000000000d";
const std::string kRel = "00000000-0000-4000-8000-00000000000e";
const std::string kRollup = "00000000-0000-4000-8000-00000000000f";
const std::string kOptA = "00000000-0000-4000-8000-0000000000a1";
const std::string kOptB = "00000000-0000-4000-8000-0000000000b1";
const std::string kOptC = "00000000-0000-4000-8000-0000000000c1";

// Every UUID the fixture did not choose (fresh option and tag ids) as "<uuid>".
std::string masked(const std::string& text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), uuid);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out += text.substr(last, it->position() - last);
        out += it->str().starts_with("00000000-") ? it->str() : "<uuid>";
        last = it->position() + it->length();
    }
    return out + text.substr(last);
}

json config_json(const PropertyConfig& c) { return json::parse(types::to_text(c)); }

PropertyConfig formula(const std::string& source, const std::string& type = R"({"kind":"number"})") {
    auto d = formula_text::parse_definition(source);
    d.output_type = wf::read_json_text<wf::FormulaValueType>(type);
    return PropertyConfig::from_text("{\"formula\":" + wf::to_json_text(d) + "}");
}

struct PropsHome : wscmd::CommandHome {
    korvel::services::workspace::WorkspaceDescriptor d = local("Projects");

    wscmd::Reply run(const std::string& name, json args = json::object()) {
        if (!args.contains("workspacePath")) args["workspacePath"] = d.root_path;
        return call(name, std::move(args));
    }
    // The answer's text, or "error: " and the failure text; fresh UUIDs masked.
    std::string answer(const std::string& name, json args = json::object()) {
        auto r = run(name, std::move(args));
        return masked(r.ok ? r.text : "error: " + r.text);
    }
    std::string schema() { return answer("get_properties_cmd"); }
    std::string row(const std::string& id) {
        return q(d,
                 "SELECT display_name || '|' || ifnull(icon, '-') || '|' || ifnull(definition_json, '-') || '|' || "
                 "display_order FROM properties WHERE property_id = '" +
                     id + "'");
    }
};

// ---- arguments ----------------------------------------------------------------------------------

TEST(PropertyCommandArguments, DecodedInDeclaredOrder) {
    PropsHome h;
    const std::string ws = h.d.root_path;
    struct Case {
        std::string command;
        json args;
        std::string error;
    } cases[] = {
        // Every command of the family is registered and reads `workspacePath` first.
        {"get_properties_cmd", json::object(),
         "invalid args `workspacePath` for command `get_properties_cmd`: command get_properties_cmd missing required "
         "key workspacePath"},
        {"create_property_cmd",
         {{"propertyType", 5}},
         "invalid args `workspacePath` for command `create_property_cmd`: command create_property_cmd missing required "
         "key workspacePath"},
        {"update_property_cmd", json::object(),
         "invalid args `workspacePath` for command `update_property_cmd`: command update_property_cmd missing required "
         "key workspacePath"},
        {"delete_property_cmd", json::object(),
         "invalid args `workspacePath` for command `delete_property_cmd`: command delete_property_cmd missing required "
         "key workspacePath"},
        {"reorder_properties_cmd", json::object(),
         "invalid args `workspacePath` for command `reorder_properties_cmd`: command reorder_properties_cmd missing "
         "required key workspacePath"},
        {"add_property_option_cmd", json::object(),
         "invalid args `workspacePath` for command `add_property_option_cmd`: command add_property_option_cmd missing "
         "required key workspacePath"},
        {"update_property_option_cmd", json::object(),
         "invalid args `workspacePath` for command `update_property_option_cmd`: command update_property_option_cmd "
         "missing required key workspacePath"},
        {"delete_property_option_cmd", json::object(),
         "invalid args `workspacePath` for command `delete_property_option_cmd`: command delete_property_option_cmd "
         "missing required key workspacePath"},
        {"reorder_property_options_cmd", json::object(),
         "invalid args `workspacePath` for command `reorder_property_options_cmd`: command "
         "reorder_property_options_cmd missing required key workspacePath"},
        {"update_formula_property_cmd", json::object(),
         "invalid args `workspacePath` for command `update_formula_property_cmd`: command update_formula_property_cmd "
         "missing required key workspacePath"},
        {"set_workspace_folder_tags_cmd", json::object(),
         "invalid args `workspacePath` for command `set_workspace_folder_tags_cmd`: command "
         "set_workspace_folder_tags_cmd missing required key workspacePath"},
        // The first wrong key in declaration order is named, whatever follows.
        {"update_property_cmd",
         {{"workspacePath", ws}, {"propertyId", 7}, {"icon", 5}},
         "invalid args `propertyId` for command `update_property_cmd`: invalid type: integer `7`, expected a string"},
        {"update_property_cmd",
         {{"workspacePath", ws}, {"propertyId", kText}, {"displayName", false}, {"icon", 5}},
         "invalid args `displayName` for command `update_property_cmd`: invalid type: boolean `false`, expected a "
         "string"},
        {"update_property_cmd",
         {{"workspacePath", ws}, {"propertyId", kText}, {"config", {{"displayAs", 1}}}},
         "invalid args `config` for command `update_property_cmd`: invalid type: integer `1`, expected a string"},
        {"update_formula_property_cmd",
         {{"workspacePath", ws}, {"propertyId", kText}, {"icon", 5}, {"formulaConfigs", 5}},
         "invalid args `icon` for command `update_formula_property_cmd`: invalid type: integer `5`, expected a string"},
        {"update_formula_property_cmd",
         {{"workspacePath", ws}, {"propertyId", kText}, {"formulaConfigs", {1}}},
         "invalid args `formulaConfigs` for command `update_formula_property_cmd`: invalid type: sequence, expected a "
         "map"},
        {"add_property_option_cmd",
         {{"workspacePath", ws}, {"propertyId", kText}, {"value", "x"}, {"color", nullptr}, {"optionId", 1}},
         "invalid args `optionId` for command `add_property_option_cmd`: invalid type: integer `1`, expected a string"},
        {"reorder_properties_cmd",
         {{"workspacePath", "relative/dir"}, {"propertyIds", json::array()}},
         "invalid args `workspacePath` for command `reorder_properties_cmd`: the path is not absolute: relative/dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        EXPECT_EQ(h.error(c.command, c.args), c.error);
    }
}

// ---- the schema's life --------------------------------------------------------------------------

struct Step {
    const char* what;
    std::string command;
    json args;
    std::string answer;  // the answer's JSON text, or "error: …"
    std::string after;   // the property list after the step ("" : the same as before)
};

void run_steps(PropsHome& h, const std::vector<Step>& steps) {
    std::string schema = h.schema();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(h.answer(s.command, s.args), s.answer);
        const std::string now = h.schema();
        EXPECT_EQ(now, s.after.empty() ? schema : s.after);
        schema = now;
    }
}

TEST(PropertySchemaCommands, LifecycleOfEveryKind) {
    PropsHome h;
    const std::string text =
        R"({"id":")" + kText + R"(","name":"notes","displayName":"Notes","type":"text","sortOrder":0})";
    const std::string num0 =
        R"({"id":")" + kNum +
        R"(","name":"price","displayName":"Price","type":"number","config":{"displayAs":"currency-eur"},"sortOrder":1})";
    const std::string num1 =
        R"({"id":")" + kNum + R"(","name":"price","displayName":"Price","type":"number","sortOrder":1})";
    const std::string status =
        R"({"id":")" + kStatus +
        R"(","name":"state","displayName":"State","type":"status","config":{"options":[)"
        R"({"id":"<uuid>","value":"Not Started","color":{"kind":"theme","token":"gray"},"sortOrder":0},)"
        R"({"id":"<uuid>","value":"In Progress","color":{"kind":"theme","token":"yellow"},"sortOrder":1},)"
        R"({"id":"<uuid>","value":"Done","color":{"kind":"theme","token":"green"},"sortOrder":2}]},"sortOrder":2})";
    const std::string tags =
        R"({"id":"tags","name":"tags","displayName":"Tags","type":"tags","config":{},"sortOrder":0})";
    const std::string rating =
        R"({"id":"rating","name":"rating","displayName":"Rating","type":"rating","sortOrder":1})";
    const auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    run_steps(
        h, {
               {"a text property under an id sent in capitals and braces",
                "create_property_cmd",
                {{"name", "notes"},
                 {"displayName", "Notes"},
                 {"propertyType", "text"},
                 {"propertyId", "{" + upper(kText) + "}"}},
                text,
                "[" + text + "]"},
               {"a number with a display preset",
                "create_property_cmd",
                {{"name", "price"},
                 {"displayName", "Price"},
                 {"propertyType", "number"},
                 {"propertyId", kNum},
                 {"config", {{"displayAs", "currency-eur"}}}},
                num0,
                "[" + text + "," + num0 + "]"},
               {"plain Number again: a configuration that holds nothing stores no definition",
                "update_property_cmd",
                {{"propertyId", kNum}, {"config", json::object()}},
                "null",
                "[" + text + "," + num1 + "]"},
               {"a status property gets its three default options",
                "create_property_cmd",
                {{"name", "state"}, {"displayName", "State"}, {"propertyType", "status"}, {"propertyId", kStatus}},
                status,
                "[" + text + "," + num1 + "," + status + "]"},
               {"the tags slot: id, name and display name sent are not used",
                "create_property_cmd",
                {{"name", "x"}, {"displayName", "Mine"}, {"propertyType", "tags"}, {"propertyId", kSelect}},
                tags,
                "[" + tags + "," + text + "," + num1 + "," + status + "]"},
               {"the tags slot once more: the property already there, nothing added",
                "create_property_cmd",
                {{"name", "y"}, {"displayName", "Other"}, {"propertyType", "tags"}},
                tags,
                ""},
               {"the rating slot",
                "create_property_cmd",
                {{"name", "r"}, {"displayName", "R"}, {"propertyType", "rating"}},
                rating,
                "[" + tags + "," + rating + "," + text + "," + num1 + "," + status + "]"},
               {"rename and icon a text property",
                "update_property_cmd",
                {{"propertyId", upper(kText)}, {"displayName", "Remarks"}, {"icon", "pen"}},
                "null",
                "[" + tags + "," + rating + R"(,{"id":")" + kText +
                    R"(","name":"notes","displayName":"Remarks","type":"text","icon":"pen","sortOrder":0},)" + num1 +
                    "," + status + "]"},
               {"no icon key: the icon stays",
                "update_property_cmd",
                {{"propertyId", kText}, {"displayName", "Notes"}},
                "null",
                "[" + tags + "," + rating + R"(,{"id":")" + kText +
                    R"(","name":"notes","displayName":"Notes","type":"text","icon":"pen","sortOrder":0},)" + num1 +
                    "," + status + "]"},
               {"icon null removes it",
                "update_property_cmd",
                {{"propertyId", kText}, {"icon", nullptr}},
                "null",
                "[" + tags + "," + rating + "," + text + "," + num1 + "," + status + "]"},
               {"a slot renamed by its word",
                "update_property_cmd",
                {{"propertyId", "rating"}, {"displayName", "Stars"}},
                "null",
                ""},
               {"reorder: own properties in the new order, slots still first",
                "reorder_properties_cmd",
                {{"propertyIds", {kStatus, "tags", kNum, "rating", kText}}},
                "null",
                "[" + tags + "," + rating + "," +
                    std::regex_replace(status, std::regex(R"("sortOrder":2}$)"), R"("sortOrder":0})") + "," +
                    std::regex_replace(num1, std::regex(R"("sortOrder":1}$)"), R"("sortOrder":2})") + "," +
                    std::regex_replace(text, std::regex(R"("sortOrder":0}$)"), R"("sortOrder":4})") + "]"},
               {"delete the number: the others renumbered",
                "delete_property_cmd",
                {{"propertyId", kNum}},
                "null",
                "[" + tags + "," + rating + "," +
                    std::regex_replace(status, std::regex(R"("sortOrder":2}$)"), R"("sortOrder":0})") + "," +
                    std::regex_replace(text, std::regex(R"("sortOrder":0}$)"), R"("sortOrder":3})") + "]"},
               {"delete the tags slot by its word",
                "delete_property_cmd",
                {{"propertyId", "tags"}},
                "null",
                "[" + rating + "," + std::regex_replace(status, std::regex(R"("sortOrder":2}$)"), R"("sortOrder":0})") +
                    "," + std::regex_replace(text, std::regex(R"("sortOrder":0}$)"), R"("sortOrder":2})") + "]"},
           });
    // The slot renamed by its word keeps the new name in its stored row (the list shows the fixed one).
    EXPECT_EQ(h.q(h.d, "SELECT display_name FROM properties WHERE name = 'rating'"), "Stars");
}

TEST(PropertySchemaCommands, CreatesEachRemainingKind) {
    PropsHome h;
    const auto other = h.local("Contacts");
    PropertyConfig relation;
    relation.target_workspace_id = other.workspace_id;
    relation.relation_direction = types::RelationDirection::OneWay;
    PropertyConfig rollup;
    rollup.rollup_relation_property_id = kRel;
    rollup.rollup_calculation = "count-related";
    PropertyConfig select;
    select.options = {
        types::PropertyOption{kOptA, "Red", types::OptionColor{types::OptionColor::Rgb{255, 0, 0}}, "dot", 5},
        types::PropertyOption{kOptB, "Blue", std::nullopt, std::nullopt, 9}};
    struct Case {
        std::string type, id;
        std::optional<PropertyConfig> config;
        std::string config_text;  // as listed ("" : no config)
    } cases[] = {
        {"select", kSelect, select,
         R"({"options":[{"id":")" + kOptA +
             R"(","value":"Red","color":{"kind":"rgb","r":255,"g":0,"b":0},"icon":"dot","sortOrder":0},)"
             R"({"id":")" +
             kOptB + R"(","value":"Blue","sortOrder":1}]})"},
        {"multi-select", "00000000-0000-4000-8000-000000000011", std::nullopt, ""},
        {"url", "00000000-0000-4000-8000-000000000012", std::nullopt, ""},
        {"date", "00000000-0000-4000-8000-000000000013", std::nullopt, ""},
        {"time", "00000000-0000-4000-8000-000000000014", std::nullopt, ""},
        {"boolean", "00000000-0000-4000-8000-000000000015", std::nullopt, ""},
        {"relation", kRel, relation,
         R"({"targetWorkspaceId":")" + other.workspace_id + R"(","relationDirection":"one-way"})"},
        {"rollup", kRollup, rollup,
         R"({"rollupRelationPropertyId":")" + kRel + R"(","rollupCalculation":"count-related"})"},
        {"formula", "00000000-0000-4000-8000-000000000016", formula("1 + 2"), "<formula>"},
        {"calendar", "calendar", std::nullopt, ""},
    };
    int order = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        json args = {
            {"name", c.type}, {"displayName", c.type + " shown"}, {"propertyType", c.type}, {"propertyId", c.id}};
        if (c.config) args["config"] = config_json(*c.config);
        auto r = h.run("create_property_cmd", args);
        ASSERT_TRUE(r.ok) << r.text;
        if (c.type == "calendar") {
            EXPECT_EQ(
                r.text,
                R"({"id":"calendar","name":"calendar","displayName":"Calendar","type":"calendar","sortOrder":2})");
            continue;
        }
        std::string config = c.config_text.empty() ? "" : ",\"config\":" + c.config_text;
        if (c.config_text == "<formula>") config = ",\"config\":" + r.value["config"].dump();
        EXPECT_EQ(r.text, R"({"id":")" + c.id + R"(","name":")" + c.type + R"(","displayName":")" + c.type +
                              R"( shown","type":")" + c.type + "\"" + config +
                              ",\"sortOrder\":" + std::to_string(order) + "}");
        if (c.config_text == "<formula>") EXPECT_EQ(r.value["config"]["formula"]["source"], "1 + 2");
        ++order;
    }
    // The list: calendar first, then the others in creation order, as created.
    auto list = h.run("get_properties_cmd");
    ASSERT_EQ(list.value.size(), 10u);
    EXPECT_EQ(list.value[0]["id"], "calendar");
    EXPECT_EQ(list.value[1]["id"], kSelect);
    EXPECT_EQ(list.value[9]["type"], "formula");
    // A fresh id when none is sent: a lower-case canonical UUID.
    auto fresh = h.run("create_property_cmd", {{"name", "n"}, {"displayName", "N"}, {"propertyType", "number"}});
    ASSERT_TRUE(fresh.ok) << fresh.text;
    EXPECT_TRUE(std::regex_match(fresh.value["id"].get<std::string>(),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // Each deleted in turn (the rollup before its relation): the rest keep their order, renumbered
    // from 0, and the select's options go with it.
    for (const auto& c : cases) {
        if (c.type == "relation") continue;
        SCOPED_TRACE("delete " + c.type);
        ASSERT_EQ(h.answer("delete_property_cmd", {{"propertyId", c.id}}), "null");
        if (c.type == "rollup") ASSERT_EQ(h.answer("delete_property_cmd", {{"propertyId", kRel}}), "null");
        const auto now = h.run("get_properties_cmd").value;
        for (const auto& p : now) EXPECT_NE(p["id"], c.id);
        std::string orders;
        for (size_t i = 0; i < now.size(); ++i) orders += (i ? "," : "") + std::to_string(i);
        EXPECT_EQ(h.q(h.d,
                      "SELECT group_concat(display_order) FROM (SELECT display_order FROM properties ORDER BY "
                      "display_order)"),
                  orders);
        for (size_t i = 2; i < now.size(); ++i) EXPECT_GT(now[i]["sortOrder"], now[i - 1]["sortOrder"]) << now.dump();
    }
    EXPECT_EQ(h.q(h.d, "SELECT count(*) FROM property_options WHERE property_id = '" + kSelect + "'"), "0");
    // A status property with two options of its own keeps exactly those.
    PropertyConfig two;
    two.options = {
        types::PropertyOption{kOptC, "Open", std::nullopt, std::nullopt, 0},
        types::PropertyOption{"00000000-0000-4000-8000-0000000000c2", "Closed", std::nullopt, std::nullopt, 1}};
    auto own = h.run("create_property_cmd",
                     {{"name", "s"}, {"displayName", "S"}, {"propertyType", "status"}, {"config", config_json(two)}});
    ASSERT_TRUE(own.ok) << own.text;
    EXPECT_EQ(
        own.value["config"].dump(),
        R"({"options":[{"id":")" + kOptC +
            R"(","value":"Open","sortOrder":0},{"id":"00000000-0000-4000-8000-0000000000c2","value":"Closed","sortOrder":1}]})");
}

// ---- refusals ------------------------------------------------------------------------------------

struct Refusal {
    const char* what;
    std::string command;
    json args;
    std::string error;  // the whole failure text, or its beginning when it ends in "…"
};

void expect_refusals(PropsHome& h, const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = h.schema();
        auto r = h.run(c.command, c.args);
        ASSERT_FALSE(r.ok) << r.text;
        if (c.error.ends_with("…"))
            EXPECT_EQ(r.text.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3)) << r.text;
        else
            EXPECT_EQ(r.text, c.error);
        EXPECT_EQ(h.schema(), before);
    }
}

TEST(PropertySchemaCommands, RefusalsLeaveTheSchema) {
    PropsHome h;
    const auto other = h.local("Contacts");
    PropertyConfig relation;
    relation.target_workspace_id = other.workspace_id;
    relation.relation_direction = types::RelationDirection::OneWay;
    relation.display_as = "chips";
    ASSERT_TRUE(h.run("create_property_cmd", {{"name", "rel"},
                                              {"displayName", "Rel"},
                                              {"propertyType", "relation"},
                                              {"propertyId", kRel},
                                              {"config", config_json(relation)}})
                    .ok);
    const std::string other_formula = "00000000-0000-4000-8000-000000000021";
    ASSERT_TRUE(h.call("create_property_cmd", {{"workspacePath", other.root_path},
                                               {"name", "f"},
                                               {"displayName", "F"},
                                               {"propertyType", "formula"},
                                               {"propertyId", other_formula},
                                               {"config", config_json(formula("1"))}})
                    .ok);
    ASSERT_TRUE(h.run("create_property_cmd",
                      {{"name", "t"}, {"displayName", "T"}, {"propertyType", "text"}, {"propertyId", kText}})
                    .ok);
    const std::string f = "00000000-0000-4000-8000-000000000022";
    ASSERT_TRUE(h.run("create_property_cmd", {{"name", "f"},
                                              {"displayName", "F"},
                                              {"propertyType", "formula"},
                                              {"propertyId", f},
                                              {"config", config_json(formula("2"))}})
                    .ok);
    // A two-way relation stored by the pair commands' own frames.
    const std::string two_way = "00000000-0000-4000-8000-000000000023";
    PropertyConfig pair = relation;
    pair.relation_direction = types::RelationDirection::TwoWay;
    pair.relation_pair_id = "00000000-0000-4000-8000-000000000024";
    korvel::folder_store::workspace_access::closures::create_relation_property_with_id(*h.access, h.d.root_path,
                                                                                       two_way, "Pair", pair);

    PropertyConfig moved = relation;
    moved.target_workspace_id = h.d.workspace_id;
    moved.relation_direction = types::RelationDirection::TwoWay;
    PropertyConfig turned = relation;
    turned.relation_direction = types::RelationDirection::TwoWay;
    PropertyConfig shown = relation;
    shown.display_as = "list";
    PropertyConfig chain;
    chain.rollup_relation_property_id = kRel;
    chain.rollup_source_property_id = other_formula;
    PropertyConfig over_text;
    over_text.rollup_relation_property_id = kText;
    PropertyConfig stale = formula("1 + 1", R"({"kind":"text"})");
    const std::string missing = "00000000-0000-4000-8000-0000000000ff";
    const std::string plain = (h.root / "Plain").string();
    std::filesystem::create_directories(plain);
    PropertyConfig count;
    count.rollup_relation_property_id = kRel;
    ASSERT_TRUE(h.run("create_property_cmd", {{"name", "u"},
                                              {"displayName", "U"},
                                              {"propertyType", "rollup"},
                                              {"propertyId", kRollup},
                                              {"config", config_json(count)}})
                    .ok);

    expect_refusals(
        h, {
               {"a two-way relation, before the workspace is looked up",
                "create_property_cmd",
                {{"workspacePath", "/nowhere"},
                 {"name", "p"},
                 {"displayName", "P"},
                 {"propertyType", "relation"},
                 {"config", config_json(turned)}},
                "Two-way Relations must be created through the paired Relation command"},
               {"no workspace",
                "create_property_cmd",
                {{"workspacePath", plain}, {"name", "p"}, {"displayName", "P"}, {"propertyType", "text"}},
                "Not a Korvel Workspace Folder (descriptor not found)"},
               {"a rollup without configuration",
                "create_property_cmd",
                {{"name", "u"}, {"displayName", "U"}, {"propertyType", "rollup"}},
                "Rollup configuration is required"},
               {"a rollup over a text property",
                "create_property_cmd",
                {{"name", "u"}, {"displayName", "U"}, {"propertyType", "rollup"}, {"config", config_json(over_text)}},
                "Rollup source must be a Relation property"},
               {"a rollup over a formula of the target",
                "create_property_cmd",
                {{"name", "u"}, {"displayName", "U"}, {"propertyType", "rollup"}, {"config", config_json(chain)}},
                "Rollup chains are not supported"},
               {"a formula without its definition",
                "create_property_cmd",
                {{"name", "g"}, {"displayName", "G"}, {"propertyType", "formula"}},
                "Formula configuration is required"},
               {"a formula declaring the wrong type",
                "create_property_cmd",
                {{"name", "g"}, {"displayName", "G"}, {"propertyType", "formula"}, {"config", config_json(stale)}},
                "Formula output type is stale or invalid: declared text, inferred number"},
               {"an id that is no UUID",
                "create_property_cmd",
                {{"name", "g"}, {"displayName", "G"}, {"propertyType", "text"}, {"propertyId", "p-1"}},
                "Invalid property ID p-1: …"},
               {"an option id that is no UUID",
                "create_property_cmd",
                {{"name", "g"},
                 {"displayName", "G"},
                 {"propertyType", "select"},
                 {"config", {{"options", {{{"id", "o"}, {"value", "O"}, {"sortOrder", 0}}}}}}},
                "Invalid property option ID o: …"},
               {"a duplicate name",
                "create_property_cmd",
                {{"name", "t"}, {"displayName", "T2"}, {"propertyType", "text"}},
                "failed to create Structured Folder property: …"},
               {"an empty display name",
                "create_property_cmd",
                {{"name", "e"}, {"displayName", ""}, {"propertyType", "text"}},
                "failed to create Structured Folder property: …"},
               {"an unknown type word",
                "create_property_cmd",
                {{"name", "e"}, {"displayName", "E"}, {"propertyType", "Text"}},
                "invalid args `propertyType` for command `create_property_cmd`: unknown variant `Text`, expected one "
                "of …"},
               {"update of a property not listed",
                "update_property_cmd",
                {{"propertyId", missing}, {"config", json::object()}},
                "Property was not found: " + missing},
               {"update of a word that is no UUID, with a configuration",
                "update_property_cmd",
                {{"propertyId", "nope"}, {"config", json::object()}},
                "Property was not found: nope"},
               {"update of a word that is no UUID, without one",
                "update_property_cmd",
                {{"propertyId", "nope"}, {"displayName", "X"}},
                "Invalid property ID nope: …"},
               {"update of a row that does not exist",
                "update_property_cmd",
                {{"propertyId", missing}, {"displayName", "X"}},
                "invalid profile store: property does not exist"},
               {"a relation's target, its direction changed too",
                "update_property_cmd",
                {{"propertyId", kRel}, {"config", config_json(moved)}},
                "A Relation Property target cannot be changed after creation"},
               {"a relation's direction",
                "update_property_cmd",
                {{"propertyId", kRel}, {"config", config_json(turned)}},
                "Relation direction changes require the paired lifecycle command"},
               {"a formula's configuration",
                "update_property_cmd",
                {{"propertyId", f}, {"config", config_json(formula("3"))}},
                "Formula configuration updates must use update_formula_property_cmd"},
               {"a rollup's new configuration is checked",
                "update_property_cmd",
                {{"propertyId", kRollup}, {"config", config_json(over_text)}},
                "Rollup source must be a Relation property"},
               {"an empty icon",
                "update_property_cmd",
                {{"propertyId", kText}, {"icon", ""}},
                "failed to update Structured Folder property: …"},
               {"icon of the wrong type, config too: the icon is named",
                "update_property_cmd",
                {{"propertyId", kText}, {"icon", 5}, {"config", 5}},
                "invalid args `icon` for command `update_property_cmd`: invalid type: …"},
               {"delete of a two-way relation",
                "delete_property_cmd",
                {{"propertyId", two_way}},
                "Two-way Relation Properties require an explicit pair deletion choice"},
               {"delete of a property not listed",
                "delete_property_cmd",
                {{"propertyId", missing}},
                "Property was not found: " + missing},
               {"reorder with one left out",
                "reorder_properties_cmd",
                {{"propertyIds", {kRel, kText, f, two_way}}},
                "invalid profile store: property reorder must include every property exactly once"},
               {"reorder with one twice",
                "reorder_properties_cmd",
                {{"propertyIds", {kRel, kText, f, two_way, kText}}},
                "invalid profile store: property reorder contains duplicate IDs"},
               {"reorder with an unknown one",
                "reorder_properties_cmd",
                {{"propertyIds", {kRel, kText, f, two_way, missing}}},
                "invalid profile store: property does not exist"},
               {"reorder with a word",
                "reorder_properties_cmd",
                {{"propertyIds", {kRel, kText, f, two_way, "x"}}},
                "Invalid property ID x: …"},
           });
    // What may change does: a relation's display choice, a formula's name, a two-way relation's icon.
    EXPECT_EQ(h.error("update_property_cmd",
                      {{"workspacePath", h.d.root_path}, {"propertyId", kRel}, {"config", config_json(shown)}}),
              "<answered> null");
    EXPECT_NE(h.row(kRel).find(R"("displayAs":"list")"), std::string::npos);
    EXPECT_EQ(
        h.error("update_property_cmd", {{"workspacePath", h.d.root_path}, {"propertyId", f}, {"displayName", "Sum"}}),
        "<answered> null");
    EXPECT_EQ(
        h.error("update_property_cmd", {{"workspacePath", h.d.root_path}, {"propertyId", two_way}, {"icon", "link"}}),
        "<answered> null");
    EXPECT_EQ(h.row(two_way).substr(0, 10), "Pair|link|");
}

TEST(PropertySchemaCommands, DeleteRefusedWhileRollupsUseTheRelation) {
    PropsHome h;
    const auto other = h.local("Contacts");
    PropertyConfig relation;
    relation.target_workspace_id = other.workspace_id;
    ASSERT_TRUE(h.run("create_property_cmd", {{"name", "rel"},
                                              {"displayName", "Rel"},
                                              {"propertyType", "relation"},
                                              {"propertyId", kRel},
                                              {"config", config_json(relation)}})
                    .ok);
    PropertyConfig rollup;
    rollup.rollup_relation_property_id = kRel;
    for (const char* name : {"Count", "Names"})
        ASSERT_TRUE(
            h.run("create_property_cmd",
                  {{"name", name}, {"displayName", name}, {"propertyType", "rollup"}, {"config", config_json(rollup)}})
                .ok);
    expect_refusals(h, {{"two rollups over it",
                         "delete_property_cmd",
                         {{"propertyId", kRel}},
                         "Delete or reassign dependent Rollups first: Count, Names"}});
}

// ---- options -------------------------------------------------------------------------------------

TEST(PropertyOptionCommands, AddUpdateDeleteReorder) {
    PropsHome h;
    ASSERT_TRUE(h.run("create_property_cmd",
                      {{"name", "s"}, {"displayName", "S"}, {"propertyType", "select"}, {"propertyId", kSelect}})
                    .ok);
    ASSERT_TRUE(h.run("create_property_cmd",
                      {{"name", "t"}, {"displayName", "T"}, {"propertyType", "text"}, {"propertyId", kText}})
                    .ok);
    const auto options = [&] { return h.run("get_properties_cmd").value[0]["config"].dump(); };
    struct Case {
        const char* what;
        std::string command;
        json args;
        std::string answer;
    } steps[] = {
        {"grey and no icon when neither is sent",
         "add_property_option_cmd",
         {{"propertyId", kSelect}, {"value", "Low"}, {"optionId", kOptA}},
         R"({"id":")" + kOptA + R"(","value":"Low","color":{"kind":"theme","token":"gray"},"sortOrder":0})"},
        {"an id in capitals stored in lower case, colour and icon kept",
         "add_property_option_cmd",
         {{"propertyId", kSelect},
          {"value", "High"},
          {"optionId", "00000000-0000-4000-8000-0000000000B1"},
          {"color", {{"kind", "rgb"}, {"r", 1}, {"g", 2}, {"b", 3}}},
          {"icon", "fire"}},
         R"({"id":")" + kOptB +
             R"(","value":"High","color":{"kind":"rgb","r":1,"g":2,"b":3},"icon":"fire","sortOrder":1})"},
        {"a third option is third",
         "add_property_option_cmd",
         {{"propertyId", kSelect},
          {"value", "Mid"},
          {"optionId", kOptC},
          {"color", {{"kind", "theme"}, {"token", "blue"}}}},
         R"({"id":")" + kOptC + R"(","value":"Mid","color":{"kind":"theme","token":"blue"},"sortOrder":2})"},
        {"an option on a text property is taken",
         "add_property_option_cmd",
         {{"propertyId", kText}, {"value", "X"}},
         R"({"id":"<uuid>","value":"X","color":{"kind":"theme","token":"gray"},"sortOrder":0})"},
        {"update with only the label: grey, icon gone",
         "update_property_option_cmd",
         {{"optionId", kOptB}, {"value", "Top"}},
         "null"},
        {"reorder",
         "reorder_property_options_cmd",
         {{"propertyId", kSelect}, {"optionIds", {kOptC, kOptA, kOptB}}},
         "null"},
        {"delete the first: the others close up", "delete_property_option_cmd", {{"optionId", kOptC}}, "null"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(h.answer(s.command, s.args), s.answer);
    }
    EXPECT_EQ(options(), R"({"options":[{"id":")" + kOptA +
                             R"(","value":"Low","color":{"kind":"theme","token":"gray"},"sortOrder":0},)"
                             R"({"id":")" +
                             kOptB + R"(","value":"Top","color":{"kind":"theme","token":"gray"},"sortOrder":1}]})");
    EXPECT_EQ(h.q(h.d, "SELECT option_revision FROM property_options WHERE option_id = '" + kOptB + "'"), "3");

    // Refusals change no option.
    const std::string unknown = "00000000-0000-4000-8000-0000000000ee";
    expect_refusals(
        h, {
               {"the tags slot's word",
                "add_property_option_cmd",
                {{"propertyId", "tags"}, {"value", "X"}},
                "Invalid property ID tags: …"},
               {"an option id that is no UUID",
                "add_property_option_cmd",
                {{"propertyId", kSelect}, {"value", "X"}, {"optionId", "o"}},
                "Invalid option ID o: …"},
               {"a duplicate option id",
                "add_property_option_cmd",
                {{"propertyId", kSelect}, {"value", "X"}, {"optionId", kOptA}},
                "failed to add Structured Folder property option: …"},
               {"an empty label",
                "add_property_option_cmd",
                {{"propertyId", kSelect}, {"value", ""}},
                "failed to add Structured Folder property option: …"},
               {"a property that does not exist",
                "add_property_option_cmd",
                {{"propertyId", unknown}, {"value", "X"}},
                "failed to add Structured Folder property option: …"},
               {"a colour word not known",
                "add_property_option_cmd",
                {{"propertyId", kSelect}, {"value", "X"}, {"color", {{"kind", "theme"}, {"token", "teal"}}}},
                "invalid args `color` for command `add_property_option_cmd`: unknown variant `teal`, …"},
               {"update of an unknown option",
                "update_property_option_cmd",
                {{"optionId", unknown}, {"value", "X"}},
                "invalid profile store: property option does not exist"},
               {"delete of an unknown option",
                "delete_property_option_cmd",
                {{"optionId", unknown}},
                "invalid profile store: property option does not exist"},
               {"delete with a word", "delete_property_option_cmd", {{"optionId", "x"}}, "Invalid option ID x: …"},
               {"reorder with one twice",
                "reorder_property_options_cmd",
                {{"propertyId", kSelect}, {"optionIds", {kOptA, kOptA}}},
                "invalid profile store: property option reorder contains duplicate IDs"},
               {"reorder with one left out",
                "reorder_property_options_cmd",
                {{"propertyId", kSelect}, {"optionIds", {kOptA}}},
                "invalid profile store: property option reorder must include every option exactly once"},
               {"reorder with another property's option",
                "reorder_property_options_cmd",
                {{"propertyId", kSelect},
                 {"optionIds", {kOptB, h.run("get_properties_cmd").value[1]["config"]["options"][0]["id"]}}},
                "invalid profile store: property option does not exist"},
               {"reorder of a word",
                "reorder_property_options_cmd",
                {{"propertyId", "p"}, {"optionIds", json::array()}},
                "Invalid property ID p: …"},
               {"reorder with a word",
                "reorder_property_options_cmd",
                {{"propertyId", kSelect}, {"optionIds", {kOptA, "o"}}},
                "Invalid option ID o: …"},
           });
}

TEST(PropertyOptionCommands, DeletingAnOptionClearsItFromCells) {
    PropsHome h;
    ASSERT_TRUE(h.run("create_property_cmd",
                      {{"name", "s"}, {"displayName", "S"}, {"propertyType", "multi-select"}, {"propertyId", kSelect}})
                    .ok);
    for (const auto& [id, label] : {std::pair{kOptA, "A"}, std::pair{kOptB, "B"}})
        ASSERT_TRUE(h.run("add_property_option_cmd", {{"propertyId", kSelect}, {"value", label}, {"optionId", id}}).ok);
    for (const char* file : {"one.txt", "two.txt"}) {
        types::PropertyValue v;
        v.selected_options = {kOptA, kOptB};
        korvel::folder_store::workspace_access::closures::set_file_property_value(*h.access, *h.store, h.d.root_path,
                                                                                  h.path(h.d, file), file, kSelect, v);
    }
    ASSERT_EQ(h.q(h.d, "SELECT count(*) FROM member_option_values WHERE property_id IS NOT NULL"), "4");
    ASSERT_EQ(h.answer("delete_property_option_cmd", {{"optionId", kOptA}}), "null");
    EXPECT_EQ(h.q(h.d, "SELECT group_concat(option_id) FROM member_option_values WHERE property_id IS NOT NULL"),
              kOptB + "," + kOptB);
}

// ---- formula properties ----------------------------------------------------------------------------

TEST(FormulaPropertyCommand, ClosureAcceptedAndRefused) {
    PropsHome h;
    const std::string a = kNum, f = "00000000-0000-4000-8000-000000000031", g = "00000000-0000-4000-8000-000000000032",
                      u = "00000000-0000-4000-8000-000000000033";
    ASSERT_TRUE(h.run("create_property_cmd",
                      {{"name", "a"}, {"displayName", "A"}, {"propertyType", "number"}, {"propertyId", a}})
                    .ok);
    const auto make = [&](const std::string& id, const std::string& name, const PropertyConfig& c) {
        auto r = h.run("create_property_cmd", {{"name", name},
                                               {"displayName", name},
                                               {"propertyType", "formula"},
                                               {"propertyId", id},
                                               {"config", config_json(c)}});
        ASSERT_TRUE(r.ok) << r.text;
    };
    make(f, "F", formula("prop('" + a + "') + 1"));
    make(g, "G", formula("prop('" + f + "')"));
    make(u, "U", formula("2"));
    const auto update = [&](json configs, json extra = json::object()) {
        extra["propertyId"] = f;
        extra["formulaConfigs"] = std::move(configs);
        return h.answer("update_formula_property_cmd", extra);
    };
    const PropertyConfig as_text = formula("'n' + prop('" + a + "')", R"({"kind":"text"})");
    PropertyConfig g_text = formula("prop('" + f + "')", R"({"kind":"text"})");
    const std::string rows = h.row(f) + "\n" + h.row(g);

    struct Case {
        const char* what;
        json configs;
        json extra;
        std::string answer;
    } refusals[] = {
        {"the edited property missing", json::object(), json::object(),
         "error: Formula update is missing the edited property configuration"},
        {"a dependent retyped but not sent",
         {{f, config_json(as_text)}},
         json::object(),
         "error: Formula update closure is stale or invalid (missing: " + g + "; unexpected: none)"},
        {"an unaffected formula sent too",
         {{f, config_json(formula("prop('" + a + "') + 5"))}, {u, config_json(formula("2"))}},
         json::object(),
         "error: Formula update closure is stale or invalid (missing: none; unexpected: " + u + ")"},
        {"a dependent sent with the wrong type",
         {{f, config_json(as_text)}, {g, config_json(formula("prop('" + f + "')"))}},
         json::object(),
         "error: Formula update closure is stale or invalid for property: " + g},
        {"a text property",
         {{kNum, config_json(formula("1"))}},
         {{"propertyId", kNum}},
         "error: Property is not a Formula: " + kNum},
        {"no formula key in the configuration",
         {{f, json::object()}},
         json::object(),
         "error: Formula configuration is required"},
        {"formulaConfigs missing", nullptr, json::object(),
         "error: invalid args `formulaConfigs` for command `update_formula_property_cmd`: command "
         "update_formula_property_cmd missing "
         "required key formulaConfigs"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        json args = c.extra;
        if (!args.contains("propertyId")) args["propertyId"] = f;
        if (!c.configs.is_null()) args["formulaConfigs"] = c.configs;
        args["displayName"] = "Never";
        EXPECT_EQ(h.answer("update_formula_property_cmd", args), c.answer);
        EXPECT_EQ(h.row(f) + "\n" + h.row(g), rows);
    }

    // Accepted: the retype with its dependent; the semantics changed.
    EXPECT_EQ(update({{f, config_json(as_text)}, {g, config_json(g_text)}}), R"({"semanticChanged":true})");
    EXPECT_NE(h.row(g).find(R"("outputType":{"kind":"text"})"), std::string::npos) << h.row(g);
    // Only the source text and the layout changed: the same meaning; a new name and icon are stored.
    PropertyConfig respelled = formula("'n'+prop('" + a + "')", R"({"kind":"text"})");
    respelled.formula->layout = {{"formula.root", {{"x", 4}, {"y", 2}}}};
    EXPECT_EQ(update({{f, config_json(respelled)}}, {{"displayName", "Label"}, {"icon", "sigma"}}),
              R"({"semanticChanged":false})");
    EXPECT_EQ(h.row(f).substr(0, 12), "Label|sigma|");
    // No icon key: kept; nothing changed, so only the snapshot revision rises. Icon null: removed.
    const auto revisions = [&] { return h.access->open_snapshot({h.d.root_path, std::nullopt}).revisions; };
    const auto before = revisions();
    EXPECT_EQ(update({{f, config_json(respelled)}}), R"({"semanticChanged":false})");
    EXPECT_EQ(h.row(f).substr(0, 12), "Label|sigma|");
    EXPECT_EQ(revisions().properties, before.properties);
    EXPECT_GT(revisions().snapshot, before.snapshot);
    EXPECT_EQ(update({{f, config_json(respelled)}}, {{"icon", nullptr}}), R"({"semanticChanged":false})");
    EXPECT_EQ(h.row(f).substr(0, 8), "Label|-|");
}

// ---- folder tags of a file -----------------------------------------------------------------------

TEST(FolderTagsCommand, LabelsResolvedToProfileTags) {
    PropsHome h;
    ASSERT_TRUE(h.run("create_property_cmd", {{"name", "tags"}, {"displayName", "Tags"}, {"propertyType", "tags"}}).ok);
    const std::string f = "00000000-0000-4000-8000-000000000041";
    ASSERT_TRUE(
        h.run("create_property_cmd",
              {{"name", "f"},
               {"displayName", "F"},
               {"propertyType", "formula"},
               {"propertyId", f},
               {"config", config_json(formula("prop('tags')", R"({"kind":"list","element":{"kind":"text"}})"))}})
            .ok)
        << h.error("create_property_cmd", {{"workspacePath", h.d.root_path},
                                           {"name", "f"},
                                           {"displayName", "F"},
                                           {"propertyType", "formula"},
                                           {"config", config_json(formula("prop('tags')"))}});
    korvel::folder_store::profile_globals::GlobalTagWrite work;
    work.tag_id = "00000000-0000-4000-8000-000000000042";
    work.label = "WORK";
    work.origin_profile_id = h.store->profile_state().profile_id;
    h.store->upsert_global_tag(work, 1);
    const std::string file = h.path(h.d, "plan.md");
    const auto labels = [&](json tags) {
        auto r = h.run("set_workspace_folder_tags_cmd",
                       {{"filePath", file}, {"filename", "plan.md"}, {"tags", std::move(tags)}});
        return r;
    };

    // WORK found for " Work " (its spelling kept), "work" dropped, Home created; a pending notice for
    // the formula that reads tags, for the same file.
    auto r = labels({"  Work ", "work", "Home"});
    ASSERT_TRUE(r.ok) << r.text;
    const std::string member = r.value["cells"][0]["fileId"];
    const auto version = r.value["cells"][0]["mutationVersion"].get<uint64_t>();
    const std::string prefix = R"({"workspaceId":")" + h.d.workspace_id + R"(","workspacePath":")" + h.d.root_path +
                               R"(","fileId":")" + member + R"(","filePath":")" + file + R"(",)";
    EXPECT_EQ(masked(r.text), masked(R"({"cells":[)" + prefix +
                                     R"("propertyId":"tags","operation":"set","value":{"selectedOptions":[")" +
                                     work.tag_id + R"(","<uuid>"]},"mutationVersion":)" + std::to_string(version) +
                                     R"(}],"dependentDeltas":[)" + prefix + R"("propertyId":")" + f +
                                     R"(","operation":"pending","value":{"formulaResult":{"status":"pending"}},)"
                                     R"("mutationVersion":)" +
                                     std::to_string(version) + "}]}"));
    auto profile = h.store->list_global_tags(true);
    ASSERT_EQ(profile.size(), 2u);
    EXPECT_EQ(profile[0].label + "," + profile[1].label, "Home,WORK");
    EXPECT_EQ(profile[0].color_json.value_or(""), R"({"kind":"theme","token":"gray"})");
    EXPECT_EQ(r.value["cells"][0]["value"]["selectedOptions"][1], profile[0].tag_id);
    // The file became a member under its name; the bundle carries the tags' definitions.
    EXPECT_EQ(h.q(h.d, "SELECT basename FROM members WHERE member_id = '" + member + "'"), "plan.md");

    // A label differing from a tag only in a non-ASCII capital makes a new tag; two such labels in one
    // call are one label.
    korvel::folder_store::profile_globals::GlobalTagWrite accent = work;
    accent.tag_id = "00000000-0000-4000-8000-000000000043";
    accent.label = "\xc3\xa9t\xc3\xa9";  // "été"
    h.store->upsert_global_tag(accent, 2);
    r = labels({"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"});  // "ÉTÉ", "été"
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(r.value["cells"][0]["value"]["selectedOptions"].size(), 1u);
    EXPECT_NE(r.value["cells"][0]["value"]["selectedOptions"][0], accent.tag_id);
    EXPECT_EQ(h.store->list_global_tags(true).size(), 4u);

    // A retired tag is never chosen again: its label makes a new active tag.
    h.store->retire_global_tag(work.tag_id, 3);
    r = labels({"work"});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(r.value["cells"][0]["value"]["selectedOptions"][0], work.tag_id);

    // Nothing but blanks clears the cell.
    r = labels({" ", ""});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["cells"][0]["operation"], "clear");
    EXPECT_TRUE(r.value["cells"][0]["value"].is_null());
    EXPECT_EQ(r.text.find(R"("value":null)") != std::string::npos, true) << r.text;
    EXPECT_EQ(h.q(h.d, "SELECT count(*) FROM member_option_values WHERE global_slot = 'tags' AND member_id = '" +
                           member + "'"),
              "0");

    // Argument failures name the key.
    EXPECT_EQ(
        h.error("set_workspace_folder_tags_cmd",
                {{"workspacePath", h.d.root_path}, {"filePath", file}, {"filename", "plan.md"}, {"tags", "Work"}}),
        "invalid args `tags` for command `set_workspace_folder_tags_cmd`: invalid type: string \"Work\", expected a "
        "sequence");
    EXPECT_EQ(h.error("set_workspace_folder_tags_cmd", {{"workspacePath", h.d.root_path},
                                                        {"filePath", "plan.md"},
                                                        {"filename", "plan.md"},
                                                        {"tags", json::array()}})
                  .substr(0, 72),
              "invalid args `filePath` for command `set_workspace_folder_tags_cmd`: the");
}

}  // namespace
