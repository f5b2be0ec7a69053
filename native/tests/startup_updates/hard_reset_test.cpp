// The hard profile reset: when it wipes, what it wipes, and the folders it must never touch.
#include "startup_updates/fixture.hpp"
#include "startup_updates/jobs/hard_profile_reset.hpp"
#include "startup_updates/notices.hpp"

using namespace korvel;
using namespace korvel::startup_updates;
using namespace korvel::startup_updates::jobs::hard_profile_reset;
using testutil::error_of;
using testutil::tree;
using testutil::write;
using strings = std::vector<std::string>;

namespace {

// A home tree of an older epoch, with some files of the user's beside it and a cache.
void older_tree(testutil::World& w, const std::string& profile_json) {
    // An empty string means no profile.json at all, which is a different case from one with bad
    // content.
    if (!profile_json.empty()) write(w.home / "profile.json", profile_json);
    write(w.home / "config.toml", "[appearance]\n");
    write(w.home / "state/session.json", "{}");
    // An entry under zells/ is enough by itself to prove an older tree, so a test that wants other
    // evidence to decide must remove this folder first.
    write(w.home / "zells/x", "x");
    // notes.txt and my-folder/ are not entry names of Korvel's, so they must stay in place
    // whatever happens to the rest.
    write(w.home / "notes.txt", "mine");
    write(w.home / "my-folder/keep.md", "mine too");
    write(w.cache / "artifact-cache/g1/a", "cached");
}

void run_job(testutil::World& w) { HardProfileReset().run(StartupUpdateContext{w.home, {w.cache}}); }

}  // namespace

TEST(HardProfileReset, NothingToDo) {
    testutil::World w;
    // World sets the paths but does not create the home folder, so this run sees a missing home
    // and must not create it.
    run_job(w);  // no home folder
    EXPECT_FALSE(fs::exists(w.home));
    fs::create_directories(w.home);
    write(w.cache / "kept", "x");
    run_job(w);  // empty home: no profile.json needed
    EXPECT_TRUE(fs::exists(w.cache / "kept"));

    // The epoch alone decides: an unusual documentVersion and an unknown key do not make a tree
    // older or the marker invalid.
    write(w.home / "profile.json", R"({"documentVersion": 9, "profileEpoch": 2, "extra": [1]})");
    // A file that a reset would take away, so the tree comparison below would notice one.
    write(w.home / "config.toml", "");
    run_job(w);  // current epoch
    EXPECT_EQ(tree(w.home), (strings{"config.toml", "profile.json"}));
    EXPECT_TRUE(fs::exists(w.cache / "kept"));
}

// The dated backup folders in the home folder.
std::vector<fs::path> backups(const fs::path& home) {
    std::vector<fs::path> out;
    // The hyphen at the end of the prefix matters: it leaves out older-tree-backup.partial, the
    // folder of a set-aside that has not finished.
    for (auto& e : fs::directory_iterator(home))
        if (e.path().filename().string().rfind("older-tree-backup-", 0) == 0) out.push_back(e.path());
    return out;
}

TEST(HardProfileReset, SetsAnOlderEpochTreeAsideUnchanged) {
    testutil::World w;
    older_tree(w, R"({"profileEpoch": 1})");
    // The workspaces entry becomes a link to a folder outside home. Following it while moving or
    // deleting would reach files that are not part of the tree.
    fs::create_directories(w.dir / "elsewhere/target");
    write(w.dir / "elsewhere/target/precious", "x");
    fs::create_directory_symlink(w.dir / "elsewhere/target", w.home / "workspaces");
    run_job(w);
    auto found = backups(w.home);
    // The lines below index found[0], so the test has to stop here if the count is wrong.
    ASSERT_EQ(found.size(), 1u);
    const std::string name = found[0].filename().string();
    // The time in the name changes with each run, so its length is compared: 18 characters of
    // prefix and 17 of date and time make 35.
    EXPECT_EQ(name.size(), std::string("older-tree-backup-2026-12-19-043854").size()) << name;
    // The whole older tree is now inside the backup, profile.json included, while the user's own
    // entries stay at the top. No epoch marker remains in home, and the reset does not write a new
    // one.
    EXPECT_EQ(tree(w.home), (strings{"my-folder/", "my-folder/keep.md", "notes.txt", name + "/", name + "/config.toml",
                                     name + "/profile.json", name + "/state/", name + "/state/session.json",
                                     name + "/workspaces", name + "/zells/", name + "/zells/x"}));
    EXPECT_EQ(testutil::read(found[0] / "config.toml"), "[appearance]\n");
    EXPECT_TRUE(fs::is_symlink(found[0] / "workspaces")) << "a link is moved as a link";
    // The file behind the link survives in its own place, so the link's target was neither moved
    // nor emptied.
    EXPECT_TRUE(fs::exists(w.dir / "elsewhere/target/precious"));
    EXPECT_FALSE(fs::exists(w.cache)) << "the cache is only a cache";
    // The notice has to give both paths, since it tells the user where the old data went.
    EXPECT_EQ(take_startup_notices(), (strings{"Korvel found the data of an older, incompatible version in " +
                                               w.home.string() + " and moved it, unchanged, to " + found[0].string() +
                                               ". Korvel now starts with new settings."}));

    // A second older tree the same second gets a name of its own.
    older_tree(w, R"({"profileEpoch": 0})");
    run_job(w);
    // The earlier backup is still there under its own name: a new reset neither overwrites it nor
    // moves it into the new one.
    EXPECT_EQ(backups(w.home).size(), 2u);
    EXPECT_FALSE(fs::exists(w.home / "config.toml"));
    // Notices are kept outside World, so they are taken here to keep them from reaching a later
    // test that expects none.
    take_startup_notices();
}

