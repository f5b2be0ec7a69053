// Making the home tree current: what is created, what is left alone, and where it stops.
#include "app_store/app_database.hpp"
#include "startup_updates/ensure.hpp"
#include "startup_updates/fixture.hpp"

using namespace korvel;
using namespace korvel::startup_updates;
using testutil::error_of;
using strings = std::vector<std::string>;

// Starts from a home folder that does not exist, so whatever the call leaves behind was created by
// it.
TEST(EnsureCurrentProfile, MakesAMissingTree) {
    testutil::World w;
    ensure_current_profile(w.home, w.cache);
    // tree() does not filter SQLite's -wal and -shm companions, so this exact list also shows that
    // none is left beside the three databases.
    EXPECT_EQ(testutil::tree(w.home), (strings{"data/", "data/app.db", "data/plugins.db", "data/profile.db", "plugins/",
                                               "profile.json", "state/", "themes/", "workspaces/"}));
    EXPECT_EQ(testutil::read(w.home / "profile.json"), "{\n  \"documentVersion\": 1,\n  \"profileEpoch\": 2\n}\n");
    EXPECT_NO_THROW({ auto db = app_store::AppDatabase::open(w.home / "data/app.db"); });
}

TEST(EnsureCurrentProfile, LeavesWhatExists) {
    testutil::World w;
    testutil::write(w.home / "profile.json", "{\"profileEpoch\": 1}");
    fs::create_directories(w.home / "data");
    testutil::sqlite3(w.home / "data/app.db", "CREATE TABLE foreign_data(x);");  // verified at activation, not here
    ensure_current_profile(w.home, w.cache);
    EXPECT_EQ(testutil::read(w.home / "profile.json"), "{\"profileEpoch\": 1}");
    EXPECT_EQ(testutil::sqlite3(w.home / "data/app.db", "SELECT name FROM sqlite_master;"), "foreign_data");
    auto before = testutil::tree(w.home);
    // A second call on a tree that is already complete must add and remove nothing.
    ensure_current_profile(w.home, w.cache);
    EXPECT_EQ(testutil::tree(w.home), before);
}

TEST(EnsureCurrentProfile, StopsAtTheFirstFailure) {
    {
        testutil::World w;
        testutil::write(w.home / "state", "a file where a folder belongs");
        auto error = error_of([&] { ensure_current_profile(w.home, w.cache); });
        // Compares the start of the message, because the system's own error text follows the
        // colon.
        EXPECT_EQ(error.rfind("Failed to create state: ", 0), 0u) << error;
        // The folder data/ was made before state failed and is not rolled back. No plugins/,
        // themes/, workspaces/ or profile.json follows.
        EXPECT_EQ(testutil::tree(w.home), (strings{"data/", "state"}));
    }
    {
        testutil::World w;
        fs::create_directories(w.home / "profile.json");
        EXPECT_EQ(error_of([&] { ensure_current_profile(w.home, w.cache); }),
                  "Failed to write profile epoch: Is a directory");
        // A folder cannot be written as profile.json, and the missing app.db shows that the epoch
        // marker comes before that database.
        EXPECT_FALSE(fs::exists(w.home / "data/app.db"));
    }
    {
        testutil::World w;
        // A folder at the database path does not pass for an existing app.db, unlike the foreign
        // database file above, which is accepted.
        fs::create_directories(w.home / "data/app.db");
        EXPECT_EQ(error_of([&] { ensure_current_profile(w.home, w.cache); }),
                  "app.db already exists at " + (w.home / "data/app.db").string());
    }
}
