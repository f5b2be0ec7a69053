// Moving the old work-environment members of session.json into app.db, on a table of documents.
#include <regex>

#include "app_store/work_environment.hpp"
#include "startup_updates/fixture.hpp"
#include "startup_updates/jobs/work_environment_session.hpp"

using namespace korvel;
using namespace korvel::startup_updates;
using namespace korvel::startup_updates::jobs::work_environment_session;
using app_store::AppDatabase;
using app_store::LayoutRecord;
using json = nlohmann::json;
using testutil::error_of;

namespace {

// Stands for "the file must be byte for byte what it was", so that a case need not repeat its
// session text.
const char* kUnchanged = "<unchanged>";

// "*id:name:snapshot | id:name:snapshot" in catalog order, the active one starred, UUIDs as <uuid>.
std::string catalog_summary(const fs::path& db_path) {
    auto db = AppDatabase::open(db_path);
    auto cat = app_store::list_work_environment_catalog(db);
    std::string out;
    // Matches a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    // Generated ids differ on each run, so the summary hides them while ids from the documents
    // stay visible.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const auto& l : cat.layouts) {
        if (!out.empty()) out += " | ";
        if (cat.active_layout_id == l.id) out += "*";
        out += std::regex_match(l.id, uuid) ? "<uuid>" : l.id;
        // A Layout listed without a stored snapshot shows as "?" and fails the comparison instead
        // of throwing.
        out += ":" + l.name + ":" + app_store::layout_snapshot(db, l.id).value_or("?");
    }
    return out;
}

std::string dock(const fs::path& db_path) {
    auto db = AppDatabase::open(db_path);
    return app_store::dock_arrangement(db).value_or("<none>");
}

// The members kept aside in a backup file, or "" when there is none.
std::string backup_members(const fs::path& state) {
    // Collects the top-level keys of the backup files. The json type sorts its keys, and a capital
    // S sorts before a small s, so a backup with both members reads "layoutState,layouts".
    std::string out;
    for (const auto& name : testutil::tree(state)) {
        if (name.rfind("session-legacy-layouts-", 0) != 0) continue;
        json j = json::parse(testutil::read(state / name));
        for (auto it = j.begin(); it != j.end(); ++it) out += (out.empty() ? "" : ",") + it.key();
    }
    return out;
}

// Builds one Layout entry as JSON text. The snapshot is pasted in without quotes, so a case can
// pass an object or, as "\"text\"", a JSON string that does not qualify. Names are not escaped and
// must not contain quotes.
std::string entry(const std::string& id, const std::string& name, int64_t created = 10, int64_t updated = 20,
                  const std::string& snapshot = "{\"tabs\": [1]}") {
    return fmt::format(R"({{"id": "{}", "name": "{}", "createdAt": {}, "updatedAt": {}, "snapshot": {}}})", id, name,
                       created, updated, snapshot);
}

}  // namespace

