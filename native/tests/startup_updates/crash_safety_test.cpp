// Data safety under crashes and a second process: a start killed (SIGKILL) between any two of its
// steps is followed by a normal start that succeeds; two processes saving the preferences and the
// session for seconds leave files that parse and hold the last acknowledged value of each key;
// temporary files left by killed or failed writes are removed at start; an app.db that is no
// database is kept aside and replaced.
#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <fstream>

#include "app_store/app_database.hpp"
#include "commands/registry.hpp"
#include "config/config.hpp"
#include "framework/services/store.hpp"
#include "startup_updates/fixture.hpp"
#include "startup_updates/start_process.hpp"
#include "startup_updates/log.hpp"
#include "startup_updates/notices.hpp"
#include "utils/runtime.hpp"
#include "utils/safe_file.hpp"
#include "support/test_hooks.hpp"

using namespace korvel;
using json = nlohmann::json;
using app_store::AppDatabaseState;
using strings = std::vector<std::string>;
using testutil::kBothJobs;
using testutil::Process;

namespace {

// A start hands its bundles' first checks to the blocking pool and returns; a fork while such work
// is inside the allocator would leave the child a lock that nobody releases (the sanitizer's
// allocator takes no lock around a fork). Here every thread of the pool takes one job at once, so
// none of them is still in earlier work once all have begun (and none waits more than 10 s for the
// others, should a thread of the pool be stuck).
void wait_for_the_blocking_pool() {
    constexpr int kThreads = runtime::kBlockingThreads;
    std::mutex m;
    std::condition_variable cv;
    int begun = 0;
    int ended = 0;
    for (int i = 0; i < kThreads; ++i)
        asio::post(runtime::global().blocking_pool(), [&] {
            std::unique_lock lock(m);
            ++begun;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return begun == kThreads; });
            ++ended;
            cv.notify_all();
        });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ended == kThreads; });
}

// Starts `body` in a child process (forked from the test's main thread only, while no other thread
// of the test works, so the child inherits no lock held half-way).
template <typename F>
pid_t spawn(F&& body) {
    wait_for_the_blocking_pool();
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            code = body();
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    return pid;
}

// How the child ended: "exit <n>" or "killed" (by SIGKILL).
std::string wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGKILL ? "killed" : "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

template <typename F>
std::string in_child(F&& body) {
    return wait_for(spawn(std::forward<F>(body)));
}

// A start in a child process that is killed at `point`.
std::string start_killed_at(const std::string& point) {
    return in_child([&] {
        ::setenv("KORVEL_TEST_CRASH_AT", point.c_str(), 1);
        Process p;
        return p.call("run_startup_updates_cmd").ok ? 0 : 1;
    });
}

const strings kCurrentTree = {"bin/",
                              "bin/korvel-capture-host",
                              "data/",
                              "data/app.db",
                              "data/plugins.db",
                              "data/profile.db",
                              "plugins/",
                              "profile.json",
                              "state/",
                              "state/com.korvel.capture.chrome.json",
                              "state/com.korvel.capture.firefox.json",
                              "themes/",
                              "workspaces/"};

}  // namespace

TEST(CrashSafety, AFirstStartKilledAtAnyPointIsCompletedByTheNextStart) {
    KORVEL_NEEDS_TEST_HOOKS();
    for (const char* point : {"app-db:built", "startup:jobs-ran", "before-rename:startup-log.json",
                              "startup:jobs-recorded", "ensure:folders-made", "before-rename:profile.json",
                              "ensure:marker-written", "ensure:app-db-made", "startup:tree-current"}) {
        SCOPED_TRACE(point);
        testutil::World w;
        ASSERT_EQ(start_killed_at(point), "killed");
        Process p;
        auto a = p.call("run_startup_updates_cmd");
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.value, kBothJobs);
        EXPECT_EQ(testutil::files(w.home), kCurrentTree) << "no temporary file is left either";
        EXPECT_EQ(testutil::files(w.data), (strings{"startup-log.json"}));
        EXPECT_TRUE(p.app.states().try_get<AppDatabaseState>());
        EXPECT_EQ(testutil::read(w.home / "profile.json"), "{\n  \"documentVersion\": 1,\n  \"profileEpoch\": 2\n}\n");
    }
}

