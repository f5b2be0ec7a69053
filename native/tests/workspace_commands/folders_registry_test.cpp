// The registry commands through the dispatcher: summaries, registration, the questions about one
// root, and the three-way answer of the workspace test when the registry is busy.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/workspace/folders.hpp"
#include "workspace_commands/folders_fixture.hpp"

namespace {

using wscmd::CommandHome;
using wscmd::json;
using wscmd::ordered_json;
namespace fs = std::filesystem;

// Masks an id that cannot be known beforehand, leaving its length and the places of its dashes, so
// that it can be compared with the 8-4-4-4-12 pattern.
std::string uuid_shape(const std::string& id) {
    std::string out = id;
    for (char& c : out)
        if (c != '-') c = 'x';
    return out;
}

TEST(WorkspaceFolderRegistryCommands, InitListAndTheQuestionsAboutOneRoot) {
    CommandHome h;
    EXPECT_EQ(h.call("list_workspace_folder_summaries_cmd").text, "[]");

    // The inner folder sub is never registered itself. It serves below to show that a folder
    // inside a workspace is not taken for the workspace.
    fs::create_directories(h.root / "Notes" / "sub");
    const std::string notes = (h.root / "Notes").string();
    auto init = h.call("init_workspace_cmd", {{"path", notes}, {"name", "My notes"}});
    ASSERT_TRUE(init.ok) << init.text;
    const std::string id = init.value["workspaceId"];
    EXPECT_EQ(uuid_shape(id), "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx");
    // An icon that was not set is left out of this text, while the summary further down writes it
    // as null.
    EXPECT_EQ(init.text,
              R"({"version":15,"workspaceId":")" + id + R"(","name":"My notes","properties":[],"defaultView":{}})");

    // Without a name, and with null for the name: registered without a chosen name.
    for (const bool with_null : {false, true}) {
        const auto dir = h.root / (with_null ? "NullName" : "NoName");
        fs::create_directories(dir);
        json args = {{"path", dir.string()}};
        if (with_null) args["name"] = nullptr;
        auto r = h.call("init_workspace_cmd", args);
        ASSERT_TRUE(r.ok) << r.text;
        // The key itself must be absent; a null name in the answer would fail here.
        EXPECT_FALSE(r.value.contains("name")) << r.text;
    }

    auto list = h.call("list_workspace_folder_summaries_cmd");
    ASSERT_TRUE(list.ok) << list.text;
    ASSERT_EQ(list.value.size(), 3u) << list.text;
    // The row is found by its id, so the check does not depend on the order of the list. If no row
    // matches, this stays null and the text comparison below fails.
    ordered_json first;
    for (const auto& row : list.value)
        if (row["workspaceId"] == id) first = row;
    EXPECT_EQ(
        first.dump(),
        R"({"workspaceId":")" + id + R"(","rootPath":")" + notes +
            R"(","storageMode":"local","status":"active","developerHidden":false,"name":"My notes","icon":null,"iconColor":null})");

    // Made after the listing was checked, so the count of three above covers Notes, NoName and
    // NullName alone.
    const auto portable = h.portable("Carried");
    struct Case {
        std::string command;
        std::string path;
        // A string answer keeps its JSON quotes here, which tells the answer "local" from a
        // failure text.
        std::string answer;  // JSON text, or the failure text
        bool ok;
    };
    // The commands differ on a path that does not exist: the workspace test answers false, while
    // the storage mode and the navigation context fail. The navigation context gives the resolved
    // root, so Notes/sub/.. comes back as Notes. The relative path is turned away while the
    // arguments are read.
    const std::vector<Case> cases = {
        {"is_workspace_cmd", notes, "true", true},
        {"is_workspace_cmd", notes + "/sub", "false", true},
        {"is_workspace_cmd", notes + "/gone", "false", true},
        {"is_workspace_cmd", (h.root / "nowhere" / "deeper").string(), "false", true},
        {"is_workspace_cmd", portable.root_path, "true", true},
        {"get_workspace_id_cmd", notes, "\"" + id + "\"", true},
        {"get_workspace_id_cmd", notes + "/sub", "Not a Korvel Workspace Folder (descriptor not found)", false},
        {"get_workspace_storage_mode_cmd", notes, R"("local")", true},
        {"get_workspace_storage_mode_cmd", portable.root_path, R"("portable")", true},
        {"get_workspace_storage_mode_cmd", notes + "/sub", "Not a Korvel Workspace Folder (descriptor not found)",
         false},
        // A path that does not exist cannot be resolved: the store says so.
        {"get_workspace_storage_mode_cmd", notes + "/gone", "failed to resolve Folder path: No such file or directory",
         false},
        {"resolve_workspace_nav_context_cmd", notes, R"({"workspaceRoot":")" + notes + R"("})", true},
        {"resolve_workspace_nav_context_cmd", notes + "/sub", "null", true},
        {"resolve_workspace_nav_context_cmd", (h.root / "Notes" / "sub" / "..").string(),
         R"({"workspaceRoot":")" + notes + R"("})", true},
        {"resolve_workspace_nav_context_cmd", (h.root / "nowhere").string(),
         "failed to resolve Folder path: No such file or directory", false},
        {"is_workspace_cmd", "relative/path",
         "invalid args `path` for command `is_workspace_cmd`: the path is not absolute: relative/path", false},
    };
    for (const auto& c : cases) {
        auto r = h.call(c.command, {{"path", c.path}});
        EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.path << ": " << r.text;
        EXPECT_EQ(r.text, c.answer) << c.command << " " << c.path;
    }
}

