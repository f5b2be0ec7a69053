// The hard profile reset: when it wipes, what it wipes, and the folders it must never touch.
#include "startup_updates/fixture.hpp"
#include "startup_updates/jobs/hard_profile_reset.hpp"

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
    if (!profile_json.empty()) write(w.home / "profile.json", profile_json);
    write(w.home / "config.toml", "[appearance]\n");
    write(w.home / "state/session.json", "{}");
    write(w.home / "zells/x", "x");
    write(w.home / "notes.txt", "mine");
    write(w.home / "my-folder/keep.md", "mine too");
    write(w.cache / "artifact-cache/g1/a", "cached");
}

void run_job(testutil::World& w) { HardProfileReset().run(StartupUpdateContext{w.home, {w.cache}}); }

}  // namespace

TEST(HardProfileReset, NothingToDo) {
    testutil::World w;
    run_job(w);  // no home folder
    EXPECT_FALSE(fs::exists(w.home));
    fs::create_directories(w.home);
    write(w.cache / "kept", "x");
    run_job(w);  // empty home: no profile.json needed
    EXPECT_TRUE(fs::exists(w.cache / "kept"));

    write(w.home / "profile.json", R"({"documentVersion": 9, "profileEpoch": 2, "extra": [1]})");
    write(w.home / "config.toml", "");
    run_job(w);  // current epoch
    EXPECT_EQ(tree(w.home), (strings{"config.toml", "profile.json"}));
    EXPECT_TRUE(fs::exists(w.cache / "kept"));
}

TEST(HardProfileReset, WipesAnOlderEpochTree) {
    testutil::World w;
    older_tree(w, R"({"profileEpoch": 1})");
    fs::create_directories(w.dir / "elsewhere/target");
    write(w.dir / "elsewhere/target/precious", "x");
    fs::create_directory_symlink(w.dir / "elsewhere/target", w.home / "workspaces");
    run_job(w);
    EXPECT_EQ(tree(w.home), (strings{"my-folder/", "my-folder/keep.md", "notes.txt"}));
    EXPECT_FALSE(fs::exists(w.cache));
    EXPECT_TRUE(fs::exists(w.dir / "elsewhere/target/precious")) << "a link is removed, never its target";
}

TEST(HardProfileReset, AnEntryOnlyOlderTreesHaveIsProofEnough) {
    for (const char* entry : {"zells/x", "reset-journal.json"}) {
        testutil::World w;
        older_tree(w, "");
        fs::remove_all(w.home / "zells");
        write(w.home / entry, "x");
        EXPECT_EQ(error_of([&] { run_job(w); }), "<no error>") << entry;
        EXPECT_FALSE(fs::exists(w.home / "config.toml")) << entry;
        EXPECT_TRUE(fs::exists(w.home / "notes.txt")) << entry;
    }
}

TEST(HardProfileReset, WipesATreeWithoutMarkerOnlyWhenADatabaseIsOurs) {
    // Without profile.json the tree must show a database stamped by this program.
    struct Case {
        std::string name;
        std::string db;  // relative path
        std::string application_id;
        bool wiped;
    } cases[] = {
        {"old app.db at the top", "app.db", "1263944004", true},
        {"profile store", "data/profile.db", "1263946832", true},
        {"plugin store", "data/plugins.db", "1263947852", true},
        {"some other program's database", "data/app.db", "0", false},
        {"a database of another program with a .db name", "other.db", "305419896", false},
    };
    for (auto& c : cases) {
        testutil::World w;
        older_tree(w, "");
        fs::remove_all(w.home / "zells");  // the database alone must decide here
        fs::create_directories((w.home / c.db).parent_path());
        testutil::sqlite3(w.home / c.db, "CREATE TABLE t(x); PRAGMA application_id = " + c.application_id + ";");
        auto before = tree(w.home);
        auto error = error_of([&] { run_job(w); });
        if (c.wiped) {
            EXPECT_EQ(error, "<no error>") << c.name;
            EXPECT_FALSE(fs::exists(w.home / "config.toml")) << c.name;
            EXPECT_TRUE(fs::exists(w.home / "notes.txt")) << c.name;
            EXPECT_FALSE(fs::exists(w.cache)) << c.name;
        } else {
            EXPECT_EQ(error, "Korvel Home " + w.home.string() +
                                 " does not look like a Korvel home tree (no profile.json and no Korvel database), so "
                                 "nothing in it was deleted; empty it or point KORVEL_HOME at another folder")
                << c.name;
            EXPECT_EQ(tree(w.home), before) << c.name;
            EXPECT_TRUE(fs::exists(w.cache / "artifact-cache/g1/a")) << c.name;
        }
    }
}

