// The reconcile commands through the process's reconciler, and the developer-hidden flag.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "workspace_commands/lifecycle_home.hpp"
#include "services/workspace/lifecycle_ops.hpp"

namespace {

using wscmd::json;
using wscmd::LifecycleHome;
namespace fs = std::filesystem;

void files(const fs::path& root) {
    testutil::write_file(root / "a.txt", "a");
    testutil::write_file(root / "sub/b.txt", "b");
}

TEST(WorkspaceReconcileCommands, AnswerTheRunsCountsWhateverAllowHashRecoverySays) {
    LifecycleHome h;
    h.start_reconciler();
    const auto d = h.local("Projects");
    files(d.root_path);
    // The first run catalogues a.txt, sub and sub/b.txt; every later one finds them as they are.
    const json first = {{"path", d.root_path}};
    auto r = h.call("reconcile_workspace_cmd", first);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"active":0,"indexed":3,"missing":0,"recovered":0,"unwalked":[]})");
    for (const json& flag : {json(true), json(false), json(nullptr)}) {
        r = h.call("reconcile_workspace_cmd", {{"path", d.root_path}, {"allowHashRecovery", flag}});
        EXPECT_EQ(r.text, R"({"active":3,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})") << flag;
    }
    fs::remove(fs::path(d.root_path) / "a.txt");
    EXPECT_EQ(h.call("reconcile_workspace_cmd", first).text,
              R"({"active":2,"indexed":0,"missing":1,"recovered":0,"unwalked":[]})");

    EXPECT_EQ(h.error("reconcile_workspace_cmd", {{"path", d.root_path}, {"allowHashRecovery", "yes"}})
                  .rfind("invalid args `allowHashRecovery` for command `reconcile_workspace_cmd`: ", 0),
              0u);
    EXPECT_EQ(h.error("reconcile_workspace_cmd", {{"path", (h.root / "elsewhere").string()}}),
              "Not a Korvel Workspace Folder (descriptor not found)");
    EXPECT_EQ(h.error("reconcile_workspace_cmd", json::object()),
              "invalid args `path` for command `reconcile_workspace_cmd`: command reconcile_workspace_cmd missing "
              "required key path");

    // Runs that changed the catalog were told to every window.
    int told = 0;
    for (const auto& e : h.app.events())
        if (e.event == "workspace-catalog-reconciled") ++told;
    EXPECT_EQ(told, 2);
}

TEST(WorkspaceReconcileCommands, CallsTogetherAreAllAnswered) {
    LifecycleHome h;
    h.start_reconciler();
    const auto d = h.local("Projects");
    files(d.root_path);
    std::vector<std::string> answers(4);
    std::vector<std::thread> callers;
    for (auto& a : answers)
        callers.emplace_back([&] { a = h.call("reconcile_workspace_cmd", {{"path", d.root_path}}).text; });
    for (auto& t : callers) t.join();
    // Each waiter got the run that started after it: the first indexes, the others find the files.
    for (const auto& a : answers)
        EXPECT_TRUE(a == R"({"active":0,"indexed":3,"missing":0,"recovered":0,"unwalked":[]})" ||
                    a == R"({"active":3,"indexed":0,"missing":0,"recovered":0,"unwalked":[]})")
            << a;
    EXPECT_EQ(h.q(d, "SELECT count(*) FROM members WHERE lifecycle = 'active'"), "3");
}

