// The plugin commands through their dispatchers, and the plugin store in service activation: a
// plugins.db that cannot be opened disables the plugin databases only.
#include "commands/registry.hpp"
#include <chrono>
#include <future>

#include "lib/command_table.hpp"
#include "lib/router.hpp"
#include "plugin_store/runtime.hpp"
#include "startup_updates/fixture.hpp"

using namespace korvel;
using json = nlohmann::json;

namespace {

// The static is filled on the first call and returned by reference, so the Process objects and the
// Router below share one table. A command outside these three groups cannot be reached through it.
const lib::CommandTable& table() {
    static const lib::CommandTable t = [] {
        lib::CommandTable t;
        commands::register_startup_updates_commands(t);
        commands::register_work_environment_commands(t);
        commands::register_plugin_commands(t);
        return t;
    }();
    return t;
}

// Stands for one run of the program. A second Process in a test starts with a new app object,
// while the files under the World's home stay as the earlier run left them.
struct Process {
    testutil::FakeApp app;
    testutil::Answer call(const std::string& name, json args = json::object()) {
        return testutil::call(table(), app, name, std::move(args));
    }
};

}  // namespace

TEST(PluginCommands, AreAllInTheCommandTable) {
    for (const char* name : {"get_plugins_dir_cmd",
                             "read_plugin_manifest_cmd",
                             "read_plugin_file_cmd",
                             "list_installed_plugins_cmd",
                             "install_plugin_files_cmd",
                             "finalize_plugin_install_cmd",
                             "rollback_plugin_install_cmd",
                             "prepare_plugin_uninstall_cmd",
                             "finalize_plugin_uninstall_cmd",
                             "rollback_plugin_uninstall_cmd",
                             "uninstall_plugin_cmd",
                             "get_plugins_state_cmd",
                             "set_plugin_enabled_cmd",
                             "get_plugin_trust_state_cmd",
                             "set_plugin_trust_state_cmd",
                             "get_supported_plugin_api_version_cmd",
                             "plugin_database_begin_cmd",
                             "plugin_database_finish_cmd",
                             "plugin_database_select_cmd",
                             "plugin_database_execute_cmd",
                             "report_plugin_database_migration_cmd",
                             "get_migration_diagnostics_cmd",
                             "get_plugins_db_path_cmd"}) {
        // Looks in lib::command_table() and not in the local table() above, so registering a
        // command just for these tests would not satisfy the check.
        const auto* e = lib::command_table().find(name);
        // ASSERT rather than EXPECT, because the next line dereferences the entry.
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->kind, lib::CommandKind::Sync) << name;
    }
}

TEST(PluginCommands, ADamagedPluginsDbDisablesOnlyThePluginDatabases) {
    testutil::World w;
    { ASSERT_TRUE(Process().call("run_startup_updates_cmd").ok); }
    // The temporary Process above is destroyed at the end of its own statement, so the file exists
    // and that run's app is gone before the version is changed.
    testutil::sqlite3(w.home / "data/plugins.db", "PRAGMA user_version = 2;");
    Process p;  // the next start of the program
    auto start = p.call("run_startup_updates_cmd");
    // The start itself must succeed although the store does not open. The failure is only seen by
    // the commands that need the database.
    ASSERT_TRUE(start.ok) << start.error;
    EXPECT_TRUE(p.call("list_work_environment_catalog_cmd").ok);
    // The full text is compared, so a change in the wording of any layer (the command, the
    // activation or the identity check) shows up here.
    const std::string reason = "plugin databases are unavailable: failed to activate Plugin Store at " +
                               (w.home / "data/plugins.db").string() +
                               ": invalid plugin store: current plugin store has an incompatible host identity";
    EXPECT_EQ(p.call("plugin_database_select_cmd", {{"sql", "SELECT 1"}, {"params", json::array()}}).error, reason);
    EXPECT_EQ(p.call("plugin_database_begin_cmd").error, reason);

    // Once the file is fixed, the next start (a retry or another window) opens it.
    testutil::sqlite3(w.home / "data/plugins.db", "PRAGMA user_version = 1;");
    // The same Process is used on purpose: running the startup command again opens the store in an
    // app whose first attempt failed.
    ASSERT_TRUE(p.call("run_startup_updates_cmd").ok);
    auto rows = p.call("plugin_database_select_cmd", {{"sql", "SELECT ? AS v"}, {"params", {5}}});
    ASSERT_TRUE(rows.ok) << rows.error;
    EXPECT_EQ(rows.value, json::parse(R"([{"v":5}])"));
}

