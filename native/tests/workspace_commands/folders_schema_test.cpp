// The schema, saved-view and page-settings commands through the dispatcher: answers as text in key
// order, the view list's identity and order rules, the revisions a write raises, and a restart that
// reads everything back.
#include <gtest/gtest.h>

#include "folder_store/workspace_access/write_closures.hpp"
#include "workspace_commands/folders_fixture.hpp"

namespace {

using wscmd::CommandHome;
using wscmd::json;
using wscmd::ordered_json;
namespace closures = korvel::folder_store::workspace_access::closures;
namespace types = korvel::services::workspace::types;

// Sends an empty columnConfig and no groupDirection. The stored form in view_text is the reverse:
// the empty list is dropped and groupDirection is written as null.
json view(const std::string& id, const std::string& name, const std::string& mode = "list") {
    return {{"id", id}, {"name", name}, {"viewMode", mode}, {"columnConfig", json::array()}};
}
// The answer of one view as stored: the fields the record writes, in its order.
std::string view_text(const std::string& id, const std::string& name, const std::string& mode = "list") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","viewMode":")" + mode + R"(","groupDirection":null})";
}
// Reduces a view list to its ids in stored order, such as "a,b,c". Callers may pass a plain json
// as well, since the conversion keeps the order of an array.
std::string ids_of(const ordered_json& views) {
    std::string out;
    for (const auto& v : views) out += (out.empty() ? "" : ",") + v["id"].get<std::string>();
    return out;
}

struct SchemaHome : CommandHome {
    korvel::services::workspace::WorkspaceDescriptor d = local("Projects");
    // Adds the workspace path to the arguments of a command. The object is taken by value, so the
    // caller's copy stays as it was; a "path" already in it is replaced.
    json at(json args = json::object()) {
        args["path"] = d.root_path;
        return args;
    }
    // Read from the access runtime and not through a command. Tests compare it with a value taken
    // just before the write, so the starting number does not matter.
    uint64_t schema_revision() { return access->slot_for_path(d.root_path)->revisions().schema; }
    std::string views() { return call("get_saved_views_cmd", at()).text; }
};

TEST(WorkspaceFolderSchemaCommands, SchemaCarriesThePropertyListOfTheOpenSnapshot) {
    SchemaHome h;
    auto empty = h.call("get_workspace_schema_cmd", h.at());
    ASSERT_TRUE(empty.ok) << empty.text;
    EXPECT_EQ(empty.text,
              R"({"version":15,"workspaceId":")" + h.d.workspace_id + R"(","properties":[],"defaultView":{}})");

    // No id is passed for this property, so the checks below use the one in the returned
    // definition. The second property is given the id "rating".
    const auto status = closures::create_property(*h.access, h.d.root_path, std::nullopt, "Stage", "Stage",
                                                  types::PropertyType::Status, std::nullopt);
    closures::create_property(*h.access, h.d.root_path, "rating", "rating", "Rating", types::PropertyType::Rating,
                              std::nullopt);
    auto full = h.call("get_workspace_schema_cmd", h.at());
    ASSERT_TRUE(full.ok) << full.text;
    // The global slot first, then the workspace's own definitions, each as the snapshot writes it.
    const auto expected = h.access->properties_for_path(h.d.root_path);
    ASSERT_EQ(full.value["properties"].size(), 2u) << full.text;
    EXPECT_EQ(full.value["properties"][0]["id"], "rating");
    EXPECT_EQ(full.value["properties"][1]["id"], status.id);
    EXPECT_EQ(full.value["properties"][1].dump(), types::to_text(expected[1]));
    // The property was created without a config, so these three options were filled in on
    // creation.
    EXPECT_EQ(full.value["properties"][1]["config"]["options"].size(), 3u);
}