TEST(WorkspaceReconcileCommands, QueueAnswersAtOnceAndTheRunFollows) {
    LifecycleHome h;
    h.start_reconciler();
    const auto d = h.local("Projects");
    files(d.root_path);
    const auto r = h.call("queue_workspace_reconcile_cmd", {{"path", d.root_path}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    // Nothing waits for the queued run: its event comes a moment later, and the bundle holds its members.
    auto told = [&] {
        for (const auto& e : h.app.events())
            if (e.event == "workspace-catalog-reconciled") return e.payload;
        return json();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (told().is_null() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(told()["result"], json::parse(R"({"active":0,"indexed":3,"missing":0,"recovered":0,"unwalked":[]})"));
    EXPECT_EQ(h.q(d, "SELECT count(*) FROM members WHERE lifecycle = 'active'"), "3");
    // A root that is no workspace is dropped without a failure.
    EXPECT_EQ(h.call("queue_workspace_reconcile_cmd", {{"path", (h.root / "elsewhere").string()}}).text, "null");
}

// Folders replaced by plain files outside Korvel: every queued run fails and is retried later, so the
// retries pile up while the timer waits for the earliest; the process goes on and the retries end.
TEST(WorkspaceReconcileCommands, QueuedRunsOfRootsReplacedByFilesRetryAndEnd) {
    LifecycleHome h;
    h.start_reconciler();
    std::vector<std::string> roots;
    for (int i = 0; i < 6; ++i) {
        const fs::path root = h.root / fmt::format("folder{}", i);
        fs::create_directories(root);
        const auto r = h.call("init_workspace_cmd", {{"path", root.string()}});
        ASSERT_TRUE(r.ok) << r.text;
        roots.push_back(root.string());
    }
    for (const auto& root : roots) {
        fs::remove_all(root);
        testutil::write_file(root, "not a folder");
    }
    for (int round = 0; round < 8; ++round) {
        for (const auto& root : roots)
            EXPECT_EQ(h.call("queue_workspace_reconcile_cmd", {{"path", root}}).text, "null");
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 37 % 300));
    }
    h.app.states().try_get<korvel::folder_store::member_catalog_reconciler::MemberCatalogReconciler>()->wait_idle();
    // The reconciler still answers: a run asked for now fails with the root's own failure.
    EXPECT_FALSE(h.call("reconcile_workspace_cmd", {{"path", roots[0]}}).ok);
}

TEST(WorkspaceReconcileCommands, UnavailableUntilTheReconcilerIsRegistered) {
    LifecycleHome h;
    const auto d = h.local("Projects");
    for (const char* name : {"reconcile_workspace_cmd", "queue_workspace_reconcile_cmd"})
        EXPECT_EQ(h.error(name, {{"path", d.root_path}}), "Member catalog reconciler is unavailable until Ready")
            << name;
}

TEST(WorkspaceDeveloperHiddenCommand, SetsTheFlagAndRefusesBadIds) {
    LifecycleHome h;
    const auto d = h.local("Projects");
    // Developer mode is the build's (a debug build is in it, any other is not), not the caller's word:
    // what a caller claims changes nothing about the decision.
#ifdef NDEBUG
    ASSERT_FALSE(korvel::services::workspace::lifecycle::developer_mode());
    for (const json& args : {json{{"workspaceId", d.workspace_id}, {"hidden", true}},
                             json{{"workspaceId", d.workspace_id}, {"hidden", true}, {"developerMode", true}}})
        EXPECT_EQ(h.error("set_workspace_developer_hidden_cmd", args),
                  "Hide from Workspaces is available only in developer mode")
            << args;
    EXPECT_FALSE(h.store->developer_hidden(d.workspace_id));
    return;
#endif
    ASSERT_TRUE(korvel::services::workspace::lifecycle::developer_mode());
    for (const json& args : {json{{"workspaceId", d.workspace_id}, {"hidden", true}},
                             json{{"workspaceId", d.workspace_id}, {"hidden", true}, {"developerMode", false}}}) {
        const auto r = h.call("set_workspace_developer_hidden_cmd", args);
        EXPECT_EQ(r.text, "null") << args;
        EXPECT_TRUE(h.store->developer_hidden(d.workspace_id));
    }
    EXPECT_EQ(h.call("set_workspace_developer_hidden_cmd", {{"workspaceId", d.workspace_id}, {"hidden", false}}).text,
              "null");
    EXPECT_FALSE(h.store->developer_hidden(d.workspace_id));

    const std::string unknown = "0b5f0a48-43a4-4d8e-9a59-3e1c7c1e2f10";
    const struct {
        json args;
        std::string error;
    } refusals[] = {
        {{{"workspaceId", "abc"}, {"hidden", true}}, "Invalid workspace ID: abc"},
        {{{"workspaceId", unknown}, {"hidden", true}}, "invalid profile store: Folder " + unknown + " not found"},
        {{{"workspaceId", d.workspace_id}},
         "invalid args `hidden` for command `set_workspace_developer_hidden_cmd`: command "
         "set_workspace_developer_hidden_cmd missing "
         "required key hidden"},
    };
    for (const auto& c : refusals) EXPECT_EQ(h.error("set_workspace_developer_hidden_cmd", c.args), c.error) << c.args;
    EXPECT_FALSE(h.store->developer_hidden(d.workspace_id));
}

}  // namespace
