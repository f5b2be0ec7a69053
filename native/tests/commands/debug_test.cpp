// The debug information snapshot: a temporary home with real databases made by the sqlite3 tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "commands/debug.hpp"
#include "commands/scoped_home.hpp"
#include "folder_store/state.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

using namespace korvel;
using korvel::testing::Answer;
using korvel::testing::FakeApp;
using korvel::testing::invoke;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace debug = korvel::commands::debug;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // answers keep their key order

namespace {

// Feeds the SQL to the sqlite3 tool through a script file on standard input, so quotes inside the
// SQL never meet the shell. Only the paths stand in single quotes, so they must not contain one.
// The database's folder has to exist already, because the script is written beside it.
void run_sqlite(const fs::path& db, const std::string& sql) {
    const fs::path script = db.string() + ".sql";
    std::ofstream(script) << sql;
    const std::string cmd = "sqlite3 -batch '" + db.string() + "' < '" + script.string() + "' > /dev/null";
    // A fatal assertion leaves only this helper, not the calling test, which goes on after the
    // failure is recorded.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << sql;
    fs::remove(script);
}

// Creates the missing parent folders and replaces an existing file. Binary mode keeps the byte
// count equal to the text's length, which the size checks rely on.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Every entry below `root` with its kind, size and modification time: what the snapshot must leave as it was.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // Sorted by path, so two walks compare equal whatever order the file system lists the entries
    // in.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The modification time goes down to nanoseconds, so a rewrite that keeps the size still
        // shows. Access times are left out, since merely reading a file may change them.
        out[it->path().string()] =
            fmt::format("{} {} {}.{}", st.st_mode, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return out;
}

// The answer of get_debug_info_cmd (sent as a JSON body, keys in order).
json snapshot(FakeApp& app) {
    const Answer a = invoke(lib::command_table(), app, "get_debug_info_cmd");
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.kind, Answer::Bytes) << a.text;
    // On any other kind of answer the failure is already recorded and a null value is returned, so
    // an error text is never handed to the parser, which would throw.
    return a.kind == Answer::Bytes ? json::parse(a.text) : json();
}

// Keys come back in the order they were sent, because the ordered JSON type does not sort them;
// comparing the lists therefore checks the order as well as the names.
std::vector<std::string> keys_of(const json& j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
}