TEST(HardProfileReset, AnInterruptedSetAsideGoesOn) {
    testutil::World w;
    older_tree(w, R"({"profileEpoch": 1})");
    // Killed after moving profile.json: what is left no longer shows an older tree by itself.
    fs::create_directories(w.home / "older-tree-backup.partial");
    // The marker already lies in the partial folder, so home has no profile.json that could report
    // epoch 1.
    fs::rename(w.home / "profile.json", w.home / "older-tree-backup.partial/profile.json");
    // Removes the other proof of an older tree. With both gone, the partial folder is what must
    // make the job continue.
    fs::remove_all(w.home / "zells");
    run_job(w);
    auto found = backups(w.home);
    ASSERT_EQ(found.size(), 1u);
    // The file moved before the interruption and config.toml, moved after it, must end up in the
    // same dated backup. Two half backups would fail the count above.
    EXPECT_TRUE(fs::exists(found[0] / "profile.json"));
    EXPECT_TRUE(fs::exists(found[0] / "config.toml"));
    // The .partial name must be gone once the set-aside is complete, or the next start would take
    // it for unfinished work.
    EXPECT_FALSE(fs::exists(w.home / "older-tree-backup.partial"));
    take_startup_notices();
}

TEST(HardProfileReset, AnEntryOnlyOlderTreesHaveIsProofEnough) {
    // Each entry is tried in a fresh world without profile.json, so neither can lean on the other.
    for (const char* entry : {"zells/x", "reset-journal.json"}) {
        testutil::World w;
        older_tree(w, "");
        // Clears the zells/ folder that older_tree makes, so that the second pass has
        // reset-journal.json as its sole proof. The first pass writes zells/x back on the next
        // line.
        fs::remove_all(w.home / "zells");
        write(w.home / entry, "x");
        EXPECT_EQ(error_of([&] { run_job(w); }), "<no error>") << entry;
        EXPECT_FALSE(fs::exists(w.home / "config.toml")) << entry;
        ASSERT_EQ(backups(w.home).size(), 1u) << entry;
        EXPECT_TRUE(fs::exists(backups(w.home)[0] / "config.toml")) << entry;
        EXPECT_TRUE(fs::exists(w.home / "notes.txt")) << entry;
    }
    take_startup_notices();
}