TEST(SessionToAppDb, LegacyDocuments) {
    // The Layout each database holds before the job runs. A case that expects this text says that
    // nothing was moved into the catalog; where Layouts are moved, they replace it and "keep" is
    // gone.
    const std::string old_catalog = "*keep:Kept:{\"k\":1}";
    struct Case {
        std::string name;
        std::string session;  // "" = no session.json
        // Shows how entries are changed on the way. Names are trimmed, and empty ones become
        // "Layout". Repeats get a number and letter case is ignored, also beyond ASCII: "Work", "
        // work ", "Work" give "Work", "work 2", "Work 3", and "été" after "ÉTÉ" becomes "été 2".
        // An unknown active id falls back to the first Layout.
        std::string catalog;
        // The dock arrangement comes from layoutConfig and is stored compactly with sorted keys:
        // {"b": 1, "a": [ 1 ]} becomes {"a":[1],"b":1}.
        std::string dock = "<none>";
        // When members are moved, the rest is written again with sorted keys, two spaces of indent
        // and a final newline. A file left with no members becomes "{}" and is not deleted. A
        // document without any of the old members keeps even its odd spacing.
        std::string session_after = kUnchanged;
        // Names the members kept aside because some of their content did not reach app.db: a
        // repeated id, a newer or malformed store, or a skipped entry. Examples of skipped entries
        // are one created at 50 but updated at 10, one with the negative time -5, and one with
        // 9223372036854775808, which is one more than a signed 64-bit integer holds.
        std::string backup = "";
    } cases[] = {
        {"no session.json", "", old_catalog},
        {"top level is an array", "[1, 2]", old_catalog},
        {"none of the members", "{ \"state\" :{\"x\":1} }", old_catalog},
        {"only layoutConfig", R"({"layoutConfig": {"b": 1, "a": [ 1 ]}, "state": {"z": 1, "a": []}, "plugin:x": null})",
         old_catalog, "{\"a\":[1],\"b\":1}",
         "{\n  \"plugin:x\": null,\n  \"state\": {\n    \"a\": [],\n    \"z\": 1\n  }\n}\n"},
        {"layout store with no layouts: catalog untouched, old members gone",
         R"({"layoutState": {"version": 1, "layouts": []}, "layouts": [)" + entry("x", "X") +
             R"(], "loadedLayoutId": "x", "session-main": {}, "keep": true})",
         old_catalog, "<none>", "{\n  \"keep\": true\n}\n"},
        {"layout store: duplicate ids, the first wins; the active id is honoured",
         R"({"layoutState": {"version": 1, "activeLayoutId": "b", "layouts": [)" + entry("a", "A", 1, 2) + "," +
             entry("b", "B", 3, 4) + "," + entry("a", "A again", 5, 6) + R"(]}})",
         "a:A:{\"tabs\":[1]} | *b:B:{\"tabs\":[1]}", "<none>", "{}\n", "layoutState"},
        {"layout store: an unknown active id falls back to the first",
         R"({"layoutState": {"version": 1, "activeLayoutId": "zz", "layouts": [)" + entry("a", "A") + R"(]}})",
         "*a:A:{\"tabs\":[1]}", "<none>", "{}\n"},
        {"layout store newer than this version: kept aside, the start goes on",
         R"({"layoutState": {"version": 2, "layouts": [)" + entry("n", "N") + R"(]}, "layouts": [], "other": 1})",
         old_catalog, "<none>", "{\n  \"other\": 1\n}\n", "layoutState,layouts"},
        {"malformed layout store: text", R"({"layoutState": "garbage"})", old_catalog, "<none>", "{}\n", "layoutState"},
        {"malformed layout store: version 0", R"({"layoutState": {"version": 0}})", old_catalog, "<none>", "{}\n",
         "layoutState"},
        {"malformed layout store: version as text", R"({"layoutState": {"version": "1"}})", old_catalog, "<none>",
         "{}\n", "layoutState"},
        {"only session-main: a Default Layout holds it", R"({"session-main": {"b": 2, "a": 1}})",
         "*<uuid>:Default:{\"a\":1,\"b\":2}", "<none>", "{}\n"},
        {"loaded Layout takes the session-main snapshot",
         R"({"layouts": [)" + entry("A", "Alpha", 1, 2) + "," + entry("B", "Beta", 3, 4) +
             R"(], "loadedLayoutId": "B", "session-main": {"main": true}})",
         "A:Alpha:{\"tabs\":[1]} | *B:Beta:{\"main\":true}", "<none>", "{}\n"},
        {"unknown loaded id without session-main: the first is active",
         R"({"layouts": [)" + entry("A", "Alpha") + "," + entry("B", "Beta") + R"(], "loadedLayoutId": "nope"})",
         "*A:Alpha:{\"tabs\":[1]} | B:Beta:{\"tabs\":[1]}", "<none>", "{}\n"},
        {"names are trimmed, filled and made unique",
         R"({"layouts": [)" + entry("1", "") + "," + entry("2", "  ") + "," + entry("3", "Layout") + "," +
             entry("4", "Work") + "," + entry("5", " work ") + "," + entry("6", "Work") + "," + entry("7", "ÉTÉ") +
             "," + entry("8", "\u2003été\u00a0") + R"(]})",
         "*1:Layout:{\"tabs\":[1]} | 2:Layout 2:{\"tabs\":[1]} | 3:Layout 3:{\"tabs\":[1]} | 4:Work:{\"tabs\":[1]} | "
         "5:work 2:{\"tabs\":[1]} | 6:Work 3:{\"tabs\":[1]} | 7:ÉTÉ:{\"tabs\":[1]} | 8:été 2:{\"tabs\":[1]}",
         "<none>", "{}\n"},
        {"entries that do not qualify are skipped and kept aside",
         R"({"layouts": [)" + entry("ok", "Ok") +
             R"(, 7, {"id": "f", "name": "F", "createdAt": 1.5, "updatedAt": 2, "snapshot": {}},)" +
             entry("t", "T", 1, 2, "\"text\"") + "," + entry("", "Empty id") + "," +
             R"({"id": "big", "name": "B", "createdAt": 9223372036854775808, "updatedAt": 1, "snapshot": {}}],
                 "loadedLayoutId": "ok"})",
         "*ok:Ok:{\"tabs\":[1]}", "<none>", "{}\n", "layouts"},
        {"times app.db would refuse: skipped, kept aside, the rest moves",
         R"({"layouts": [)" + entry("late", "Late", 50, 10) + "," + entry("neg", "Neg", -5, 10) + "," +
             entry("fine", "Fine", 1, 2) + R"(], "color": 1})",
         "*fine:Fine:{\"tabs\":[1]}", "<none>", "{\n  \"color\": 1\n}\n", "layouts"},
        {"icon and colour",
         R"({"layouts": [{"id": "c", "name": "C", "createdAt": 1, "updatedAt": 1, "snapshot": {}, "icon": 5, "color": {"h": 1}}]})",
         "*c:C:{}", "<none>", "{}\n"},
    };
    for (auto& c : cases) {
        testutil::World w;
        {
            // The inner block closes this connection before the job opens the same file.
            auto db = AppDatabase::create_fresh(w.home / "data/app.db");
            db.replace_layouts({LayoutRecord{"keep", "Kept", std::nullopt, std::nullopt, 1, 2, "{\"k\":1}"}}, "keep");
        }
        const fs::path session = w.home / "state/session.json";
        if (!c.session.empty()) testutil::write(session, c.session);
        // Even malformed or newer documents must not throw: a failing job stays pending and would
        // stop the jobs after it at each start.
        EXPECT_EQ(error_of([&] { WorkEnvironmentSessionToAppDb().run({w.home, {}}); }), "<no error>") << c.name;
        EXPECT_EQ(catalog_summary(w.home / "data/app.db"), c.catalog) << c.name;
        EXPECT_EQ(dock(w.home / "data/app.db"), c.dock) << c.name;
        if (!c.session.empty()) {
            std::string expected = c.session_after == kUnchanged ? c.session : c.session_after;
            EXPECT_EQ(testutil::read(session), expected) << c.name;
        }
        EXPECT_EQ(backup_members(w.home / "state"), c.backup) << c.name;
        // The rewrite of session.json and the backup must not leave temporary files in the state
        // folder.
        for (const auto& name : testutil::tree(w.home / "state"))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.name << ": " << name;
        // A second run finds nothing left to move.
        if (!c.session.empty()) {
            std::string after = testutil::read(session);
            // The job may run again when an earlier start failed before its log was written, so a
            // repeat must change neither the session file nor the catalog.
            WorkEnvironmentSessionToAppDb().run({w.home, {}});
            EXPECT_EQ(testutil::read(session), after) << c.name;
            EXPECT_EQ(catalog_summary(w.home / "data/app.db"), c.catalog) << c.name;
        }
    }
}