TEST(CrashSafety, AStartKilledWhileMovingOldDataIsCompletedByTheNextStart) {
    KORVEL_NEEDS_TEST_HOOKS();
    {
        // An older tree, killed after its first entry was set aside.
        testutil::World w;
        testutil::write(w.home / "profile.json", R"({"profileEpoch": 1})");
        testutil::write(w.home / "config.toml", "[appearance]\n");
        testutil::write(w.home / "state/session.json", "{}");
        ASSERT_EQ(start_killed_at("hard-reset:set-aside-entry"), "killed");
        Process p;
        auto a = p.call("run_startup_updates_cmd");
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_EQ(a.value["notices"].size(), 1u) << a.value.dump();
        auto home = testutil::files(w.home);
        ASSERT_EQ(home.size(), kCurrentTree.size() + 5) << ::testing::PrintToString(home);
        auto found = std::find_if(home.begin(), home.end(),
                                  [](const std::string& e) { return e.rfind("older-tree-backup-", 0) == 0; });
        ASSERT_NE(found, home.end()) << ::testing::PrintToString(home);
        std::string backup = *found;
        backup.pop_back();
        EXPECT_EQ(backup.rfind("older-tree-backup-2", 0), 0u) << backup;
        EXPECT_EQ(testutil::read(w.home / backup / "config.toml"), "[appearance]\n");
        EXPECT_EQ(testutil::read(w.home / backup / "profile.json"), R"({"profileEpoch": 1})");
        EXPECT_TRUE(fs::exists(w.home / backup / "state/session.json"));
    }
    {
        // Old layout members in session.json, killed before the rewritten file was published: the job
        // runs again and moves them once.
        testutil::World w;
        testutil::write(w.home / "profile.json", R"({"profileEpoch": 2})");
        testutil::write(w.home / "state/session.json", R"({"session-main": {"tabs": 1}, "state": {"x": 1}})");
        ASSERT_EQ(start_killed_at("before-rename:session.json"), "killed");
        Process p;
        auto a = p.call("run_startup_updates_cmd");
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(p.call("list_work_environment_catalog_cmd").value["layouts"].size(), 1u);
        EXPECT_EQ(json::parse(testutil::read(w.home / "state/session.json")), (json{{"state", {{"x", 1}}}}));
        EXPECT_EQ(testutil::files(w.home / "state"),
                  (strings{"com.korvel.capture.chrome.json", "com.korvel.capture.firefox.json", "session.json"}));
    }
}

TEST(CrashSafety, StaleTemporaryFilesAreRemovedAtStart) {
    testutil::World w;
    {
        Process first;
        ASSERT_TRUE(first.call("run_startup_updates_cmd").ok);
    }
    const std::string uuid = "0b3c2a8e-1f4d-4e0a-9a51-6c7d8e9f0a1b";
    const strings ours = {"config.toml.tmp",
                          "." + std::string("config.toml.") + uuid + ".tmp",
                          ".profile.json." + uuid + ".tmp",
                          "state/.session.json.4242-7.tmp",
                          "state/.session.json." + uuid + ".tmp",
                          "state/.session-" + uuid + ".tmp",
                          "data/.app.db." + uuid + ".tmp",
                          "data/.app.db." + uuid + ".tmp-journal"};
    const strings theirs = {"notes.tmp", ".notes." + uuid + ".tmp", "state/.thing.tmp",
                            "data/.photo.jpg." + uuid + ".tmp"};
    for (const auto& name : ours) testutil::write(w.home / name, "left behind");
    for (const auto& name : theirs) testutil::write(w.home / name, "not ours");
    testutil::write(w.data / (".startup-log-" + uuid + ".tmp"), "left behind");
    testutil::write(w.data / (".window-state.json." + uuid + ".tmp"), "left behind");

    // A config.toml kept elsewhere (a dotfiles folder) through a link.
    testutil::write(w.dir / "dotfiles/korvel.toml", "[appearance]\n");
    fs::create_symlink(w.dir / "dotfiles/korvel.toml", w.home / "config.toml");
    testutil::write(w.dir / ("dotfiles/.korvel.toml." + uuid + ".tmp"), "left behind");
    testutil::write(w.dir / ("dotfiles/.vimrc." + uuid + ".tmp"), "not ours");

    Process p;
    ASSERT_TRUE(p.call("run_startup_updates_cmd").ok);
    EXPECT_EQ(testutil::files(w.dir / "dotfiles"), (strings{".vimrc." + uuid + ".tmp", "korvel.toml"}));
    for (const auto& name : ours) EXPECT_FALSE(fs::exists(w.home / name)) << name;
    for (const auto& name : theirs) EXPECT_TRUE(fs::exists(w.home / name)) << name;
    EXPECT_EQ(testutil::files(w.data), (strings{"startup-log.json"}));

    // A later window of the same process does not look again (its own writes may be under way).
    testutil::write(w.home / "config.toml.tmp", "x");
    ASSERT_TRUE(p.call("run_startup_updates_cmd").ok);
    EXPECT_TRUE(fs::exists(w.home / "config.toml.tmp"));
}

