// The workspace schema kept in a bundle's presentation.json: the document read into a schema, and
// schema writes on real bundles, which keep what the schema does not describe (the folder's other
// default view settings among them) and refuse folders that are not registered Workspace Folders.
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/transitions.hpp"
#include "workspace/home_fixture.hpp"
#include "services/workspace/db_schema.hpp"

using namespace korvel::services::workspace;
namespace types = korvel::services::workspace::types;
using namespace wsfixture;
using json = nlohmann::json;
using types::DefaultViewConfig;
using types::WorkspacePageConfig;
using types::WorkspaceSchema;

namespace {

const st::Uuid kFolder = st::Uuid::parse("id", "12345678-0000-4000-8000-000000000001");

json presentation_file(const Home& h) { return json::parse(testutil::read_file(h.bundle / "presentation.json")); }

// Puts view state into the folder defaults the way another part of the app does (the view mode and
// the columns of the folder's default view).
void set_folder_defaults(Home& h, const json& defaults) {
    auto doc = h.store->load_presentation().document;
    json value = doc.to_json();
    value["folderDefaults"] = defaults;
    h.store->replace_authored_presentation(doc.presentation_revision,
                                           st::StructuredPresentationDocument::from_json(value), 1500);
}

}  // namespace

TEST(SchemaFromDocument, FieldsAndRefusals) {
    // A document without folder defaults still gives a default view, with no field set.
    const auto bare = db::schema_from_presentation_document(kFolder, json::object());
    EXPECT_EQ(bare.version, 15u);
    EXPECT_EQ(bare.workspace_id, kFolder.str());
    EXPECT_EQ(bare.default_view, DefaultViewConfig{});
    EXPECT_FALSE(bare.page);
    EXPECT_TRUE(bare.saved_views.empty());
    EXPECT_FALSE(bare.name);
    EXPECT_TRUE(bare.properties.empty());
    EXPECT_FALSE(bare.active_view_id);

    const auto full = db::schema_from_presentation_document(kFolder, json::parse(R"({
        "folderDisplay": {"name": "N", "icon": "box", "iconColor": {"kind": "theme", "token": "blue"}},
        "page": {"propertyOrder": ["p"], "compactProperties": true},
        "folderDefaults": {"sortBy": "name", "sortDirection": "asc", "groupByProperty": 5, "viewMode": "board"},
        "savedViews": [{"id": "v", "name": "V", "viewMode": "table"}]})"));
    EXPECT_EQ(full.name, std::optional<std::string>("N"));
    EXPECT_EQ(full.icon, std::optional<std::string>("box"));
    EXPECT_EQ(full.icon_color, (types::OptionColor{types::OptionColor::Theme{types::OptionThemeColor::Blue}}));
    ASSERT_TRUE(full.page);
    EXPECT_EQ(full.page->property_order, std::vector<std::string>{"p"});
    EXPECT_TRUE(full.page->compact_properties);
    EXPECT_EQ(full.default_view, (DefaultViewConfig{"name", "asc", std::nullopt}));
    ASSERT_EQ(full.saved_views.size(), 1u);
    EXPECT_EQ(full.saved_views[0].view_mode, "table");

    // Tolerated shapes.
    for (const char* doc : {R"({"page": {}})", R"({"page": null})", R"({"page": []})",
                            R"({"folderDisplay": {"name": 3}})", R"({"folderDefaults": "x"})", "[]"}) {
        const auto s = db::schema_from_presentation_document(kFolder, json::parse(doc));
        EXPECT_FALSE(s.page) << doc;
        EXPECT_FALSE(s.name) << doc;
    }
    // Refused shapes.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"savedViews": null})", "Invalid Structured Folder saved views: "},
        {R"({"savedViews": [{"id": "v"}]})", "Invalid Structured Folder saved views: "},
        {R"({"folderDisplay": {"iconColor": null}})", "Invalid Structured Folder icon color: "},
        {R"({"page": {"fullWidth": "yes"}})", "Invalid Structured Folder page presentation: "},
    };
    for (const auto& [doc, prefix] : refused) {
        const std::string e = error_of([&] { db::schema_from_presentation_document(kFolder, json::parse(doc)); });
        EXPECT_TRUE(e.starts_with(prefix)) << doc << " → " << e;
    }
}