TEST(WorkspaceFolderSchemaCommands, SavedViewsKeepTheirPlaceAndOrder) {
    SchemaHome h;
    // Reading views opens no workspace slot.
    EXPECT_EQ(h.views(), "[]");
    // Checked before the first write, and after local() has registered the workspace: registering
    // alone opens no slot either.
    EXPECT_EQ(h.access->registered_count(), 0u);

    auto saved = h.call("save_workspace_view_cmd", h.at({{"view", view("a", "First")}}));
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, view_text("a", "First"));
    ASSERT_TRUE(h.call("save_workspace_view_cmd", h.at({{"view", view("b", "Second", "grid")}})).ok);
    ASSERT_TRUE(h.call("save_workspace_view_cmd", h.at({{"view", view("c", "Third")}})).ok);
    // A view with more of its fields comes back as sent, in the record's order.
    const std::string rich_text =
        R"({"id":"r","name":"Rich","icon":"star","viewMode":"boards","sortCriteria":[{"property":"name","order":"asc"}],)"
        R"("filterGroup":{"logic":"or","children":[{"type":"condition","id":"f1","property":"size","operator":"gt","value":10}]},)"
        R"("groupByProperty":"stage","groupDirection":"desc","collapsedGroups":[],"showFiles":false,)"
        R"("columnConfig":[{"id":"name","visible":true,"width":240,"order":0,"frozen":true}],"calculationRowVisible":true,)"
        R"("itemSize":1.5,"viewOptionOverrides":{"a":[true],"z":1}})";
    // Parsing into json sorts the keys by name, so the view is sent in another order than
    // rich_text has. Getting rich_text back shows that the order comes from the record and not
    // from the sender.
    auto rich = h.call("save_workspace_view_cmd", h.at({{"view", json::parse(rich_text)}}));
    EXPECT_EQ(rich.text, rich_text);
    // Index 3, as a new view goes to the end, behind a, b and c.
    EXPECT_EQ(h.call("get_saved_views_cmd", h.at()).value[3].dump(), rich_text);
    // Removed again so that the lists below hold a, b and c alone. A command with nothing to
    // return answers null.
    ASSERT_EQ(h.call("delete_workspace_view_cmd", h.at({{"viewId", "r"}})).text, "null");
    // The same id again: replaced in its place.
    ASSERT_TRUE(h.call("save_workspace_view_cmd", h.at({{"view", view("a", "Renamed", "boards")}})).ok);
    EXPECT_EQ(h.views(), "[" + view_text("a", "Renamed", "boards") + "," + view_text("b", "Second", "grid") + "," +
                             view_text("c", "Third") + "]");
    // The schema carries the same list.
    EXPECT_EQ(ids_of(h.call("get_workspace_schema_cmd", h.at()).value["savedViews"]), "a,b,c");

    struct Case {
        json ids;
        std::string answer;  // "null" or the failure text
        std::string order;   // the stored order afterwards
    };
    // The cases run in sequence, and each starts from the order the one before it left: the first
    // turns a,b,c into c,a,b and the three failures keep that. In c,a,a the count is right, but
    // the second a no longer matches a view that is still to be placed.
    const std::vector<Case> cases = {
        {{"c", "a", "b"}, "null", "c,a,b"},
        {{"c", "a"}, "Reorder must include every saved view id", "c,a,b"},
        {{"c", "a", "a"}, "View with ID 'a' not found", "c,a,b"},
        {{"c", "a", "z"}, "View with ID 'z' not found", "c,a,b"},
        {{"b", "c", "a"}, "null", "b,c,a"},
    };
    for (const auto& c : cases) {
        // Read anew for each case, because a successful reorder raises it by one.
        const uint64_t before = h.schema_revision();
        auto r = h.call("reorder_saved_views_cmd", h.at({{"viewIds", c.ids}}));
        EXPECT_EQ(r.text, c.answer) << c.ids.dump();
        EXPECT_EQ(ids_of(json::parse(h.views())), c.order) << c.ids.dump();
        // A write that failed raises nothing.
        EXPECT_EQ(h.schema_revision(), before + (r.ok ? 1 : 0)) << c.ids.dump();
    }

    // Ids are compared with regard to case: view a exists, and A is not found.
    EXPECT_EQ(h.call("delete_workspace_view_cmd", h.at({{"viewId", "A"}})).text, "View with ID 'A' not found");
    EXPECT_EQ(ids_of(json::parse(h.views())), "b,c,a");
    for (const char* id : {"c", "b", "a"})
        EXPECT_EQ(h.call("delete_workspace_view_cmd", h.at({{"viewId", id}})).text, "null");
    EXPECT_EQ(h.views(), "[]");
    // With no views left the schema drops the key altogether, while the view command still answers
    // an empty list.
    EXPECT_FALSE(h.call("get_workspace_schema_cmd", h.at()).value.contains("savedViews"));

    // Reordering no views with no ids succeeds and is still a write.
    const uint64_t before = h.schema_revision();
    EXPECT_EQ(h.call("reorder_saved_views_cmd", h.at({{"viewIds", json::array()}})).text, "null");
    EXPECT_EQ(h.schema_revision(), before + 1);
}