TEST(PluginCommands, AnEmptyPluginsDbLeftByACrashIsReplacedAtStart) {
    testutil::World w;
    { ASSERT_TRUE(Process().call("run_startup_updates_cmd").ok); }
    fs::remove(w.home / "data/plugins.db");
    // Leaves a file of zero bytes, which is a different case from a missing file: the path exists
    // but holds no schema.
    testutil::write(w.home / "data/plugins.db", "");
    Process p;
    ASSERT_TRUE(p.call("run_startup_updates_cmd").ok);
    // The startup command reports success even when the store cannot be opened, as the test above
    // shows, so its result proves nothing here. Finding the runtime among the app's states does.
    EXPECT_TRUE(p.app.states().try_get<plugin_store::PluginStoreRuntime>());
}

TEST(PluginCommands, DatabaseRoundTrip) {
    testutil::World w;
    Process p;
    // The runtime becomes part of the app's states during the startup command. Before that a
    // database command fails with this message instead of opening the file by itself.
    EXPECT_NE(p.call("plugin_database_begin_cmd").error.find("is not registered with the application"),
              std::string::npos);
    ASSERT_TRUE(p.call("run_startup_updates_cmd").ok);
    // The plugin named here belongs to the whole transaction: the CREATE TABLE below passes only
    // the owner token and is still allowed in the prefix p_acme_notes_.
    auto owner = p.call("plugin_database_begin_cmd", {{"pluginId", "acme.notes"}});
    ASSERT_TRUE(owner.ok) << owner.error;
    auto made = p.call(
        "plugin_database_execute_cmd",
        {{"sql", "CREATE TABLE p_acme_notes_t (x)"}, {"params", json::array()}, {"transactionOwner", owner.value}});
    ASSERT_TRUE(made.ok) << made.error;
    // The outer list holds one parameter, the array [1,2]. It is bound as a blob of two bytes,
    // which the select below reads back as [1,2].
    auto ins = p.call("plugin_database_execute_cmd", {{"sql", "INSERT INTO p_acme_notes_t VALUES (?)"},
                                                      {"params", {json::array({1, 2})}},
                                                      {"transactionOwner", owner.value}});
    EXPECT_EQ(ins.value, json::parse(R"({"rowsAffected":1,"lastInsertId":1})"));
    EXPECT_TRUE(p.call("plugin_database_finish_cmd", {{"transactionOwner", owner.value}, {"commit", true}}).ok);
    // A null transactionOwner counts as no owner. The call is admitted because the transaction has
    // been finished, and it sees the row because that finish was a commit.
    EXPECT_EQ(
        p.call("plugin_database_select_cmd",
               {{"sql", "SELECT x FROM p_acme_notes_t"}, {"params", json::array()}, {"transactionOwner", nullptr}})
            .value,
        json::parse(R"([{"x":[1,2]}])"));
    EXPECT_NE(p.call("plugin_database_begin_cmd", {{"pluginId", "Bad"}}).error, "");
    EXPECT_NE(p.call("plugin_database_select_cmd", {{"sql", "SELECT 1"}, {"params", 1}}).error, "");

    // The unknown field x is accepted here, while the missing currentVersion below is refused. The
    // trust state test at the end is stricter and refuses extra keys too.
    EXPECT_TRUE(p.call("report_plugin_database_migration_cmd",
                       {{"report", {{"pluginId", "acme.notes"}, {"phase", "ready"}, {"currentVersion", 1}, {"x", 1}}}})
                    .ok);
    EXPECT_NE(
        p.call("report_plugin_database_migration_cmd", {{"report", {{"pluginId", "acme.notes"}, {"phase", "ready"}}}})
            .error.find("missing field `currentVersion`"),
        std::string::npos);
    // The accepted report had the phase "ready" and the other one was refused, and neither leaves
    // a diagnostic.
    EXPECT_EQ(p.call("get_migration_diagnostics_cmd").value, json::array());
    EXPECT_EQ(p.call("get_supported_plugin_api_version_cmd").value, "1.0.0");
}