TEST(HardProfileReset, WithoutMarkerTheStoresDecide) {
    // Without profile.json: a store with the current stamp makes a current tree (a first start
    // killed before it wrote profile.json, a fresh data folder on a new machine); a database of
    // this program without it an older one; anything else is no older tree.
    enum Outcome { Kept, SetAside };
    struct Case {
        std::string name;
        // The place counts as well as the stamp: the same ID and version are kept in data/app.db
        // but set aside as app.db at the top of home.
        std::string db;  // relative path
        std::string application_id;
        // The limit differs by store. For app.db, versions 1 and 2 are kept and 0 is set aside;
        // for profile.db, 3 and 2 are kept and 1 is set aside. Version 2 of the profile store
        // stays because opening it upgrades it.
        int user_version;
        Outcome outcome;
    } cases[] = {
        {"current app.db", "data/app.db", "1263944004", 1, Kept},
        {"current profile store", "data/profile.db", "1263946832", 3, Kept},
        {"profile store of the version upgraded on open", "data/profile.db", "1263946832", 2, Kept},
        {"current plugin store", "data/plugins.db", "1263947852", 1, Kept},
        {"app.db of a newer version", "data/app.db", "1263944004", 2, Kept},
        {"some other program's database", "data/app.db", "0", 1, Kept},
        {"a database of another program with a .db name", "other.db", "305419896", 0, Kept},
        {"old app.db at the top", "app.db", "1263944004", 1, SetAside},
        {"app.db of an older schema", "data/app.db", "1263944004", 0, SetAside},
        {"profile store of an older version", "data/profile.db", "1263946832", 1, SetAside},
    };
    for (auto& c : cases) {
        testutil::World w;
        older_tree(w, "");
        fs::remove_all(w.home / "zells");  // the database alone must decide here
        // SQLite does not create missing folders, so data/ must exist before the database is made.
        fs::create_directories((w.home / c.db).parent_path());
        testutil::sqlite3(w.home / c.db, "CREATE TABLE t(x); PRAGMA application_id = " + c.application_id +
                                             "; PRAGMA user_version = " + std::to_string(c.user_version) + ";");
        // Taken after the database is written, so a kept tree must match it entry for entry, with
        // no backup folder added.
        auto before = tree(w.home);
        EXPECT_EQ(error_of([&] { run_job(w); }), "<no error>") << c.name;
        if (c.outcome == SetAside) {
            EXPECT_FALSE(fs::exists(w.home / "config.toml")) << c.name;
            ASSERT_EQ(backups(w.home).size(), 1u) << c.name;
            EXPECT_TRUE(fs::exists(backups(w.home)[0] / "config.toml")) << c.name;
            EXPECT_TRUE(fs::exists(w.home / "notes.txt")) << c.name;
            // The cache goes together with the older tree. In the kept cases below it must
            // survive.
            EXPECT_FALSE(fs::exists(w.cache)) << c.name;
        } else {
            EXPECT_EQ(tree(w.home), before) << c.name;
            EXPECT_TRUE(fs::exists(w.cache / "artifact-cache/g1/a")) << c.name;
        }
    }
    take_startup_notices();
}

TEST(HardProfileReset, ACurrentStoreOutweighsAnOlderMarker) {
    testutil::World w;
    // Two signs of an older tree are present, epoch 1 and the zells/x that older_tree writes. The
    // current app.db added below must win over both, or live data would be moved away.
    older_tree(w, R"({"profileEpoch": 1})");
    fs::create_directories(w.home / "data");
    testutil::sqlite3(w.home / "data/app.db",
                      "CREATE TABLE t(x); PRAGMA application_id = 1263944004; PRAGMA user_version = 1;");
    auto before = tree(w.home);
    run_job(w);
    EXPECT_EQ(tree(w.home), before);
}

TEST(HardProfileReset, LeavesAFolderThatShowsNoOlderTreeAlone) {
    // A config.toml written by hand before the first start; KORVEL_HOME pointed at a folder of the
    // user's whose files have Korvel's entry names. Nothing is touched and the job completes.
    {
        testutil::World w;
        write(w.home / "config.toml", "[appearance]\nui_zoom = 1.25\n");
        write(w.cache / "kept", "x");
        EXPECT_EQ(error_of([&] { run_job(w); }), "<no error>");
        // No backup and no profile.json: the job leaves even a lone config.toml where it is and
        // does not start a tree of its own.
        EXPECT_EQ(tree(w.home), (strings{"config.toml"}));
        EXPECT_TRUE(fs::exists(w.cache / "kept"));
    }
    testutil::World w;
    write(w.home / "config.toml", "my own tool's settings");
    write(w.home / "data/thesis.tex", "years of work");
    write(w.home / "state/important.json", "{}");
    write(w.home / "workspaces/project/main.c", "int main;");
    // A real SQLite database in data/, but without Korvel's application ID, so it must not count
    // as an older store.
    testutil::sqlite3(w.home / "data/recipes.db", "CREATE TABLE r(x); INSERT INTO r VALUES ('soup');");
    fs::create_directory(w.home / "profile.json");  // not a file: no marker
    write(w.cache / "kept", "x");
    auto before = tree(w.home);
    EXPECT_EQ(error_of([&] { run_job(w); }), "<no error>");
    EXPECT_EQ(tree(w.home), before);
    // tree() compares names and not contents, so one file is read back as well.
    EXPECT_EQ(testutil::read(w.home / "data/thesis.tex"), "years of work");
    EXPECT_TRUE(fs::exists(w.cache / "kept"));
    // A notice here would announce a move that never took place.
    EXPECT_EQ(take_startup_notices(), strings{});
}

