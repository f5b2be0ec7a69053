// Portable bundles through the commands: inspection (read-only, verified first), open as copy with its
// identity rules, and discovery under a fake home with repositories, ignored and hidden folders,
// progress events and cancellation by scan id.
#include <gtest/gtest.h>

#include <atomic>

#include "workspace_commands/lifecycle_home.hpp"

namespace {

using wscmd::json;
using wscmd::LifecycleHome;
using wscmd::ordered_json;
namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;

std::string inspection(bool bundle, const std::optional<std::string>& id, bool collision, bool registered) {
    ordered_json j;
    j["hasPortableBundle"] = bundle;
    j["folderId"] = id ? ordered_json(*id) : ordered_json(nullptr);
    j["hasCollision"] = collision;
    j["alreadyRegistered"] = registered;
    return j.dump();
}
std::string copy_answer(const std::string& id, const fs::path& root) {
    ordered_json j;
    j["workspaceId"] = id;
    j["rootPath"] = root.string();
    j["storageRoot"] = (root / ".korvel").string();
    j["tagCapsuleConflicts"] = ordered_json::array();
    return j.dump();
}
std::string bundle_id(LifecycleHome& h, const fs::path& root) {
    return wstest::sql(root / ".korvel/metadata.db", "SELECT folder_id FROM workspace_state");
}

TEST(WorkspaceBundleCommands, InspectTellsFreeTakenAndOwnBundles) {
    LifecycleHome h;
    fs::create_directories(h.root / "plain");
    const auto mine = h.portable("mine");
    wstest::run("cp -a " + wstest::quote(mine.root_path) + " " + wstest::quote(h.root / "copy"));
    const fs::path fresh = h.unregistered("fresh");
    const struct {
        fs::path path;
        std::string answer;
    } cases[] = {
        {h.root / "plain", inspection(false, std::nullopt, false, false)},
        {mine.root_path, inspection(true, mine.workspace_id, false, true)},
        {h.root / "copy", inspection(true, mine.workspace_id, true, false)},
        {fresh, inspection(true, bundle_id(h, fresh), false, false)},
    };
    for (const auto& c : cases) {
        const auto r = h.call("inspect_portable_workspace_cmd", {{"path", c.path.string()}});
        EXPECT_EQ(r.text, c.answer) << c.path;
    }
}

TEST(WorkspaceBundleCommands, InspectVerifiesAForeignBundleBeforeReadingItAndWritesNothing) {
    LifecycleHome h;
    // Bundles as a download could bring them: a newer schema version, a foreign application id, an
    // object the bundle schema does not have, and a database in write-ahead-log mode.
    const struct {
        const char* name;
        const char* tamper;
        const char* error;
    } cases[] = {
        {"version", "PRAGMA user_version = 7;", "Structured Folder schema version 7 is not supported"},
        {"foreign", "PRAGMA application_id = 42;", "metadata.db application ID 42 is incompatible"},
        {"extra", "CREATE TABLE planted (x);", ""},
        {"wal", "PRAGMA journal_mode = WAL;", "uses write-ahead logging"},
    };
    for (const auto& c : cases) {
        const fs::path dir = h.unregistered(c.name);
        wstest::sql(dir / ".korvel/metadata.db", c.tamper);
        const std::string before = LifecycleHome::tree(dir);
        const std::string error = h.error("inspect_portable_workspace_cmd", {{"path", dir.string()}});
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.rfind("<answered>", 0), std::string::npos) << c.name;
        EXPECT_EQ(LifecycleHome::tree(dir), before) << c.name;
    }
}

TEST(WorkspaceBundleCommands, AMemberPathLeavingTheRootIsRefusedBeforeTheBundleIsUsed) {
    LifecycleHome h;
    const fs::path dir = h.unregistered("downloaded");
    // Written past the schema's own check, as a crafted file could hold it.
    wstest::sql(
        dir / ".korvel/metadata.db",
        "PRAGMA ignore_check_constraints = 1; INSERT INTO members VALUES ('6f1c2f0e-2b8a-4d55-9a41-1d2c3b4a5e6f', "
        "'../outside.txt', 'outside.txt', 'file', 'active', 1, 0, NULL, NULL, NULL, NULL, NULL, 0, 0);");
    const std::string before = LifecycleHome::tree(dir);
    // Looked at read-only, and opened to be adopted.
    EXPECT_EQ(h.error("inspect_portable_workspace_cmd", {{"path", dir.string()}}),
              "invalid profile store: member path leaves the Workspace Folder root");
    EXPECT_EQ(h.error("open_workspace_as_copy_cmd", {{"path", dir.string()}}),
              "invalid profile store: SQLite quick_check reported CHECK constraint failed in members");
    EXPECT_TRUE(h.registered_roots().empty());
    EXPECT_EQ(LifecycleHome::tree(dir), before);
}