TEST(SessionToAppDb, FreshInstallCreatesAppDb) {
    testutil::World w;
    WorkEnvironmentSessionToAppDb().run({w.home, {}});
    // No state/ folder appears: without a session.json there is nothing to write back or keep
    // aside.
    EXPECT_EQ(testutil::tree(w.home), (std::vector<std::string>{"data/", "data/app.db"}));
    // The new catalog is empty. A Default Layout is made from a session-main snapshot, and here
    // there is none.
    EXPECT_EQ(catalog_summary(w.home / "data/app.db"), "");
}

TEST(SessionToAppDb, AnUnreadableSessionIsKeptAsACopyAndTheJobGoesOn) {
    testutil::World w;
    // JSON that breaks off in the middle, so no member can be read from it.
    const std::string session = "{\"layouts\": [";
    testutil::write(w.home / "state/session.json", session);
    WorkEnvironmentSessionToAppDb().run({w.home, {}});
    EXPECT_EQ(testutil::read(w.home / "state/session.json"), session) << "left for the interface to report";
    // app.db is still created, so an unreadable session does not hold up the rest of the start.
    EXPECT_TRUE(fs::exists(w.home / "data/app.db"));
    std::vector<std::string> copies;
    // The rest of the copy's name is not fixed here, so the file is found by its prefix.
    for (auto& e : fs::directory_iterator(w.home / "state"))
        if (e.path().filename().string().starts_with("session-unreadable-")) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testutil::read(copies[0]), session);
}