// The cache and data roots under the temporary home as well.
class XdgHome {
public:
    // Removes both variables from the environment of the whole process, so the object has to live
    // as long as the test that depends on it.
    explicit XdgHome(const fs::path& user) {
        for (const char* k : {"XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(k);
            // The value is copied before the variable is unset, as the pointer from getenv may not
            // survive that change.
            saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(k);
        }
        (void)user;
    }
    // Puts back a variable that had a value and unsets one that had none, so later tests in the
    // same process find the environment as it was.
    ~XdgHome() {
        for (auto& [k, v] : saved_) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
    }

private:
    // nullopt marks a variable that was not set at all, as opposed to one set to an empty text.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(DebugInfo, ASnapshotOfARealHomeReadsEverythingAndChangesNothing) {
    ScopedHome h("debug-info");
    XdgHome xdg(h.root / "user");
    const fs::path user = h.root / "user";
    auto store = folder_store::FolderStoreState::open_or_create(h.home);
    fs::create_directories(h.root / "ws");
    const auto made =
        store->create_structured_local_with_id((h.root / "ws").string(), std::string("Work"), {}, std::nullopt, 1000);
    // A second workspace whose bundle is gone and a third whose folder is gone.
    fs::create_directories(h.root / "ws2");
    const auto gone =
        store->create_structured_local_with_id((h.root / "ws2").string(), std::nullopt, {}, std::nullopt, 1000);
    // Deletes the bundle on disk behind the store's back; the workspace remains registered and
    // must still be listed, as missing its bundle.
    fs::remove_all(gone.storage_root);

    // app.db in WAL mode, with a table whose name holds a double quote; plugins.db that is no database.
    run_sqlite(h.home / "data" / "app.db",
               "PRAGMA journal_mode=WAL; CREATE TABLE layouts(x); INSERT INTO layouts VALUES (1),(2),(3);"
               "CREATE TABLE \"we\"\"ird\"(y); INSERT INTO \"we\"\"ird\" VALUES (1),(2); CREATE TABLE empty(z);");
    write_file(h.home / "data" / "plugins.db", "this is not an SQLite database, only text\n");
    // Taken from the file itself, to be compared later: a file SQLite cannot read must still be
    // reported with its real size.
    const uint64_t plugins_size = fs::file_size(h.home / "data" / "plugins.db");

    // The cache: two files of 10 and 5 bytes, and a link to a large file that counts nothing.
    const fs::path cache = user / ".cache" / "com.korvel";
    write_file(cache / "artifact-cache" / "gen" / "a.bin", "0123456789");
    write_file(cache / "other" / "b.txt", "hello");
    write_file(h.root / "big.bin", std::string(100000, 'x'));
    // If the link were followed, the artifact cache would measure 100010 bytes in 2 files instead
    // of 10 bytes in 1.
    fs::create_symlink(h.root / "big.bin", cache / "artifact-cache" / "gen" / "link.bin");

    FakeApp app;
    app.states().manage(store);
    // Taken after all the setup and from the top folder, so it covers the home, the workspaces,
    // the cache and the big file together.
    const auto before = tree_of(h.root);
    const json info = snapshot(app);
    // The WAL database makes this strict: opening one can create -wal and -shm files beside it,
    // and those would appear here as new paths.
    EXPECT_EQ(tree_of(h.root), before) << "the snapshot created, removed or changed a file";

    EXPECT_EQ(keys_of(info), (std::vector<std::string>{"runtime", "startup", "migrationDiagnostics", "appDbs", "caches",
                                                       "workspaces"}));
    EXPECT_EQ(keys_of(info["runtime"]),
              (std::vector<std::string>{"appVersion", "frameworkVersion", "os", "arch", "family", "korvelHome",
                                        "configPath", "stateDir", "dataDir", "pluginsDir", "appDbPath", "themesDir",
                                        "appCacheDir", "legacyAppDataDir"}));
    EXPECT_EQ(info["runtime"]["appVersion"], "1.2.3");
    EXPECT_EQ(info["runtime"]["korvelHome"], h.home.string());
    EXPECT_EQ(info["runtime"]["appDbPath"], (h.home / "data" / "app.db").string());
    // Holds only with XDG_CACHE_HOME out of the way; a value inherited from the caller's
    // environment would move the cache root elsewhere.
    EXPECT_EQ(info["runtime"]["appCacheDir"], cache.string());
    EXPECT_EQ(info["startup"], json({{"state", "ready"}}));
    EXPECT_EQ(info["migrationDiagnostics"], json::array());

    // No legacy plugins.db: exactly two databases.
    ASSERT_EQ(info["appDbs"].size(), 2u);
    const json& app_db = info["appDbs"][0];
    EXPECT_EQ(keys_of(app_db), (std::vector<std::string>{"name", "path", "exists", "sizeBytes", "tables", "error"}));
    EXPECT_EQ(app_db["name"], "app.db (~/.korvel/data/)");
    EXPECT_EQ(app_db["exists"], true);
    EXPECT_EQ(app_db["error"], nullptr);
    // Sorted by name, not in the order of creation, which was layouts, we"ird, empty. The SQL name
    // "we""ird" stands for we"ird, so its count of 2 is right only if the quote is doubled again
    // when the rows are counted.
    EXPECT_EQ(app_db["tables"], json::parse(R"([
        {"name":"empty","rowCount":0,"error":null},
        {"name":"layouts","rowCount":3,"error":null},
        {"name":"we\"ird","rowCount":2,"error":null}])"));
    const json& plugins = info["appDbs"][1];
    EXPECT_EQ(plugins["name"], "plugins.db (~/.korvel/data/)");
    EXPECT_EQ(plugins["exists"], true);
    EXPECT_EQ(plugins["sizeBytes"], plugins_size);
    EXPECT_EQ(plugins["tables"], json::array());
    // SQLite does not read the file's content on opening, so a text file fails only at the first
    // query. Only the start of the message is fixed here.
    EXPECT_THAT(plugins["error"].get<std::string>(), StartsWith("Failed to prepare sqlite_master query: "));

    // The artifact cache is not registered: measured on disk, the link not followed.
    EXPECT_EQ(info["caches"]["thumbnailCache"], json({{"path", (cache / "artifact-cache").string()},
                                                      {"exists", true},
                                                      {"sizeBytes", 10},
                                                      {"fileCount", 1},
                                                      {"error", nullptr}}));
    // The whole cache folder includes the artifact cache: 10 + 5 bytes in 2 files, again without
    // the link.
    EXPECT_EQ(info["caches"]["appCacheDir"]["sizeBytes"], 15);
    EXPECT_EQ(info["caches"]["appCacheDir"]["fileCount"], 2);

    // Two workspaces were created, "Work" and the one in ws2, and losing the bundle does not
    // remove the second from the list.
    ASSERT_EQ(info["workspaces"].size(), 2u) << info["workspaces"].dump(2);
    const json* healthy = nullptr;
    const json* missing = nullptr;
    // The conditional picks which pointer is assigned: the entry with the first workspace's id
    // goes to healthy, any other to missing. Were both entries to land on the same side, the other
    // pointer would stay null and the next check would stop the test.
    for (const auto& w : info["workspaces"]) (w["workspaceId"] == made.folder_id ? healthy : missing) = &w;
    ASSERT_TRUE(healthy && missing);
    EXPECT_EQ(keys_of(*healthy),
              (std::vector<std::string>{"rootPath", "workspaceId", "storageMode", "storageRoot", "registryStatus",
                                        "developerHidden", "bundleHealth", "exists", "bundleExists", "schemaVersion",
                                        "schemaFile", "metadataDb", "error"}));
    EXPECT_EQ((*healthy)["bundleHealth"], "healthy");
    EXPECT_EQ((*healthy)["storageMode"], "local");
    EXPECT_EQ((*healthy)["registryStatus"], "active");
    EXPECT_EQ((*healthy)["exists"], true);
    EXPECT_EQ((*healthy)["bundleExists"], true);
    EXPECT_EQ((*healthy)["metadataDb"]["name"], "metadata.db");
    EXPECT_EQ((*healthy)["metadataDb"]["exists"], true);
    // Only asks for some table, so the test does not depend on the exact schema of the workspace
    // database.
    EXPECT_FALSE((*healthy)["metadataDb"]["tables"].empty());
    EXPECT_EQ((*missing)["bundleHealth"], "missing bundle");
    EXPECT_EQ((*missing)["bundleExists"], false);
    EXPECT_EQ((*missing)["schemaFile"]["exists"], false);
    EXPECT_EQ((*missing)["metadataDb"]["exists"], false);
    // A database file that is not there counts as a state, not a failure: exists is false and
    // error stays null, unlike the unreadable plugins.db above.
    EXPECT_EQ((*missing)["metadataDb"]["error"], nullptr);
}

TEST(DebugInfo, FreshHomeLegacyDatabaseAndMissingStore) {
    ScopedHome h("debug-fresh");
    XdgHome xdg(h.root / "user");
    FakeApp app;
    // Before service activation the dispatcher refuses the call.
    Answer a = invoke(lib::command_table(), app, "get_debug_info_cmd");
    // The call must come before the store is managed below; the same command then succeeds on the
    // same app.
    EXPECT_EQ(a.kind, Answer::Error);
    EXPECT_THAT(a.text, HasSubstr("is not registered with the application"));

    app.states().manage(folder_store::FolderStoreState::open_or_create(h.home));
    // A legacy plugins.db in the framework's configuration folder is listed third.
    const fs::path legacy = h.root / "user" / ".config" / "com.korvel" / "plugins.db";
    // Needed before run_sqlite, which writes its script into this folder and does not create it.
    fs::create_directories(legacy.parent_path());
    run_sqlite(legacy, "CREATE TABLE plugins(id); INSERT INTO plugins VALUES ('a');");
    const json info = snapshot(app);
    const json& dbs = info["appDbs"];
    ASSERT_EQ(dbs.size(), 3u);
    // The raw string needs the delimiter j because the text itself contains a parenthesis followed
    // by a quote, which would end a plain one. Doubled braces are literal braces to fmt, and the
    // path goes in through dump() so that it arrives quoted and escaped.
    EXPECT_EQ(
        dbs[0],
        json::parse(fmt::format(
            R"j({{"name":"app.db (~/.korvel/data/)","path":{},"exists":false,"sizeBytes":null,"tables":[],"error":null}})j",
            json((h.home / "data" / "app.db").string()).dump())));
    EXPECT_EQ(dbs[2]["path"], legacy.string());
    EXPECT_EQ(dbs[2]["tables"], json::parse(R"([{"name":"plugins","rowCount":1,"error":null}])"));
    // SQLite creates a missing file when opened in its default mode, so merely looking at the
    // database could leave an empty one behind.
    EXPECT_FALSE(fs::exists(h.home / "data" / "app.db")) << "the snapshot created the database";
    EXPECT_EQ(info["workspaces"], json::array());
    // A missing artifact-cache folder: not there, and no error.
    EXPECT_EQ(info["caches"]["thumbnailCache"]["exists"], false);
    EXPECT_EQ(info["caches"]["thumbnailCache"]["error"], nullptr);
}

// Calls the helpers directly, without an app, a store or a temporary home.
TEST(DebugInfo, DatabaseOfOnlySqliteTablesAndSchemaVersions) {
    korvel::testing::TempDir dir;
    const fs::path db = dir / "stat.db";
    // ANALYZE stores its statistics in a table of SQLite's own, which outlives t; dropping t takes
    // the index with it. What remains is a valid database whose only table is internal, and
    // inspect_db must list none and report no error.
    run_sqlite(db, "CREATE TABLE t(a); CREATE INDEX i ON t(a); ANALYZE; DROP TABLE t;");
    const auto info = debug::inspect_db("x", db);
    EXPECT_TRUE(info.exists);
    EXPECT_TRUE(info.tables.empty());
    EXPECT_FALSE(info.error);

    // An empty want means that no version can be read. Version 0 is a real answer and differs from
    // that. 4294967296 is one more than a uint32_t can hold and must be turned down, not wrapped
    // round to 0.
    struct Case {
        const char* text;
        std::optional<uint32_t> want;
    } cases[] = {
        {R"({"version": 3})", 3u},
        {R"({"version": 0, "x": 1})", 0u},
        {R"({"version": "3"})", std::nullopt},
        {R"({"version": 3.5})", std::nullopt},
        {R"({"version": -1})", std::nullopt},
        {R"({"version": 4294967296})", std::nullopt},
        {R"([3])", std::nullopt},
        {"not json", std::nullopt},
        {R"({"other": 3})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(debug::schema_version_of(c.text), c.want) << c.text;
}

TEST(DebugInfo, DevelopmentAidCommands) {
    FakeApp app;
    // Once without arguments and once with both: the text is the same, so leaving out reason and
    // platform is not an argument error.
    for (const nlohmann::json& args :
         {nlohmann::json::object(), nlohmann::json({{"reason", "test"}, {"platform", "linux"}})}) {
        const Answer a = invoke(lib::command_table(), app, "debug_emit_drives_changed_cmd", args);
        EXPECT_EQ(a.text, "debug_emit_drives_changed_cmd is only available in debug builds");
    }
    EXPECT_TRUE(app.events().empty()) << "no drives-changed event";
    // Succeeds with a null value, unlike the command above, which refuses.
    Answer a = invoke(lib::command_table(), app, "debug_socket_reply_cmd", {{"id", "1"}, {"payload", "x"}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_TRUE(a.value.is_null());
    // The payload is required even though the successful answer carries nothing back: without it,
    // decoding fails and names the missing key.
    a = invoke(lib::command_table(), app, "debug_socket_reply_cmd", {{"id", "1"}});
    EXPECT_EQ(a.text,
              "invalid args `payload` for command `debug_socket_reply_cmd`: command debug_socket_reply_cmd missing "
              "required key payload");
}