TEST(HardProfileReset, RefusesAUsersOwnFolder) {
    // KORVEL_HOME pointed at a folder of the user's: its files have Korvel's entry names.
    testutil::World w;
    write(w.home / "config.toml", "my own tool's settings");
    write(w.home / "data/thesis.tex", "years of work");
    write(w.home / "state/important.json", "{}");
    write(w.home / "workspaces/project/main.c", "int main;");
    testutil::sqlite3(w.home / "data/recipes.db", "CREATE TABLE r(x); INSERT INTO r VALUES ('soup');");
    fs::create_directory(w.home / "profile.json");  // not a file: no marker
    write(w.cache / "kept", "x");
    auto before = tree(w.home);
    auto error = error_of([&] { run_job(w); });
    EXPECT_NE(error.find("does not look like a Korvel home tree"), std::string::npos) << error;
    EXPECT_EQ(tree(w.home), before);
    EXPECT_EQ(testutil::read(w.home / "data/thesis.tex"), "years of work");
    EXPECT_TRUE(fs::exists(w.cache / "kept"));
}

TEST(HardProfileReset, MarkerProblemsStopWithoutDeleting) {
    struct Case {
        std::string profile_json;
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
        EXPECT_EQ(tree(w.home), before) << c.profile_json;
    }
}

TEST(HardProfileReset, HomeMustBeARealFolder) {
    testutil::World w;
    fs::create_directories(w.dir / "real");
    write(w.dir / "real/profile.json", R"({"profileEpoch": 1})");
    fs::create_directory_symlink(w.dir / "real", w.home);
    EXPECT_EQ(error_of([&] { run_job(w); }), "Korvel Home is not a real directory");
    EXPECT_TRUE(fs::exists(w.dir / "real/profile.json"));
    fs::remove(w.home);
    write(w.home, "a file");
    EXPECT_EQ(error_of([&] { run_job(w); }), "Korvel Home is not a real directory");
}

TEST(Wipe, CacheRootsAndRelativeHome) {
    testutil::World w;
    older_tree(w, R"({"profileEpoch": 1})");
    EXPECT_EQ(error_of([&] { wipe("relative/home", {w.cache}); }), "Korvel Home must be absolute for hard profile reset");
    EXPECT_TRUE(fs::exists(w.home / "config.toml"));
    for (fs::path bad : {fs::path("/"), w.home / "cache", w.home, w.dir.path(), fs::path("relative")}) {
        older_tree(w, R"({"profileEpoch": 1})");
        EXPECT_EQ(error_of([&] { wipe(w.home, {w.cache, bad}); }), "Hard-reset cache root is not an independent absolute path")
            << bad;
        EXPECT_FALSE(fs::exists(w.home / "config.toml")) << "home entries go first";
        EXPECT_FALSE(fs::exists(w.cache)) << "roots before the bad one are deleted";
        EXPECT_TRUE(fs::exists(w.home / "notes.txt"));
    }
    EXPECT_EQ(error_of([&] { wipe(w.home / "." / "", {w.dir / "cache2"}); }), "<no error>");
}

TEST(Wipe, EveryListedEntryGoes) {
    testutil::World w;
    for (const auto& name : wiped_home_entries()) write(w.home / name / "inner", "x");
    write(w.home / "profile.json.bak", "kept");
    wipe(w.home, {w.cache});
    EXPECT_EQ(tree(w.home), (strings{"profile.json.bak"}));
    EXPECT_EQ(error_of([&] { remove_path(w.home / "missing"); }), "<no error>");
}