TEST(WorkspaceFolderRegistryCommands, RegistrationFailuresAndMissingArguments) {
    CommandHome h;
    const auto d = h.local("Taken");
    // A folder that is already a workspace, and one that does not exist, are refused by the store.
    EXPECT_EQ(h.error("init_workspace_cmd", {{"path", d.root_path}}),
              "invalid profile store: Directory is already a Structured Folder");
    EXPECT_EQ(h.error("init_workspace_cmd", {{"path", (h.root / "absent").string()}}),
              "failed to resolve Folder path: No such file or directory");
    EXPECT_EQ(
        h.error("init_workspace_cmd", json::object()),
        "invalid args `path` for command `init_workspace_cmd`: command init_workspace_cmd missing required key path");
    // rfind with position 0 is a starts-with test: it looks for the prefix at the very beginning.
    // The words after the prefix are left open.
    EXPECT_EQ(h.error("get_workspace_id_cmd", {{"path", 7}})
                  .rfind("invalid args `path` for command `get_workspace_id_cmd`: ", 0),
              0u);
    // The one row is Taken, so the refused registrations left nothing in the list.
    EXPECT_EQ(h.call("list_workspace_folder_summaries_cmd").value.size(), 1u);

    // A name is at most 256 characters (not bytes); a longer one registers nothing and leaves the folder
    // as it was, so it can be made a workspace with a shorter name.
    const fs::path named = h.root / "Named";
    fs::create_directories(named);
    // The letter takes two bytes in UTF-8, so 256 of them make 512 bytes. A limit that counted
    // bytes would refuse this name, which has to pass at the end.
    std::string longest;
    for (int i = 0; i < 256; ++i) longest += "\u00e9";
    // The first name has 257 characters, one over the limit. The second has 8 << 20, that is
    // 8388608, to show that a huge name is refused quickly as well.
    for (const std::string& name : {longest + "x", std::string(8 << 20, 'n')}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(h.error("init_workspace_cmd", {{"path", named.string()}, {"name", name}}),
                  "Workspace name is longer than 256 characters");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(h.call("is_workspace_cmd", {{"path", named.string()}}).text, "false");
        // A refusal must come before anything is written into the folder, or the later
        // registration of the same folder could meet leftovers.
        EXPECT_FALSE(fs::exists(named / ".korvel"));
    }
    EXPECT_EQ(h.call("list_workspace_folder_summaries_cmd").value.size(), 1u);
    auto r = h.call("init_workspace_cmd", {{"path", named.string()}, {"name", longest}});
    // The failure text is cut to 200 bytes in case it carries the long name.
    ASSERT_TRUE(r.ok) << r.text.substr(0, 200);
    EXPECT_EQ(r.value["name"], longest);
}

