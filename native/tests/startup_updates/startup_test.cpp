// The start-up command as windows send it: jobs, the log, the home tree, activation, concurrent
// windows, retries, and the deferred user-data reset.
#include <thread>

#include "app_store/app_database.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/store.hpp"
#include "commands/registry.hpp"
#include "commands/startup_updates.hpp"
#include "startup_updates/fixture.hpp"
#include "startup_updates/start_process.hpp"
#include "startup_updates/log.hpp"

using namespace korvel;
using json = nlohmann::json;
using app_store::AppDatabaseState;
using strings = std::vector<std::string>;
using testutil::kBothJobs;
using testutil::Process;

// The process is taken from before its first start to the call of a second window, so the order of
// the checks matters: the catalog command must fail before `start()` and work after it.
TEST(StartupUpdates, FirstStartThenSecondWindow) {
    testutil::World w;
    Process p;
    // `find` returns where the phrase begins, so comparing it with the length of the text before
    // it (68 characters) also pins that position. If the phrase is missing, `find` gives `npos`
    // and the check fails.
    EXPECT_EQ(p.call("list_work_environment_catalog_cmd").error.find("is not registered with the application"),
              std::string("state `appDb` needed by command `list_work_environment_catalog_cmd` ").size());

    // The whole JSON object is compared, so an extra key such as "notices" would fail this as well
    // as a missing or reordered id.
    EXPECT_EQ(p.start(), kBothJobs);
    EXPECT_EQ(startup_updates::load(w.log()),
              (startup_updates::StartupLog{1, "1.2.3", {"hard-profile-reset", "work-environment-session-to-app-db"}}));
    // The list is exact: a stray file left in the home tree fails the test, as does a missing one.
    // It holds no config.toml, because a first start does not write one.
    EXPECT_EQ(testutil::files(w.home),
              (strings{"bin/", "bin/korvel-capture-host", "data/", "data/app.db", "data/plugins.db", "data/profile.db",
                       "plugins/", "profile.json", "state/", "state/com.korvel.capture.chrome.json",
                       "state/com.korvel.capture.firefox.json", "themes/", "workspaces/"}));
    auto state = p.app.states().try_get<AppDatabaseState>();
    // The test must stop here if there is no state: two empty results would compare equal further
    // down, and the second window's check would prove nothing.
    ASSERT_TRUE(state);
    EXPECT_TRUE(p.call("list_work_environment_catalog_cmd").ok);

    // Another window: no job runs, nothing is opened twice, the same ids come back.
    p.app.app_version = "1.2.4";
    EXPECT_EQ(p.start(), kBothJobs);
    EXPECT_EQ(p.app.states().try_get<AppDatabaseState>(), state);
    // The log is written again even when no job was pending, so it names the version that started
    // last.
    EXPECT_EQ(startup_updates::load(w.log()).last_app_version, "1.2.4");
}

TEST(StartupUpdates, WindowsStartingAtOnceShareOneActivation) {
    testutil::World w;
    // An older session document that the session job moves, once.
    testutil::write(w.home / "state/session.json", R"({"session-main": {"tabs": 1}})");
    // There is no log yet, so the hard reset runs in this start too. With this marker in place the
    // session document written above is still there when the session job looks for it.
    testutil::write(w.home / "profile.json", R"({"profileEpoch": 2})");
    Process p;
    // The vector has its full size before a thread starts. It never reallocates, so the references
    // the threads hold stay valid.
    std::vector<testutil::Answer> answers(6);
    std::vector<std::thread> windows;
    // `a` refers to the vector's own element, so each thread writes a different answer and needs
    // no lock. The threads may also race to build the static command table, which C++ initialises
    // just once.
    for (auto& a : answers) windows.emplace_back([&] { a = p.call("run_startup_updates_cmd"); });
    // The joins must come before the answers are read. They make the threads' writes visible here,
    // and destroying a thread that was not joined would end the program.
    for (auto& t : windows) t.join();
    for (auto& a : answers) {
        EXPECT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.value, kBothJobs);
    }
    auto catalog = p.call("list_work_environment_catalog_cmd").value;
    // Six calls and one session document give one layout, so the document was moved a single time.
    EXPECT_EQ(catalog["layouts"].size(), 1u) << catalog.dump();
}