TEST(SessionToAppDb, FailuresChangeNothing) {
    // A foreign app.db is refused before session.json changes.
    testutil::World w;
    // This document is valid and has something to move, so the foreign database is the one cause
    // of the failure.
    std::string session = R"({"layoutConfig": {"a": 1}})";
    testutil::write(w.home / "state/session.json", session);
    fs::create_directories(w.home / "data");
    // A database made without setting an application ID has ID 0, SQLite's default, which is the 0
    // in the message below.
    testutil::sqlite3(w.home / "data/app.db", "CREATE TABLE mine(x);");
    EXPECT_EQ(error_of([&] {
                  WorkEnvironmentSessionToAppDb().run({w.home, {}});
              }),
              "app.db application ID 0 is not current");
    // Had the members been removed before app.db was checked, the dock arrangement would be lost
    // with nowhere to go.
    EXPECT_EQ(testutil::read(w.home / "state/session.json"), session);
}

TEST(SessionToAppDb, Helpers) {
    // Keys are sorted at every depth and spaces dropped, while array elements keep their order.
    EXPECT_EQ(value_to_string(json::parse(R"({"b": [1, {"d": null, "c": "x"}], "a": 1.5})")),
              R"({"a":1.5,"b":[1,{"c":"x","d":null}]})");
    // A value that is not an array gives an empty list and no exception, so malformed members do
    // not stop the job.
    EXPECT_TRUE(salvage_layouts(json("not an array")).empty());
    auto d = default_layout_from_snapshot("{}");
    EXPECT_EQ(d.name, "Default");
    // Equal times satisfy the rule that a Layout is not updated before it was created, which the
    // "late" entry above breaks.
    EXPECT_EQ(d.created_at_unix_ms, d.updated_at_unix_ms);
    EXPECT_GT(d.created_at_unix_ms, 0);
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(d.id.size(), 36u);
    EXPECT_NE(default_layout_from_snapshot("{}").id, d.id);
    // A bare file name has an empty parent path, so there is no folder to write the temporary file
    // in, and the call refuses.
    EXPECT_EQ(error_of([] { write_session_object("session.json", json::object()); }), "session.json has no parent");
    testutil::TempDir dir;
    // A folder in the target's place lets the temporary file be written but makes the final step
    // fail, which is the moment when a leftover could remain.
    fs::create_directory(dir / "session.json");
    EXPECT_EQ(error_of([&] {
                  write_session_object(dir / "session.json", json::object());
              }).rfind("Failed to publish session.json: ", 0),
              0u);
    EXPECT_EQ(testutil::tree(dir.path()), std::vector<std::string>{"session.json/"}) << "no temporary file is left";
}