TEST(WorkspaceBundleCommands, OpenAsCopyKeepsAFreeOrOwnIdentityAndForksATakenOne) {
    LifecycleHome h;
    const fs::path first = h.unregistered("first");
    const std::string id = bundle_id(h, first);
    // A free bundle is adopted with its id; opening it again keeps it.
    for (int i = 0; i < 2; ++i) {
        const auto r = h.call("open_workspace_as_copy_cmd", {{"path", first.string()}});
        EXPECT_EQ(r.text, copy_answer(id, first)) << i;
    }
    h.access->open_snapshot({first.string(), std::nullopt});

    // A copy of the folder holds the same id: it gets a new one, the first keeps its own.
    wstest::run("cp -a " + wstest::quote(first) + " " + wstest::quote(h.root / "second"));
    EXPECT_EQ(h.call("inspect_portable_workspace_cmd", {{"path", (h.root / "second").string()}}).text,
              inspection(true, id, true, false));
    const auto r = h.call("open_workspace_as_copy_cmd", {{"path", (h.root / "second").string()}});
    ASSERT_TRUE(r.ok) << r.text;
    const std::string forked = r.value["workspaceId"].get<std::string>();
    EXPECT_NE(forked, id);
    EXPECT_EQ(r.text, copy_answer(forked, h.root / "second"));
    EXPECT_EQ(bundle_id(h, h.root / "second"), forked);
    EXPECT_EQ(h.call("open_workspace_as_copy_cmd", {{"path", first.string()}}).text, copy_answer(id, first));
    EXPECT_EQ(h.call("inspect_portable_workspace_cmd", {{"path", (h.root / "second").string()}}).text,
              inspection(true, forked, false, true));
    // Both are open in the runtime under their own ids.
    EXPECT_EQ(h.access->open_snapshot({(h.root / "second").string(), std::nullopt}).descriptor.workspace_id, forked);
    EXPECT_EQ(h.access->open_snapshot({first.string(), std::nullopt}).descriptor.workspace_id, id);

    fs::create_directories(h.root / "plain");
    EXPECT_NE(h.error("open_workspace_as_copy_cmd", {{"path", (h.root / "plain").string()}}).rfind("<answered>", 0),
              0u);
}

// --- discovery -----------------------------------------------------------------------------------------

// An application whose first progress event of a scan cancels it, through the command the page uses.
struct CancellingApp : korvel::testing::FakeApp {
    korvel::lib::CommandTable* table = nullptr;
    std::atomic<bool> cancelled{false};
    void emit_all(const std::string& event, const json& payload) override {
        FakeApp::emit_all(event, payload);
        if (event == "korvel-colored:workspace-discovery-progress" && !cancelled.exchange(true))
            korvel::testing::invoke(*table, *this, "cancel_folder_scan_cmd", {{"scanId", payload["scanId"]}});
    }
};

std::vector<std::string> progress(const korvel::testing::FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& e : app.events())
        if (e.event == "korvel-colored:workspace-discovery-progress") out.push_back(e.payload.dump());
    return out;
}

// Home with 250 folders in all (home itself among them): two bundles found by the walk, a bundle in a
// repository's ignored build folder, in a hidden folder, in Library and one with a planted schema,
// which are not.
struct DiscoveryHome : LifecycleHome {
    fs::path repo = user / "code";
    DiscoveryHome() {
        fs::create_directories(repo);
        wstest::run("git -C " + wstest::quote(repo) + " init -q");
        testutil::write_file(repo / ".gitignore", "build/\n");
        unregistered("user/code/app");                          // 2 folders: code, code/app
        unregistered("user/code/build/out");                    // ignored with its subtree
        unregistered("user/.hidden/ws");                        // hidden
        unregistered("user/Library/ws");                        // a system folder below home
        const fs::path planted = unregistered("user/planted");  // 1 folder, not a bundle of ours
        wstest::sql(planted / ".korvel/metadata.db", "CREATE TRIGGER t AFTER INSERT ON members BEGIN SELECT 1; END;");
        unregistered("user/docs/notes");  // 2 folders
        // home, code, app, planted, docs, notes, many and 243 below it: 250 folders walked.
        for (int i = 0; i < 243; ++i) fs::create_directories(user / "many" / fmt::format("d{:03}", i));
    }
};

TEST(WorkspaceDiscoveryCommand, WalksHomeReportsProgressAndAnswersTheSortedRoots) {
    DiscoveryHome h;
    const auto outside = h.local("elsewhere");  // registered and local: answered wherever it lies

    const auto r = h.call("discover_workspaces_under_home_cmd", {{"scanId", "scan-7"}});
    ASSERT_TRUE(r.ok) << r.text;
    std::vector<std::string> expected = {(h.user / "code/app").string(), (h.user / "docs/notes").string(),
                                         outside.root_path};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.text, json(expected).dump());

    const auto events = progress(h.app);
    ASSERT_EQ(events.size(), 3u) << testing::PrintToString(events);
    for (size_t i = 0; i < 2; ++i) {
        const auto e = json::parse(events[i]);
        EXPECT_EQ(e["scanId"], "scan-7");
        EXPECT_EQ(e["scannedDirs"], 100 * (i + 1));
        EXPECT_TRUE(e["currentPath"].is_string());
    }
    // The final event carries no current path.
    EXPECT_EQ(json::parse(events[2]), json::parse(R"({"scanId":"scan-7","scannedDirs":250,"foundWorkspaces":2})"));
}

TEST(WorkspaceDiscoveryCommand, CancelledByItsScanIdSendsNoFinalEvent) {
    DiscoveryHome h;
    CancellingApp app;
    app.table = &h.table;
    app.states().manage(h.store);
    const auto a = korvel::testing::invoke(h.table, app, "discover_workspaces_under_home_cmd", {{"scanId", "scan-9"}});
    EXPECT_EQ(a.kind, korvel::testing::Answer::Error);
    EXPECT_EQ(a.text, "cancelled");
    const auto events = progress(app);
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(events);
    EXPECT_EQ(json::parse(events[0])["scannedDirs"], 100);
    // The scan's entry is gone: the same id starts afresh and finishes.
    const auto again = h.call("discover_workspaces_under_home_cmd", {{"scanId", "scan-9"}});
    EXPECT_TRUE(again.ok) << again.text;
}

}  // namespace