// The process begins the start-up while the page loads; the page's first call gets that outcome
// (the ids, what the user must be told, or the error), and later calls work as before.
TEST(StartupUpdates, BegunBeforeTheWindowAsks) {
    using korvel::commands::startup_updates::begin_startup_updates;
    {
        // Each block has its own World, so the cases share no files, and the trace text names the
        // case in a failure message.
        SCOPED_TRACE("a first start");
        testutil::World w;
        Process p;
        begin_startup_updates(p.app);
        begin_startup_updates(p.app);  // once per application
        EXPECT_EQ(p.start(), kBothJobs);
        EXPECT_TRUE(p.app.states().try_get<AppDatabaseState>());
        EXPECT_EQ(p.start(), kBothJobs);
        // Two begins and two calls leave each id in the log once.
        EXPECT_EQ(startup_updates::load(w.log()).completed_job_ids,
                  (strings{"hard-profile-reset", "work-environment-session-to-app-db"}));
    }
    {
        SCOPED_TRACE("a start that fails, then a retry");
        testutil::World w;
        testutil::write(w.home / "profile.json", R"({"profileEpoch": 2})");
        fs::create_directories(w.home / "data");
        // SQLite gives a new database the application ID 0 unless told otherwise, which is the 0
        // in the error expected below.
        testutil::sqlite3(w.home / "data/app.db", "CREATE TABLE mine(x);");
        Process p;
        begin_startup_updates(p.app);
        EXPECT_EQ(p.call("run_startup_updates_cmd").error, "app.db application ID 0 is not current");
        EXPECT_FALSE(p.app.states().try_get<AppDatabaseState>());
        fs::remove(w.home / "data/app.db");
        // With the cause gone, this call must run the start-up anew. Handing out the held error a
        // second time would leave the window stuck.
        EXPECT_EQ(p.start(), kBothJobs);
        EXPECT_TRUE(p.app.states().try_get<AppDatabaseState>());
    }
    {
        SCOPED_TRACE("a start with something to tell");
        testutil::World w;
        {
            // The inner block destroys this process before the app.db it opened is replaced.
            Process first;
            first.start();
        }
        fs::remove(w.home / "data/app.db");
        // These bytes lack the SQLite file header, so this is no database at all. Such a file lets
        // the start succeed with a notice, while a readable database with a foreign application ID
        // makes it fail.
        testutil::write(w.home / "data/app.db", std::string(4096, '\x7f'));
        Process p;
        begin_startup_updates(p.app);
        auto a = p.call("run_startup_updates_cmd");
        ASSERT_TRUE(a.ok) << a.error;
        // This has to be an ASSERT: `operator[]` on a non-const JSON object inserts a null for a
        // missing key, and the size check below would then report 0 instead of the real cause.
        ASSERT_TRUE(a.value.contains("notices")) << a.value.dump();
        EXPECT_EQ(a.value["notices"].size(), 1u);
        // A notice is handed out once, so a second window does not show it again.
        EXPECT_FALSE(p.call("run_startup_updates_cmd").value.contains("notices"));
    }
}

TEST(StartupUpdates, AFailingJobStaysPendingAndRetryCompletes) {
    testutil::World w;
    testutil::write(w.home / "profile.json", R"({"profileEpoch": 2})");
    fs::create_directories(w.home / "data");
    testutil::sqlite3(w.home / "data/app.db", "CREATE TABLE mine(x);");  // not ours: the session job fails
    Process p;
    auto a = p.call("run_startup_updates_cmd");
    // The error has no "failed to activate" prefix because the session job met the file first,
    // before activation was reached.
    EXPECT_EQ(a.error, "app.db application ID 0 is not current");
    EXPECT_FALSE(fs::exists(w.log())) << "the hard reset ran but is not recorded: the run failed";
    EXPECT_FALSE(p.app.states().try_get<AppDatabaseState>());

    fs::remove(w.home / "data/app.db");
    // Since nothing was recorded, the retry runs the hard reset a second time over the same tree.
    // The jobs must therefore bear being repeated after a partly finished run.
    EXPECT_EQ(p.start(), kBothJobs);
    EXPECT_TRUE(p.app.states().try_get<AppDatabaseState>());
}