TEST(SchemaStore, WriteAndReadBack) {
    Home h;
    const auto first = db::get_schema_from_folder_store(*h.state, h.folder.string());
    EXPECT_EQ(first.workspace_id, h.made.folder_id);
    EXPECT_EQ(first.name, std::optional<std::string>("Work"));

    WorkspaceSchema s = first;
    s.name = "Renamed";
    s.icon = "box";
    s.icon_color = types::OptionColor{types::OptionColor::Rgb{10, 20, 30}};
    s.page = WorkspacePageConfig{{"b", "a"}, {{"a", "hidden"}}, true, false};
    s.default_view = DefaultViewConfig{"name", "desc", "status"};
    s.saved_views = db::schema_from_presentation_document(
                        kFolder, json::parse(R"({"savedViews": [{"id": "v1", "name": "Board", "viewMode": "board"}]})"))
                        .saved_views;
    // These are not written.
    s.version = 3;
    s.workspace_id = "something else";
    s.active_view_id = "v1";
    s.properties.push_back(global_slots::synthetic_global_properties_with_options({})[1]);
    db::save_schema_to_folder_store(*h.state, h.folder.string(), s);

    const auto back = db::get_schema_from_folder_store(*h.state, h.folder.string());
    WorkspaceSchema expected = s;
    expected.version = 15;
    expected.workspace_id = h.made.folder_id;
    expected.active_view_id.reset();
    expected.properties.clear();
    EXPECT_EQ(back, expected);
    const json file = presentation_file(h);
    EXPECT_EQ(file["folderDisplay"],
              json::parse(R"({"name":"Renamed","icon":"box","iconColor":{"kind":"rgb","r":10,"g":20,"b":30}})"));
    EXPECT_FALSE(file.contains("activeViewId"));

    // A schema with no name, icon or colour removes the display; no page removes the page.
    WorkspaceSchema empty = back;
    empty.name.reset();
    empty.icon.reset();
    empty.icon_color.reset();
    empty.page.reset();
    empty.saved_views.clear();
    db::save_schema_to_folder_store(*h.state, h.folder.string(), empty);
    const json after = presentation_file(h);
    EXPECT_FALSE(after.contains("folderDisplay"));
    EXPECT_FALSE(after.contains("page"));
    const auto reread = db::get_schema_from_folder_store(*h.state, h.folder.string());
    EXPECT_FALSE(reread.name);
    EXPECT_TRUE(reread.saved_views.empty());
    EXPECT_EQ(reread.default_view, back.default_view);  // the default view stays
}

// A schema write changes only sortBy, sortDirection and groupByProperty of the folder defaults: the
// rest of the folder's default view (its view mode, its columns) survives, also a page update.
TEST(SchemaStore, WriteKeepsTheOtherDefaultViewSettings) {
    Home h;
    const json columns = json::parse(R"([{"propertyId": "name", "width": 240}])");
    set_folder_defaults(
        h, {{"viewMode", "board"}, {"columnConfig", columns}, {"sortBy", "old"}, {"groupByProperty", "g"}});
    WorkspaceSchema s = db::get_schema_from_folder_store(*h.state, h.folder.string());
    EXPECT_EQ(s.default_view, (DefaultViewConfig{"old", std::nullopt, "g"}));

    s.default_view = DefaultViewConfig{"name", "desc", std::nullopt};
    db::save_schema_to_folder_store(*h.state, h.folder.string(), s);
    json defaults = presentation_file(h)["folderDefaults"];
    EXPECT_EQ(defaults["viewMode"], "board");
    EXPECT_EQ(defaults["columnConfig"], columns);
    EXPECT_EQ(defaults["sortBy"], "name");
    EXPECT_EQ(defaults["sortDirection"], "desc");
    EXPECT_FALSE(defaults.contains("groupByProperty"));  // cleared by the schema

    db::update_page_config_in_folder_store(*h.state, h.folder.string(), WorkspacePageConfig{{"x"}, {}, false, true});
    const json file = presentation_file(h);
    EXPECT_EQ(file["folderDefaults"]["viewMode"], "board");
    EXPECT_EQ(file["folderDefaults"]["columnConfig"], columns);
    EXPECT_EQ(file["folderDefaults"]["sortBy"], "name");
    EXPECT_EQ(file["page"]["propertyOrder"], json::array({"x"}));
    EXPECT_EQ(file["page"]["fullWidth"], true);

    // A schema without a default view drops only the three members it owns.
    s = db::get_schema_from_folder_store(*h.state, h.folder.string());
    s.default_view.reset();
    db::save_schema_to_folder_store(*h.state, h.folder.string(), s);
    defaults = presentation_file(h)["folderDefaults"];
    EXPECT_EQ(defaults["viewMode"], "board");
    EXPECT_FALSE(defaults.contains("sortBy"));
    EXPECT_FALSE(defaults.contains("sortDirection"));
    // The page survives a schema save that keeps it.
    EXPECT_EQ(presentation_file(h)["page"]["propertyOrder"], json::array({"x"}));
}

TEST(SchemaStore, OnlyRegisteredWorkspaceFoldersAreWritten) {
    Home h;
    const fs::path plain = h.make_folder("plain");
    EXPECT_EQ(error_of([&] { db::get_schema_from_folder_store(*h.state, plain.string()); }),
              "invalid profile store: Not a Structured Folder");
    EXPECT_EQ(error_of([&] { db::save_schema_to_folder_store(*h.state, plain.string(), WorkspaceSchema{}); }),
              "invalid profile store: Not a Structured Folder");

    // A portable bundle the profile has forgotten: readable, never written.
    h.store.reset();
    h.state->commit_authority(h.folder.string(),
                              {korvel::folder_store::FolderAuthorityIntent::ConvertStorage{
                                  korvel::folder_store::WorkspaceStorageMode::Portable}},
                              2000);
    h.state->forget_workspace_by_id(h.made.folder_id, 3000);
    ASSERT_TRUE(fs::exists(h.folder / ".korvel" / "presentation.json"));
    const std::string before = testutil::read_file(h.folder / ".korvel" / "presentation.json");
    auto s = db::get_schema_from_folder_store(*h.state, h.folder.string());
    EXPECT_EQ(s.name, std::optional<std::string>("Work"));
    s.name = "Changed";
    EXPECT_EQ(error_of([&] { db::save_schema_to_folder_store(*h.state, h.folder.string(), s); }),
              "invalid profile store: Structured Folder is not registered in this profile");
    EXPECT_EQ(testutil::read_file(h.folder / ".korvel" / "presentation.json"), before);
}