TEST(WorkspaceFolderRegistryCommands, BeforeReadyOnlyTheStoreQuestionsAnswer) {
    // The store is registered with the application but the access runtime was never started.
    // Commands that need the runtime fail with one fixed text, and the two at the end are answered
    // without it.
    wscmd::BeforeReady h;
    const auto d = h.local("Early");
    EXPECT_EQ(h.call("list_workspace_folder_summaries_cmd").text, "Workspace access is unavailable until Ready");
    EXPECT_EQ(h.call("get_workspace_id_cmd", {{"path", d.root_path}}).text,
              "Workspace access is unavailable until Ready");
    EXPECT_EQ(h.call("get_workspace_storage_mode_cmd", {{"path", d.root_path}}).text,
              "Workspace access is unavailable until Ready");
    EXPECT_EQ(h.call("is_workspace_cmd", {{"path", d.root_path}}).text, "true");
    EXPECT_EQ(h.call("resolve_workspace_nav_context_cmd", {{"path", d.root_path}}).text,
              R"({"workspaceRoot":")" + d.root_path + R"("})");
}

TEST(WorkspaceFolderRegistryCommands, ListingDropsSlotsOfForgottenWorkspaces) {
    CommandHome h;
    const auto kept = h.local("Kept");
    const auto gone = h.local("Gone");
    // Asking for the id opens a slot for the workspace in the access runtime, so two slots exist
    // before one workspace is forgotten.
    ASSERT_TRUE(h.call("get_workspace_id_cmd", {{"path", kept.root_path}}).ok);
    ASSERT_TRUE(h.call("get_workspace_id_cmd", {{"path", gone.root_path}}).ok);
    ASSERT_EQ(h.access->registered_count(), 2u);
    // Goes to the store directly, past the access runtime, which therefore still holds the slot of
    // Gone until the listing runs.
    h.store->forget_workspace_by_id(gone.workspace_id, 1);
    auto list = h.call("list_workspace_folder_summaries_cmd");
    ASSERT_TRUE(list.ok) << list.text;
    EXPECT_EQ(list.value.size(), 1u);
    EXPECT_EQ(h.access->registered_count(), 1u);
    EXPECT_NE(h.access->registered_slot(kept.workspace_id), nullptr);
    EXPECT_EQ(h.access->registered_slot(gone.workspace_id), nullptr);
}

// A registry held by a long transition cannot say "no": the answer is unknown, and a caller that
// would register the folder on "no" gets a failure instead. Once the store is free the answer is real.
TEST(WorkspaceFolderRegistryCommands, WorkspaceTestIsUnknownWhileTheRegistryIsHeld) {
    CommandHome h;
    const auto d = h.local("Busy");
    // This is a reference to the command's own limit, so the change below reaches beyond this test
    // and has to be undone before it ends.
    auto& limit = korvel::commands::workspace::is_workspace_wait_limit();
    const auto saved = limit;
    limit = std::chrono::milliseconds(300);

    // Two signals in opposite directions: held tells this thread that the store is taken, and
    // release lets the holder go. Without the first, the command could run before the store is
    // held and get a real answer.
    std::promise<void> held;
    std::promise<void> release;
    // The callback blocks inside with_store, which keeps the store occupied until release is set.
    std::thread holder([&] {
        h.store->with_store([&](auto&) {
            held.set_value();
            release.get_future().wait();
            return 0;
        });
    });
    held.get_future().wait();
    const auto started = std::chrono::steady_clock::now();
    auto busy = h.call("is_workspace_cmd", {{"path", d.root_path}});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.text, "Could not tell whether '" + d.root_path +
                             "' is a Workspace Folder: the folder registry is busy; try again");
    // The clock was started before the call, so the full limit must have passed. There is no upper
    // bound, as a loaded machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    // A path that was never registered gets a failure too, because false would claim something the
    // command could not look up.
    auto other = h.call("is_workspace_cmd", {{"path", (h.root / "elsewhere").string()}});
    EXPECT_FALSE(other.ok) << other.text;
    // Must come before the join, which would otherwise wait forever. The checks above are all
    // EXPECT for the same reason: an early return would destroy a thread that is still joinable
    // and end the program.
    release.set_value();
    holder.join();
    limit = saved;

    EXPECT_EQ(h.call("is_workspace_cmd", {{"path", d.root_path}}).text, "true");
    EXPECT_EQ(h.call("is_workspace_cmd", {{"path", (h.root / "elsewhere").string()}}).text, "false");
}

}  // namespace