TEST(StartupUpdates, AForeignAppDbFailsActivationUntilFixed) {
    testutil::World w;
    {
        // This start records both jobs, so the next process skips them and meets the foreign file
        // in the activation step instead.
        Process first;
        first.start();
    }
    fs::remove(w.home / "data/app.db");
    testutil::sqlite3(w.home / "data/app.db", "CREATE TABLE mine(x);");
    Process p;
    auto a = p.call("run_startup_updates_cmd");
    EXPECT_EQ(a.error, "failed to activate app.db at " + (w.home / "data/app.db").string() +
                           ": app.db application ID 0 is not current");
    EXPECT_FALSE(p.app.states().try_get<AppDatabaseState>());
    // The failed start neither replaced the user's file nor added tables to it.
    EXPECT_EQ(testutil::sqlite3(w.home / "data/app.db", "SELECT name FROM sqlite_master;"), "mine");

    fs::remove(w.home / "data/app.db");  // the user moves it away; Retry makes and opens a new one
    EXPECT_EQ(p.start(), kBothJobs);
    EXPECT_TRUE(p.app.states().try_get<AppDatabaseState>());
}

TEST(StartupUpdates, ACurrentTreeWithoutMarkerAndLogKeepsEverything) {
    // A new machine (a fresh data folder) on a home tree whose profile.json went missing.
    testutil::World w;
    {
        Process first;
        first.start();
        first.call("commit_layout_cmd", json{{"commit",
                                              {{"upsert",
                                                {{"id", "l"},
                                                 {"name", "Mine"},
                                                 {"createdAtUnixMs", 1},
                                                 {"updatedAtUnixMs", 2},
                                                 {"snapshotJson", "{}"}}}}}});
    }
    testutil::write(w.home / "config.toml", "[appearance]\nui_zoom = 1.25\n");
    testutil::write(w.home / "state/session.json", R"({"state": {"x": 1}})");
    testutil::write(w.home / "workspaces/w/notes.md", "mine");
    fs::remove(w.home / "profile.json");
    // The log goes with the data folder, so both jobs are pending again, and the missing
    // profile.json leaves the hard reset without its marker.
    fs::remove_all(w.data);
    Process p;
    EXPECT_EQ(p.start(), kBothJobs);
    EXPECT_EQ(testutil::read(w.home / "config.toml"), "[appearance]\nui_zoom = 1.25\n");
    EXPECT_EQ(testutil::read(w.home / "state/session.json"), R"({"state": {"x": 1}})");
    EXPECT_EQ(testutil::read(w.home / "workspaces/w/notes.md"), "mine");
    // The session job runs again beside a session.json and an app.db that already holds a layout.
    // One layout means that it neither dropped the committed one nor added another.
    EXPECT_EQ(p.call("list_work_environment_catalog_cmd").value["layouts"].size(), 1u);
    EXPECT_TRUE(fs::exists(w.home / "profile.json"));
}

TEST(StartupUpdates, AHandWrittenConfigBeforeTheFirstStartIsKept) {
    testutil::World w;
    testutil::write(w.home / "config.toml", "# mine\n[appearance]\nui_zoom = 1.25\n");
    Process p;
    EXPECT_EQ(p.start(), kBothJobs);
    EXPECT_EQ(testutil::read(w.home / "config.toml"), "# mine\n[appearance]\nui_zoom = 1.25\n");
    // This is the tree of a plain first start plus config.toml: the file on its own does not make
    // the home count as a foreign folder.
    EXPECT_EQ(testutil::files(w.home),
              (strings{"bin/", "bin/korvel-capture-host", "config.toml", "data/", "data/app.db", "data/plugins.db",
                       "data/profile.db", "plugins/", "profile.json", "state/", "state/com.korvel.capture.chrome.json",
                       "state/com.korvel.capture.firefox.json", "themes/", "workspaces/"}));
    EXPECT_TRUE(p.app.states().try_get<AppDatabaseState>());
}

