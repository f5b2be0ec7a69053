// Malformed bodies through the whole command table of a started process: one command of each family,
// and in turn each of its arguments replaced by a value of the wrong type, a text holding a NUL, a
// relative path, over-long paths and an 8 MiB text. Every call is answered exactly once, what is not
// a value of its type is refused, a NUL in a path or a name is never accepted, and no answer repeats
// the 8 MiB (the sanitizer build runs this too: no report either).
#include <gtest/gtest.h>

#include <chrono>

#include "commands/registry.hpp"
#include "lib/command_table.hpp"
#include "startup_updates/fixture.hpp"

namespace {

using json = nlohmann::json;

const korvel::lib::CommandTable& table() {
    static const korvel::lib::CommandTable t = [] {
        korvel::lib::CommandTable t;
        korvel::commands::register_all(t);
        return t;
    }();
    return t;
}

// What the argument is: a path (absolute only), a text naming a file or an address (no NUL), a key
// looked up as it is (a NUL makes it one that matches nothing), any other value.
enum class Kind { Path, Text, Key, Other };

struct Arg {
    const char* key;
    Kind kind;
};

struct Command {
    const char* name;
    json args;              // a well-formed call (on files that need not exist)
    std::vector<Arg> keys;  // the arguments replaced in turn
};

}  // namespace