TEST(WorkspaceFolderSchemaCommands, SchemaAndPageWritesReplaceWholeSections) {
    SchemaHome h;
    // This view is here to be removed: the schema saved further down carries an empty view list.
    ASSERT_TRUE(h.call("save_workspace_view_cmd", h.at({{"view", view("a", "First")}})).ok);

    // The page settings are replaced as one unit: fields of the old settings never survive.
    ASSERT_EQ(h.call("update_workspace_page_config_cmd", h.at({{"page",
                                                                {{"propertyOrder", {"p1", "p2"}},
                                                                 {"propertyVisibility", {{"p1", "hidden"}}},
                                                                 {"compactProperties", true}}}}))
                  .text,
              "null");
    EXPECT_EQ(h.call("get_workspace_schema_cmd", h.at()).value["page"].dump(),
              R"({"propertyOrder":["p1","p2"],"propertyVisibility":{"p1":"hidden"},"compactProperties":true})");
    // Sends a single field. The order, the visibility and the compact flag set above must all be
    // gone afterwards.
    ASSERT_EQ(h.call("update_workspace_page_config_cmd", h.at({{"page", {{"fullWidth", true}}}})).text, "null");
    EXPECT_EQ(h.call("get_workspace_schema_cmd", h.at()).value["page"].dump(), R"({"fullWidth":true})");

    // The whole schema: display, default view and views as sent; properties and version ignored.
    json schema = {{"version", 3},
                   {"name", "Renamed"},
                   {"icon", "folder"},
                   {"iconColor", {{"kind", "theme"}, {"token", "blue"}}},
                   {"properties", json::array()},
                   {"defaultView", {{"sortBy", "name"}, {"sortDirection", "desc"}}},
                   {"savedViews", json::array()}};
    const uint64_t before = h.schema_revision();
    ASSERT_EQ(h.call("save_workspace_schema_cmd", h.at({{"schema", schema}})).text, "null");
    // The save changes the name, the icon, the default view and the view list, and still counts as
    // one write.
    EXPECT_EQ(h.schema_revision(), before + 1);
    // The version sent was 3 and the answer keeps 15. The schema sent had no page, and the
    // fullWidth set before is gone too: a save without a page section drops the stored one.
    EXPECT_EQ(
        h.call("get_workspace_schema_cmd", h.at()).text,
        R"({"version":15,"workspaceId":")" + h.d.workspace_id +
            R"(","name":"Renamed","icon":"folder","iconColor":{"kind":"theme","token":"blue"},"properties":[],"defaultView":{"sortBy":"name","sortDirection":"desc"}})");
    EXPECT_EQ(h.views(), "[]");
    // The summaries show the new display.
    auto list = h.call("list_workspace_folder_summaries_cmd");
    // Index 0 is enough, as this home has one workspace.
    EXPECT_EQ(list.value[0]["name"], "Renamed");
    EXPECT_EQ(list.value[0]["iconColor"].dump(), R"({"kind":"theme","token":"blue"})");

    // Argument and registration failures.
    EXPECT_EQ(h.error("save_workspace_schema_cmd", h.at({{"schema", {{"name", "x"}}}}))
                  .rfind("invalid args `schema` for command `save_workspace_schema_cmd`: ", 0),
              0u);
    std::filesystem::create_directories(h.root / "Plain");
    const std::string plain = (h.root / "Plain").string();
    // The same unregistered folder gives two different texts: saving a view reports the missing
    // descriptor, while the two reads below pass on the store's own message. Code that matches on
    // the text has to know both.
    EXPECT_EQ(h.error("save_workspace_view_cmd", {{"path", plain}, {"view", view("a", "A")}}),
              "Not a Korvel Workspace Folder (descriptor not found)");
    EXPECT_EQ(h.error("get_saved_views_cmd", {{"path", plain}}), "invalid profile store: Not a Structured Folder");
    EXPECT_EQ(h.error("get_workspace_schema_cmd", {{"path", plain}}), "invalid profile store: Not a Structured Folder");
}

TEST(WorkspaceFolderSchemaCommands, ARestartReadsViewsAndPageBack) {
    SchemaHome h;
    ASSERT_TRUE(h.call("save_workspace_view_cmd", h.at({{"view", view("v1", "Kept")}})).ok);
    ASSERT_TRUE(h.call("save_workspace_view_cmd", h.at({{"view", view("v2", "Also", "grid")}})).ok);
    ASSERT_TRUE(h.call("update_workspace_page_config_cmd", h.at({{"page", {{"fullWidth", true}}}})).ok);

    // The second store, application and table are built while h still exists. They share nothing
    // with it but the home on disk, so what they answer was read from there.
    wscmd::Restarted again(h);
    // h.at only builds the arguments with the workspace path; the call itself goes through the
    // restarted program.
    EXPECT_EQ(again.call("get_saved_views_cmd", h.at()).text,
              "[" + view_text("v1", "Kept") + "," + view_text("v2", "Also", "grid") + "]");
    auto schema = again.call("get_workspace_schema_cmd", h.at());
    ASSERT_TRUE(schema.ok) << schema.text;
    EXPECT_EQ(schema.value["page"].dump(), R"({"fullWidth":true})");
    EXPECT_EQ(ids_of(schema.value["savedViews"]), "v1,v2");
}

}  // namespace