TEST(StartupUpdates, RecordingInterfaceJobs) {
    testutil::World w;
    Process p;
    p.start();
    for (int i = 0; i < 2; ++i) {
        // The inner braces make a one-element array. The same id is sent twice, and the log below
        // must still hold a single "x", placed after the ids of the start.
        auto a = p.call("record_completed_startup_updates_cmd", json{{"jobIds", {"x"}}});
        EXPECT_TRUE(a.ok && a.value.is_null()) << a.error;
    }
    EXPECT_EQ(
        startup_updates::load(w.log()),
        (startup_updates::StartupLog{1, "1.2.3", {"hard-profile-reset", "work-environment-session-to-app-db", "x"}}));
    // Here "jobIds" is a bare string, which is refused rather than taken as a list of one.
    EXPECT_EQ(p.call("record_completed_startup_updates_cmd", json{{"jobIds", "x"}}).error,
              "invalid args `jobIds` for command `record_completed_startup_updates_cmd`: invalid type: string \"x\", "
              "expected a sequence");
}

TEST(UserDataReset, IsCarriedOutAtTheNextStartBeforeAnyStoreOpens) {
    testutil::World w;
    Process running;
    running.start();
    running.call("commit_layout_cmd", json{{"commit",
                                            {{"upsert",
                                              {{"id", "l"},
                                               {"name", "Mine"},
                                               {"createdAtUnixMs", 1},
                                               {"updatedAtUnixMs", 2},
                                               {"snapshotJson", "{}"}}}}}});
    testutil::write(w.home / "config.toml", "[appearance]\n");
    testutil::write(w.home / "notes.txt", "not ours");
    testutil::write(w.cache / "artifact-cache/x", "cached");
    // The raw text is kept, not the parsed log, so that the comparison at the end notices any
    // rewrite with different content.
    const std::string log_before = testutil::read(w.log());

    auto a = running.call("reset_user_data_cmd");
    ASSERT_TRUE(a.ok) << a.error;
    // Nothing is deleted under the running services: the open app.db still takes writes.
    EXPECT_TRUE(fs::exists(w.home / "config.toml"));
    // This late write goes into the database that the restart will delete, so the arrangement must
    // be null afterwards.
    EXPECT_TRUE(running.call("set_dock_arrangement_cmd", json{{"snapshotJson", "{\"late\":1}"}}).ok);
    // Another window of the same process does not wipe the tree its services hold open.
    running.start();
    EXPECT_TRUE(fs::exists(w.home / "config.toml"));
    EXPECT_EQ(running.call("list_work_environment_catalog_cmd").value["layouts"].size(), 1u);

    // The restarted application wipes before the jobs and the stores, then makes a fresh tree.
    Process restarted;
    // `running` still exists in the same test program, so the wipe depends on the application
    // object being new and not on the process ID. The jobs are not pending; their ids come from
    // the log.
    EXPECT_EQ(restarted.start(), kBothJobs);
    EXPECT_EQ(testutil::files(w.home),
              (strings{"bin/", "bin/korvel-capture-host", "data/", "data/app.db", "data/plugins.db", "data/profile.db",
                       "notes.txt", "plugins/", "profile.json", "state/", "state/com.korvel.capture.chrome.json",
                       "state/com.korvel.capture.firefox.json", "themes/", "workspaces/"}));
    // The cache went with the reset; the start made a fresh artifact cache.
    EXPECT_FALSE(fs::exists(w.cache / "artifact-cache/x"));
    EXPECT_TRUE(fs::exists(w.cache / "artifact-cache/current.json"));
    EXPECT_EQ(restarted.call("list_work_environment_catalog_cmd").value["layouts"].size(), 0u);
    EXPECT_TRUE(restarted.call("get_dock_arrangement_cmd").value.is_null());
    EXPECT_EQ(testutil::read(w.log()), log_before) << "the jobs stay recorded";

    // The request is gone: the next start keeps what is there.
    restarted.call("set_dock_arrangement_cmd", json{{"snapshotJson", "{\"kept\":1}"}});
    Process later;
    later.start();
    // The snapshot comes back as the string that was sent, not as parsed JSON.
    EXPECT_EQ(later.call("get_dock_arrangement_cmd").value, "{\"kept\":1}");
}

