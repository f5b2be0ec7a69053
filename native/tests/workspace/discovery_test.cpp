// Discovery of workspaces under a temporary home folder: bundles of both formats, ignore rules judged
// against git's own check-ignore, links out of home, a tree too deep for a recursive walk on a small
// stack, vanished registered workspaces, progress events and cancellation.
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "services/folder_scan/registry.hpp"
#include "support/fake_app.hpp"
#include "services/workspace/discovery.hpp"
#include "workspace/helpers.hpp"

using namespace wstest;
namespace disc = korvel::services::workspace::discovery;
namespace types = korvel::services::workspace::types;
namespace st = korvel::folder_store::structured;

namespace {

// HOME (and git's configuration) pointed at root/user for the test's length.
struct UserHome : Home {
    fs::path user = root / "user";
    std::map<std::string, std::optional<std::string>> saved;
    UserHome() {
        fs::create_directories(user);
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"}) {
            const char* old = std::getenv(v);
            saved[v] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv("HOME", user.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
        ::unsetenv("GIT_CONFIG_GLOBAL");
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }
    ~UserHome() {
        for (auto& [k, v] : saved) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    }

    std::vector<types::WorkspaceDiscoveryProgressPayload> events;
    std::vector<std::string> discover(const std::atomic<bool>& cancel) {
        return disc::discover_workspace_roots_under_home_with_folder_store(
            *store, "scan-1", [&](const types::WorkspaceDiscoveryProgressPayload& p) { events.push_back(p); }, cancel);
    }
    std::vector<std::string> discover() {
        std::atomic<bool> cancel{false};
        return discover(cancel);
    }
    // A bundle of the current format (as every Workspace Folder this build makes) in dir/.korvel.
    std::string bundle(const fs::path& dir) {
        fs::create_directories(dir / ".korvel");
        const auto id = st::Uuid::random();
        st::StructuredFolderStore::create(dir / ".korvel", id, st::Uuid::random(), 1);
        return id.str();
    }
    // A bundle of the older format: only a collection_meta table names its workspace.
    void old_bundle(const fs::path& dir, const std::string& id) {
        fs::create_directories(dir / ".korvel");
        sql(dir / ".korvel/metadata.db",
            "CREATE TABLE collection_meta (key TEXT PRIMARY KEY, value TEXT); INSERT INTO collection_meta VALUES "
            "('workspace_id', '" +
                id + "');");
    }
    std::string last_counts() const {
        if (events.empty()) return "none";
        const auto& e = events.back();
        return std::to_string(e.scanned_dirs) + "/" + std::to_string(e.found_workspaces) +
               (e.current_path ? " at " + *e.current_path : "");
    }
};

std::vector<std::string> paths(std::initializer_list<fs::path> ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(WorkspaceDiscovery, FindsBundlesOfBothFormatsAndTheRegisteredLocalRoots) {
    UserHome h;
    // Made by this build: a portable Workspace Folder (init, then converted), and a bundle nobody registered.
    const auto portable = h.portable("user/projects/mine");
    h.bundle(h.user / "a/b/found");
    h.old_bundle(h.user / "old/style", "old-workspace-1");
    // Registered local roots: one inside home (no bundle in its folder), one outside home.
    const auto inside = h.local("user/local-one");
    const auto outside = h.local("elsewhere");
    // Not workspaces: a bundle without metadata.db, an older one without its row, a foreign database,
    // and a bundle in a hidden folder.
    fs::create_directories(h.user / "empty-bundle/.korvel");
    h.old_bundle(h.user / "no-row", "");
    sql(h.user / "no-row/.korvel/metadata.db", "DELETE FROM collection_meta");
    fs::create_directories(h.user / "foreign/.korvel");
    sql(h.user / "foreign/.korvel/metadata.db", "CREATE TABLE t (x); PRAGMA application_id = 42;");
    h.bundle(h.user / ".hidden/ws");

    EXPECT_EQ(h.discover(), paths({portable.root_path, h.user / "a/b/found", h.user / "old/style", inside.root_path,
                                   outside.root_path}));
    // The final event counts each found bundle once and names no folder.
    ASSERT_FALSE(h.events.empty());
    EXPECT_FALSE(h.events.back().current_path.has_value());
    EXPECT_EQ(h.events.back().found_workspaces, 3u);
    EXPECT_EQ(disc::discovered_bundle_id(fs::path(portable.storage_root)), portable.workspace_id);
    EXPECT_EQ(disc::discovered_bundle_id(h.user / "old/style/.korvel"), "old-workspace-1");
    EXPECT_EQ(disc::discovered_bundle_id(h.user / "foreign/.korvel"), std::nullopt);
}

// A bundle whose database another connection holds (a commit under way) is waited for and found, not
// passed over as unreadable.
TEST(WorkspaceDiscovery, ABundleHeldByAWriterIsWaitedFor) {
    UserHome h;
    const auto id = h.bundle(h.user / "held");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open_v2((h.user / "held/.korvel/metadata.db").c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto t0 = std::chrono::steady_clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    const auto found = disc::discovered_bundle_id(h.user / "held/.korvel");
    const auto waited = std::chrono::steady_clock::now() - t0;
    release.join();
    sqlite3_close(holder);
    EXPECT_EQ(found, id);
    EXPECT_GE(waited, std::chrono::milliseconds(400));
}

TEST(WorkspaceDiscovery, IgnoreRulesAgreeWithGit) {
    UserHome h;
    const fs::path code = h.user / "code";
    fs::create_directories(code);
    run("git -C " + quote(code) + " init -q");
    testutil::write_file(
        code / ".gitignore",
        "build/\n/top-only\n*.tmp\n!keep.tmp\nlogs/**\na/**/deep\n[Bb]in\nCache\ndocs/*/gen\n# comment\n\\#hash\n");
    testutil::write_file(code / "sub/.gitignore", "local-only\n!build\n");
    testutil::write_file(code / ".git/info/exclude", "excluded\n");
    testutil::write_file(h.user / ".config/git/ignore", "globally\n");
    const std::vector<std::string> candidates = {
        "build",          "x/build",        "top-only",  "x/top-only", "w.tmp", "keep.tmp", "logs/today",
        "a/deep",         "a/b/c/deep",     "bin",       "Bin",        "cache", "Cache",    "docs/v1/gen",
        "docs/v1/v2/gen", "sub/local-only", "sub/build", "plain",      "#hash", "excluded", "globally",
        "x/globally"};
    std::set<std::string> expected;
    for (const auto& c : candidates) {
        h.bundle(code / c);
        // git answers 0 for an ignored path (itself or a folder above it), 1 for one that is not.
        const int rc =
            std::system(("cd " + quote(code) + " && git check-ignore --no-index -q " + quote(c + "/")).c_str());
        ASSERT_TRUE(WIFEXITED(rc)) << c;
        if (WEXITSTATUS(rc) == 1)
            expected.insert((code / c).string());
        else
            ASSERT_EQ(WEXITSTATUS(rc), 0) << c;
    }
    // Outside any repository .gitignore files are not read, .ignore files are.
    testutil::write_file(h.user / "plainfolder/.gitignore", "kept\n");
    h.bundle(h.user / "plainfolder/kept");
    expected.insert((h.user / "plainfolder/kept").string());
    testutil::write_file(h.user / "plainfolder/.ignore", "skipped\n");
    h.bundle(h.user / "plainfolder/skipped");

    const auto found = h.discover();
    const std::set<std::string> got(found.begin(), found.end());
    for (const auto& c : candidates) {
        const std::string p = (code / c).string();
        EXPECT_EQ(got.count(p), expected.count(p))
            << c << (expected.count(p) ? " is not ignored by git" : " is ignored by git");
    }
    EXPECT_EQ(got, expected);
    // Sanity: the table holds both verdicts.
    EXPECT_GT(expected.size(), 5u);
    EXPECT_LT(expected.size(), candidates.size());
}

TEST(WorkspaceDiscovery, LinksAreNeitherFollowedNorCounted) {
    UserHome h;
    // A workspace outside home, reached from home through a link to its folder, to its parent, and as
    // a ".korvel" that is a link to its bundle.
    h.bundle(h.root / "outside/ws");
    fs::create_directory_symlink(h.root / "outside", h.user / "to-outside");
    fs::create_directory_symlink(h.root / "outside/ws", h.user / "to-ws");
    fs::create_directories(h.user / "borrowed");
    fs::create_directory_symlink(h.root / "outside/ws/.korvel", h.user / "borrowed/.korvel");
    // A link inside home to a workspace inside home: found once, by its own path.
    h.bundle(h.user / "real/ws");
    fs::create_directory_symlink(h.user / "real", h.user / "alias");

    EXPECT_EQ(h.discover(), paths({h.user / "real/ws"}));
    // home, borrowed, real, real/ws: the links are not counted as folders.
    EXPECT_EQ(h.last_counts(), "4/1");
}

TEST(WorkspaceDiscovery, ADeepTreeIsWalkedWithoutRecursion) {
    UserHome h;
    // 1,900 levels (close to the longest path the system opens): a walker that recursed per folder
    // would overflow the 512 KiB stack below. The walk goes on past it to the workspace beside it.
    fs::path deep = h.user / "deep";
    fs::create_directory(deep);
    for (int i = 0; i < 1899; ++i) ASSERT_EQ(::mkdir((deep /= "d").c_str(), 0755), 0) << i;
    h.old_bundle(h.user / "shallow/ws", "beside");

    std::vector<std::string> found;
    std::string error;
    struct Job {
        std::function<void()> run;
    } job{[&] {
        try {
            found = h.discover();
        } catch (const std::exception& e) {
            error = e.what();
        }
    }};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* p) -> void* {
                      static_cast<Job*>(p)->run();
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(found, paths({h.user / "shallow/ws"}));
    EXPECT_EQ(h.last_counts(), "1903/1");
    run("rm -rf " + quote(h.user / "deep"));
}

TEST(WorkspaceDiscovery, ProgressEveryHundredFoldersAndSkippedLocations) {
    UserHome h;
    const auto reg = h.local("user/reg");
    // home + reg + 248 = 250 folders; the skipped locations below are not read.
    for (int i = 0; i < 248; ++i) fs::create_directories(h.user / ("f" + std::to_string(i)));
    for (const char* skipped :
         {"Library/ws", ".local/share/Trash/files/ws", ".cache/ws", "VirtualBox VMs/ws", "parallels/ws"})
        h.bundle(h.user / skipped);

    EXPECT_EQ(h.discover(), paths({reg.root_path}));
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_EQ(h.events[0].scanned_dirs, 100u);
    EXPECT_EQ(h.events[1].scanned_dirs, 200u);
    EXPECT_TRUE(h.events[0].current_path.has_value());
    EXPECT_EQ(h.events[0].scan_id, "scan-1");
    EXPECT_EQ(h.last_counts(), "250/0");
}

TEST(WorkspaceDiscovery, VanishedRegisteredWorkspacesAreLeftOutAndTheRestStillListed) {
    UserHome h;
    const auto kept = h.local("user/kept");
    const auto gone = h.local("user/gone");
    const auto moved = h.portable("user/moved");
    const auto broken = h.local("user/broken");
    fs::remove_all(gone.root_path);
    fs::rename(moved.root_path, h.user / "moved-away");
    // A root that is there but whose bundle no longer opens.
    fs::remove(fs::path(broken.storage_root) / "metadata.db");

    // The moved portable one is found where it is now, by the walk.
    EXPECT_EQ(h.discover(), paths({kept.root_path, h.user / "moved-away"}));
}

TEST(WorkspaceDiscovery, CancelAndWindowEvents) {
    UserHome h;
    for (int i = 0; i < 350; ++i) fs::create_directories(h.user / ("f" + std::to_string(i)));

    // Cancelled at the first progress event: "cancelled", and no final event.
    std::atomic<bool> cancel{false};
    EXPECT_EQ(error_of([&] {
                  disc::discover_workspace_roots_under_home_with_folder_store(
                      *h.store, "s",
                      [&](const types::WorkspaceDiscoveryProgressPayload& p) {
                          h.events.push_back(p);
                          cancel = true;
                      },
                      cancel);
              }),
              "cancelled");
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].scanned_dirs, 100u);

    // Through the application: every window gets the events, under the event's name, in key order.
    korvel::testing::FakeApp app;
    EXPECT_EQ(disc::discover_workspaces_under_home(*h.store, "scan-w", app), std::vector<std::string>{});
    const auto evs = app.events();
    ASSERT_EQ(evs.size(), 4u);
    for (const auto& e : evs) {
        EXPECT_EQ(e.target, "*");
        EXPECT_EQ(e.event, "korvel-colored:workspace-discovery-progress");
        EXPECT_EQ(e.payload["scanId"], "scan-w");
    }
    EXPECT_EQ(evs[3].payload, nlohmann::json::parse(R"({"scanId":"scan-w","scannedDirs":351,"foundWorkspaces":0})"));
    EXPECT_EQ(types::to_ordered(types::WorkspaceDiscoveryProgressPayload{"s", 1, 2, "/p"}).dump(),
              R"({"scanId":"s","scannedDirs":1,"foundWorkspaces":2,"currentPath":"/p"})");

    // The scan's cancel token: a cancel for its scan id stops it (here one that arrives before the
    // walk registers, which the registry keeps for it).
    korvel::services::folder_scan::cancel("scan-c");
    EXPECT_EQ(error_of([&] { disc::discover_workspaces_under_home(*h.store, "scan-c", app); }), "cancelled");
    EXPECT_FALSE(korvel::services::folder_scan::is_registered("scan-c"));

    // Events that cannot be delivered do not fail the discovery.
    app.failing.insert("emit");
    EXPECT_EQ(disc::discover_workspaces_under_home(*h.store, "scan-f", app), std::vector<std::string>{});
}