TEST(HardProfileReset, MarkerProblemsStopWithoutDeleting) {
    // A marker that is present but invalid is not treated like a missing one. older_tree also
    // leaves zells/x, which would prove an older tree without a marker, yet the job must throw.
    // Wrong type, negative number, trailing text, missing key, duplicate key and a top level that
    // is no object all count as invalid.
    struct Case {
        std::string profile_json;
        // Only the start is compared, because the message for a newer epoch goes on after these
        // words.
        std::string error_start;
    } cases[] = {
        {R"({"profileEpoch": "2"})", "profile.json is not the current epoch document"},
        {R"({"profileEpoch": -1})", "profile.json is not the current epoch document"},
        {R"({"profileEpoch": 2} trailing)", "profile.json is not the current epoch document"},
        {R"({"documentVersion": 1})", "profile.json is not the current epoch document"},
        {R"({"profileEpoch": 1, "profileEpoch": 1})", "profile.json is not the current epoch document"},
        {R"([2])", "profile.json is not the current epoch document"},
        {R"({"profileEpoch": 3})", "Korvel Home "},  // a newer version's tree is not ours to wipe
    };
    for (auto& c : cases) {
        testutil::World w;
        older_tree(w, c.profile_json);
        auto before = tree(w.home);
        auto error = error_of([&] { run_job(w); });
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.profile_json << " → " << error;
        // The error must come before the first move, so the tree is exactly as it was.
        EXPECT_EQ(tree(w.home), before) << c.profile_json;
    }
}

TEST(HardProfileReset, HomeMustBeARealFolder) {
    testutil::World w;
    fs::create_directories(w.dir / "real");
    write(w.dir / "real/profile.json", R"({"profileEpoch": 1})");
    // The link leads to a tree that would qualify for a reset, so the refusal is due to the link
    // itself.
    fs::create_directory_symlink(w.dir / "real", w.home);
    EXPECT_EQ(error_of([&] { run_job(w); }), "Korvel Home is not a real directory");
    EXPECT_TRUE(fs::exists(w.dir / "real/profile.json"));
    // fs::remove deletes the link and not the folder behind it, which frees the path for the plain
    // file tried next.
    fs::remove(w.home);
    write(w.home, "a file");
    EXPECT_EQ(error_of([&] { run_job(w); }), "Korvel Home is not a real directory");
}

TEST(Wipe, CacheRootsAndRelativeHome) {
    testutil::World w;
    older_tree(w, R"({"profileEpoch": 1})");
    // A relative home would depend on the working directory. The check comes before any deletion,
    // as the surviving config.toml shows.
    EXPECT_EQ(error_of([&] { wipe("relative/home", {w.cache}); }),
              "Korvel Home must be absolute for hard profile reset");
    EXPECT_TRUE(fs::exists(w.home / "config.toml"));
    // A cache root must be absolute and must neither contain home nor lie in it. The list has the
    // file system root, a folder inside home, home itself, the parent of home and a relative path.
    for (fs::path bad : {fs::path("/"), w.home / "cache", w.home, w.dir.path(), fs::path("relative")}) {
        // Each round deletes home entries and the cache before it fails, so the tree has to be
        // built again for the next path.
        older_tree(w, R"({"profileEpoch": 1})");
        EXPECT_EQ(error_of([&] {
                      // The valid root stands before the bad one on purpose: roots are checked as
                      // their turn comes and not all in advance.
                      wipe(w.home, {w.cache, bad});
                  }),
                  "Hard-reset cache root is not an independent absolute path")
            << bad;
        EXPECT_FALSE(fs::exists(w.home / "config.toml")) << "home entries go first";
        EXPECT_FALSE(fs::exists(w.cache)) << "roots before the bad one are deleted";
        EXPECT_TRUE(fs::exists(w.home / "notes.txt"));
    }
    // An absolute home with a dot and a trailing separator is accepted, and a cache root that does
    // not exist is no error.
    EXPECT_EQ(error_of([&] { wipe(w.home / "." / "", {w.dir / "cache2"}); }), "<no error>");
}

TEST(Wipe, EveryListedEntryGoes) {
    testutil::World w;
    // Each listed name becomes a folder with a file in it, even those that are normally files, so
    // the removal has to be recursive.
    for (const auto& name : wiped_home_entries()) write(w.home / name / "inner", "x");
    // Names must match in full: profile.json is on the list, but profile.json.bak only shares its
    // beginning and stays.
    write(w.home / "profile.json.bak", "kept");
    wipe(w.home, {w.cache});
    // No backup folder appears either. Called directly, wipe deletes the entries, while the job
    // sets them aside.
    EXPECT_EQ(tree(w.home), (strings{"profile.json.bak"}));
    // Removing a path that is already gone counts as success.
    EXPECT_EQ(error_of([&] { remove_path(w.home / "missing"); }), "<no error>");
}