TEST(MalformedBodies, OneCommandOfEachFamilyRefusesThemAndGoesOn) {
    testutil::World w;
    testutil::FakeApp app;
    auto started = testutil::call(table(), app, "run_startup_updates_cmd");
    ASSERT_TRUE(started.ok) << started.error;
    const std::string d = (w.dir / "files").string();
    fs::create_directories(d);
    testutil::write(fs::path(d) / "a.txt", "a");
    const std::string a = d + "/a.txt";

    const std::vector<Command> commands = {
        {"get_macos_app_metadata_cmd", {{"appPath", d + "/X.app"}}, {{"appPath", Kind::Path}}},
        {"get_archive_preview_cmd",
         {{"archivePath", d + "/a.zip"}},
         {{"archivePath", Kind::Path}, {"maxEntries", Kind::Other}}},
        {"validate_bulk_rename_paths_cmd",
         {{"paths", json::array({{{"from", a}, {"to", d + "/b.txt"}}})}},
         {{"paths", Kind::Other}}},
        {"get_path_entry_cmd", {{"path", a}}, {{"path", Kind::Text}}},
        {"read_text_file_cmd", {{"path", a}}, {{"path", Kind::Path}, {"maxBytes", Kind::Other}}},
        {"check_conflicts_cmd",
         {{"sources", json::array({a})}, {"destDir", d}},
         {{"sources", Kind::Other}, {"destDir", Kind::Path}}},
        {"get_folder_stats_cmd", {{"path", d}}, {{"path", Kind::Path}}},
        {"get_git_info_cmd", {{"path", d}}, {{"path", Kind::Path}}},
        {"crop_image_cmd",
         {{"path", d + "/p.png"}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}},
         {{"path", Kind::Path}, {"x", Kind::Other}}},
        {"fetch_link_preview_cmd", {{"url", "mailto:nobody@example.invalid"}}, {{"url", Kind::Text}}},
        {"get_file_metadata_cmd", {{"path", a}}, {{"path", Kind::Path}}},
        {"upsert_network_bookmark_cmd", {{"req", {{"host", "nas"}, {"share", "media"}}}}, {{"req", Kind::Other}}},
        {"get_open_with_handlers_cmd", {{"path", a}}, {{"path", Kind::Path}}},
        {"read_plugin_file_cmd",
         {{"pluginId", "acme.viewer"}, {"filename", "main.js"}},
         {{"pluginId", Kind::Text}, {"filename", Kind::Text}}},
        {"set_plugin_trust_state_cmd",
         {{"state", {{"approvedPermissions", json::object()}, {"installMeta", json::object()}}}},
         {{"state", Kind::Other}}},
        {"search_files_cmd",
         {{"query", {{"query", "x"}, {"root", d}}}, {"generation", 1}},
         {{"query", Kind::Other}, {"generation", Kind::Other}}},
        {"sqlite_preview_list_tables_cmd", {{"path", d + "/x.db"}}, {{"path", Kind::Path}}},
        {"get_steam_game_preview_cmd", {{"installPath", d}}, {{"installPath", Kind::Path}}},
        {"get_image_thumbnail_cmd", {{"path", d + "/p.png"}}, {{"path", Kind::Path}}},
        {"decode_dds_cmd", {{"path", d + "/t.dds"}}, {{"path", Kind::Path}}},
        {"get_layout_snapshot_cmd", {{"layoutId", "x"}}, {{"layoutId", Kind::Key}}},
        {"init_workspace_cmd", {{"path", d + "/ws"}, {"name", "W"}}, {{"path", Kind::Path}, {"name", Kind::Text}}},
        {"get_properties_cmd", {{"workspacePath", d}}, {{"workspacePath", Kind::Path}}},
        {"set_file_note_cmd",
         {{"workspacePath", d}, {"filePath", a}, {"content", "n"}},
         {{"filePath", Kind::Path}, {"content", Kind::Text}}},
        {"get_file_relations_cmd",
         {{"workspacePath", d}, {"filePath", a}, {"propertyId", "p"}},
         {{"filePath", Kind::Path}}},
        {"set_file_property_value_cmd",
         {{"workspacePath", d}, {"filePath", a}, {"propertyId", "p"}, {"value", {{"valueText", "x"}}}},
         {{"workspacePath", Kind::Path}, {"value", Kind::Other}}},
        {"invalidate_derived_for_property_cmd",
         {{"workspacePath", d}, {"propertyId", "p"}},
         {{"workspacePath", Kind::Path}}},
        {"reconcile_workspace_cmd", {{"path", d}}, {{"path", Kind::Path}}},
        {"open_workspace_as_copy_cmd", {{"path", d}}, {{"path", Kind::Path}}},
        {"inspect_folder_presentation_cmd", {{"path", d}}, {{"path", Kind::Path}}},
    };

    const std::string huge(8 << 20, 'x');
    std::string deep;
    while (deep.size() < 8000) deep += "/dd";
    struct Value {
        json value;
        const char* what;
        bool wrong_type_for_texts;  // not a text at all
        bool nul;
        bool relative;
    };
    const std::vector<Value> values = {
        {7, "an integer", true, false, false},
        {-1.5, "a float", true, false, false},
        {true, "a boolean", true, false, false},
        {nullptr, "null", true, false, false},
        {json::array(), "an empty list", true, false, false},
        {json::array({1}), "a list", true, false, false},
        {json{{"a", json::array({1})}}, "an object", true, false, false},
        {d + "/a.txt" + std::string("\0.bak", 5), "a NUL", false, true, false},
        {std::string("\0", 1), "a lone NUL", false, true, true},
        {"rel/a.txt", "a relative path", false, false, true},
        {"", "an empty text", false, false, true},
        {"/" + std::string(300, 'n'), "a name over 255 bytes", false, false, false},
        {deep, "a path over PATH_MAX", false, false, false},
        {"/" + huge, "an 8 MiB path", false, false, false},
        {huge, "an 8 MiB text", false, false, true},
    };

    const auto started_at = std::chrono::steady_clock::now();
    for (const auto& c : commands) {
        ASSERT_NE(korvel::lib::command_table().find(c.name), nullptr) << c.name;
        for (const auto& arg : c.keys) {
            for (const auto& v : values) {
                json args = c.args;
                args[arg.key] = v.value;
                const auto r = korvel::testing::invoke(table(), app, c.name, args);
                const std::string where = fmt::format("{} with {} for `{}`", c.name, v.what, arg.key);
                ASSERT_EQ(r.count, 1) << where;
                if (r.kind == korvel::testing::Answer::Error) {
                    EXPECT_LT(r.text.size(), 2048u) << where << ": " << r.text.substr(0, 300);
                } else {
                    EXPECT_LT(r.value.dump().size() + r.text.size(), size_t{1} << 20) << where;
                }
                const bool text_like = arg.kind != Kind::Other;
                if ((text_like && v.wrong_type_for_texts) || (v.nul && arg.kind != Kind::Key) ||
                    (arg.kind == Kind::Path && v.relative)) {
                    EXPECT_EQ(r.kind, korvel::testing::Answer::Error) << where << ": " << r.value.dump().substr(0, 300);
                }
            }
        }
    }
    // Raw bodies: headers of the wrong form are refused and nothing is written.
    for (const std::string& header :
         {std::string("rel/x"), std::string("%zz"), std::string("/x%00y"), "/" + huge, d + "/%"}) {
        korvel::testing::Answer answer;
        korvel::ipc::Call call;
        call.request.command = "write_binary_file_cmd";
        call.request.window = "main";
        call.request.raw = true;
        call.request.body = "evil";
        call.request.headers = {{"X-Korvel-Path", header}};
        call.responder = std::make_shared<korvel::testing::RecordingResponder>(answer);
        table().find("write_binary_file_cmd")->run(call, app);
        ASSERT_EQ(answer.count, 1) << header.substr(0, 40);
        EXPECT_EQ(answer.kind, korvel::testing::Answer::Error) << header.substr(0, 40);
        EXPECT_LT(answer.text.size(), 2048u);
    }
    EXPECT_EQ(testutil::tree(d), (std::vector<std::string>{"a.txt"}));
    // The process still answers.
    EXPECT_TRUE(testutil::call(table(), app, "get_app_version_cmd").ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(240));
}