TEST(CrashSafety, AnAppDbThatIsNoDatabaseIsKeptAsideAndReplaced) {
    for (bool jobs_pending : {false, true}) {
        SCOPED_TRACE(jobs_pending ? "on a new machine (jobs pending)" : "on a later start");
        testutil::World w;
        {
            Process first;
            ASSERT_TRUE(first.call("run_startup_updates_cmd").ok);
        }
        if (jobs_pending) {
            fs::remove(w.log());
            testutil::write(w.home / "state/session.json", R"({"layoutConfig": {"a": 1}})");
        }
        const fs::path db = w.home / "data/app.db";
        std::string garbage;
        for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919 + 13) % 251));
        fs::remove(db);
        testutil::write(db, garbage);

        Process p;
        auto a = p.call("run_startup_updates_cmd");
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_TRUE(p.app.states().try_get<AppDatabaseState>());
        EXPECT_TRUE(p.call("list_work_environment_catalog_cmd").ok);
        strings kept;
        for (auto& e : fs::directory_iterator(w.home / "data"))
            if (e.path().filename().string().rfind("app.db.unreadable-", 0) == 0) kept.push_back(e.path().string());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(testutil::read(kept[0]), garbage) << "the unreadable file is kept as it was";
        ASSERT_TRUE(a.value.contains("notices")) << a.value.dump();
        EXPECT_EQ(a.value["notices"], (json{db.string() +
                                            " could not be read as a database, so Korvel started with a fresh work "
                                            "environment (saved Layouts and the dock arrangement). The unreadable file "
                                            "was kept at " +
                                            kept[0] + "."}));
        // Told once.
        EXPECT_FALSE(p.call("run_startup_updates_cmd").value.contains("notices"));
    }
}

TEST(CrashSafety, TwoProcessesSavingForSecondsLoseNothing) {
    constexpr int kSaves = 60;
    testutil::World w;
    fs::create_directories(w.home / "state");
    const fs::path session = w.home / "state/session.json";
    const fs::path acks = w.dir / "acks";
    fs::create_directories(acks);

    // Each process saves, over and over: a key of its own and a shared key in session.json, a member of
    // its own in the shared "state" object, and the preferences (whole, as the interface saves them).
    // After each acknowledged save it notes what it saved. Each makes a fixed number of saves, however
    // long a flush takes on this disk.
    auto writer = [&](int id) {
        return spawn([&, id] {
            framework::store::Store store(session, json::object());
            store.reload();
            std::ofstream ack(acks / std::to_string(id), std::ios::trunc);
            int i = 0;
            for (; i < kSaves; ++i) {
                const std::string own = "p" + std::to_string(id);
                store.set(own, i);
                store.set("shared", own + "-" + std::to_string(i));
                json state = store.get("state").value_or(json::object());
                state[own] = i;
                store.set("state", state);
                store.save();
                config::AppConfig cfg;
                cfg.layout.file_list_width = static_cast<uint32_t>(id * 100000 + i);
                cfg.double_click_overrides[own] = std::to_string(i);
                config::save(cfg);
                ack << i << "\n" << std::flush;
            }
            return 0;
        });
    };
    const pid_t first = writer(0), second = writer(1);
    ASSERT_EQ(wait_for(first), "exit 0");
    ASSERT_EQ(wait_for(second), "exit 0");

    auto last_ack = [&](int id) {
        std::ifstream in(acks / std::to_string(id));
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return std::stoi(last);
    };
    const int last0 = last_ack(0), last1 = last_ack(1);

    json saved = json::parse(testutil::read(session));
    EXPECT_EQ(saved["p0"], last0);
    EXPECT_EQ(saved["p1"], last1);
    EXPECT_EQ(saved["state"], (json{{"p0", last0}, {"p1", last1}}));
    EXPECT_TRUE(saved["shared"] == "p0-" + std::to_string(last0) || saved["shared"] == "p1-" + std::to_string(last1))
        << saved.dump();

    // The preferences: a whole record, the last save of either process.
    config::AppConfig cfg = config::load();
    const bool from0 = cfg.layout.file_list_width == static_cast<uint32_t>(last0);
    const bool from1 = cfg.layout.file_list_width == static_cast<uint32_t>(100000 + last1);
    EXPECT_TRUE(from0 || from1) << cfg.layout.file_list_width;
    EXPECT_EQ(cfg.double_click_overrides,
              (std::map<std::string, std::string>{{from0 ? "p0" : "p1", std::to_string(from0 ? last0 : last1)}}));

    EXPECT_EQ(testutil::files(w.home), (strings{"config.toml", "state/", "state/session.json"}))
        << "no temporary file is left";
}