namespace {

// An answer that another thread can wait for, with the moment it came.
class AwaitedAnswer : public ipc::Responder {
    std::promise<std::pair<std::string, std::chrono::steady_clock::time_point>>
        promise_;  // first: the future below is taken from it

public:
    std::future<std::pair<std::string, std::chrono::steady_clock::time_point>> answer = promise_.get_future();

protected:
    void send_json(json v) override { done(v.dump()); }
    void send_bytes(ipc::Bytes b) override { done(b.data); }
    // Errors and results share one string, so the prefix is what lets a test tell them apart.
    void send_error(std::string m) override { done("error: " + m); }

private:
    // The time is taken on the thread that answers, so it does not depend on when the test reads
    // the future. A promise takes one value: a second answer would throw std::future_error.
    void done(std::string text) { promise_.set_value({std::move(text), std::chrono::steady_clock::now()}); }
};

}  // namespace

TEST(PluginCommands, ARunawayStatementNeverHoldsTheCommandThread) {
    testutil::World w;
    Process p;
    ASSERT_TRUE(p.call("run_startup_updates_cmd").ok);
    // Has to come after the startup command, which registers the runtime. The limit is short
    // enough for a test but leaves ample time for the quick command to answer first.
    p.app.states().try_get<plugin_store::PluginStoreRuntime>()->set_statement_limits_for_tests(
        plugin_store::StatementLimits{std::chrono::milliseconds(3000)});
    lib::Router router(table(), p.app, lib::runtime_executors());
    auto send = [&](const char* name, json args) {
        auto r = std::make_shared<AwaitedAnswer>();
        // The call and the test share the responder, so it stays alive until both have let go of
        // it.
        router.handle(ipc::Call{ipc::Request{.command = name, .args = std::move(args)}, r});
        return r;
    };
    // The recursion has no end condition and count(*) gives no row before its input ends, so only
    // the time limit can stop this statement.
    auto runaway =
        send("plugin_database_select_cmd",
             {{"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"},
              {"params", json::array()}});
    // A synchronous command sent after it answers while the statement still runs.
    auto quick = send("get_supported_plugin_api_version_cmd", json::object());
    // The 60 seconds only keep a broken build from hanging. ASSERT is needed because get() below
    // would block without a limit on an answer that never came.
    ASSERT_EQ(quick->answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(runaway->answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto [quick_text, quick_at] = quick->answer.get();
    auto [runaway_text, runaway_at] = runaway->answer.get();
    EXPECT_EQ(quick_text, "\"1.0.0\"");
    EXPECT_EQ(runaway_text,
              "error: plugin database row decoding failed: the statement ran longer than 3000 ms and was stopped");
    // Compares the moments of the answers, as the order of the two waits above says nothing about
    // which came first.
    EXPECT_LT(quick_at, runaway_at);
}

// The interface sends the whole trust state: a state of another shape is refused and the stored one
// stays, where it would otherwise read as an empty state.
TEST(PluginCommands, TheTrustStateOfTheWrongShapeIsRefused) {
    // No startup command is run: the trust state can be written and read without the plugin
    // database.
    testutil::World w;
    Process p;
    const json state = {{"approvedPermissions", json::object()},
                        {"installMeta", {{"acme.viewer", {{"sourceRepo", "acme/viewer"}}}}}};
    auto set = p.call("set_plugin_trust_state_cmd", {{"state", state}});
    ASSERT_TRUE(set.ok) << set.error;
    const json before = p.call("get_plugin_trust_state_cmd").value;
    ASSERT_EQ(before["installMeta"]["acme.viewer"]["sourceRepo"], "acme/viewer");
    // The cases are an unrelated key, an empty object, each of the two required keys without the
    // other, and both with an extra key. The keys must therefore match exactly.
    for (const json& bad : {json{{"a", {1}}}, json::object(), json{{"installMeta", json::object()}},
                            json{{"approvedPermissions", json::object()}},
                            json{{"approvedPermissions", json::object()}, {"installMeta", json::object()}, {"a", 1}}}) {
        const auto r = p.call("set_plugin_trust_state_cmd", {{"state", bad}});
        EXPECT_FALSE(r.ok) << bad;
        // rfind with position 0 tests for a prefix. The detail after the colon differs from case
        // to case and is left open.
        EXPECT_EQ(r.error.rfind("invalid args `state` for command `set_plugin_trust_state_cmd`: ", 0), 0u) << r.error;
    }
    EXPECT_EQ(p.call("get_plugin_trust_state_cmd").value, before);
}