TEST(UserDataReset, ARequestForAnotherHomeDeletesNothing) {
    testutil::World w;
    Process p;
    p.start();
    ASSERT_TRUE(p.call("reset_user_data_cmd").ok);
    testutil::write(w.dir / "other/config.toml", "x");
    testutil::write(w.dir / "other/profile.json", R"({"profileEpoch": 2})");
    // Just the home changes. The data folder stays the same, so this process finds a request that
    // was made for the other home.
    w.env.set("KORVEL_HOME", (w.dir / "other").string());
    Process other;
    other.start();
    EXPECT_TRUE(fs::exists(w.dir / "other/config.toml"));
    w.env.set("KORVEL_HOME", w.home.string());
    Process back;
    back.start();
    EXPECT_TRUE(fs::exists(w.home / "profile.json")) << "the dropped request does not come back";
}

TEST(UserDataReset, RefusesTargetsTheWipeWouldRefuse) {
    testutil::World w;
    w.env.set("KORVEL_HOME", "relative-home");
    Process p;
    // The target is checked when the reset is asked for, so the user gets the error at once and
    // not at the next start. The command needs no start-up before it.
    EXPECT_EQ(p.call("reset_user_data_cmd").error, "Korvel Home must be absolute for hard profile reset");
    w.env.set("KORVEL_HOME", w.home.string());
    // The home is valid again, so the refusal now comes from the cache root, which lies inside the
    // home and is thus not independent of it.
    w.env.set("XDG_CACHE_HOME", (w.home / "cache-inside").string());
    EXPECT_EQ(p.call("reset_user_data_cmd").error, "Hard-reset cache root is not an independent absolute path");
    // Neither refused call may leave a request behind, or the next start would try to act on it.
    EXPECT_FALSE(fs::exists(w.data / "user-data-reset-request"));
}

TEST(UserDataReset, WithTheJobsPendingAgainTheFreshTreeIsKept) {
    // The reset leaves the user's own files; a hard reset that runs again (its log was deleted)
    // must see the fresh tree as current, not as a foreign folder.
    testutil::World w;
    Process p;
    p.start();
    testutil::write(w.home / "notes.txt", "not ours");
    ASSERT_TRUE(p.call("reset_user_data_cmd").ok);
    // The log is deleted after the request and before the restart, so that one start has both the
    // wipe and the two jobs to do.
    fs::remove(w.log());
    Process restarted;
    EXPECT_EQ(restarted.start(), kBothJobs);
    EXPECT_TRUE(fs::exists(w.home / "notes.txt"));
    EXPECT_TRUE(fs::exists(w.home / "profile.json"));
}

// A start begins the whole-file checks of the registered bundles by itself: a bundle another program
// wrote while the app was closed has passed them before anything lists or opens it.
TEST(StartupUpdates, AStartChecksTheRegisteredBundlesAhead) {
    namespace st = korvel::folder_store::structured;
    testutil::World w;
    fs::path bundle;
    {
        Process first;
        first.start();
        const auto store = first.app.states().try_get<korvel::folder_store::FolderStoreState>();
        // The store is dereferenced below, so a missing state has to end the test here.
        ASSERT_TRUE(store);
        const fs::path folder = w.dir / "photos";
        fs::create_directories(folder);
        // `fs::canonical` throws for a path that does not exist, hence the folder is created
        // first. Only the bundle's path leaves this block; the store and its process are gone
        // before the file is changed from outside.
        bundle =
            store->create_structured_local_with_id(fs::canonical(folder).string(), std::nullopt, {}, std::nullopt, 1000)
                .storage_root;
    }
    testutil::sqlite3(bundle / "metadata.db", "UPDATE presentation_coordination SET updated_at_unix_ms = 2000;");
    // The change must leave the bundle unchecked. Otherwise the loop below could succeed without
    // the second start having done anything.
    EXPECT_FALSE(st::bundle_checked_ahead(bundle));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a check counts for a file that settled
    Process p;
    p.start();
    bool checked = false;
    // `start()` may return before the check is done, so the result is polled: at most 400 rounds
    // of 50 ms, about 20 seconds, ending at the first success. `p` stays alive meanwhile.
    for (int i = 0; i < 400 && !checked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        checked = st::bundle_checked_ahead(bundle);
    }
    EXPECT_TRUE(checked) << "no check of " << bundle << " began with the start";
}
