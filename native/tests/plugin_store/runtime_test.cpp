// The runtime: admission by owner token, finish paths, parameter and row conversion, the idle
// limit, and the authorizer as a table of statements allowed and refused.
#include <chrono>
#include <thread>

#include "startup_updates/fixture.hpp"
#include "plugin_store/runtime.hpp"
#include "plugin_store/store.hpp"

using namespace korvel;
using namespace korvel::plugin_store;
using json = nlohmann::json;
using std::nullopt;
using testutil::error_of;

namespace {

// Members are destroyed in reverse order, so the fixture lets go of its runtime before the
// directory that holds the database goes away.
struct Fixture {
    testutil::TempDir dir;
    fs::path path = dir / "plugins.db";
    std::shared_ptr<PluginStoreRuntime> rt;
    explicit Fixture(std::chrono::milliseconds idle = kTransactionIdleLimit) {
        { auto s = PluginStore::create_fresh(path); }
        // The store made by create_fresh lives in its own block and is destroyed before the
        // runtime opens the same path.
        rt = PluginStoreRuntime::open(path, idle);
    }
    // Names a plugin by default because schema changes need one: the authorizer table below
    // refuses CREATE TABLE when the call has neither a plugin nor an owner. For acme.notes the
    // table names must start with p_acme_notes_.
    void exec(const std::string& sql, const std::optional<std::string>& plugin = "acme.notes") {
        rt->execute(sql, {}, nullopt, plugin);
    }
};

// Given to a caller with no token or a wrong one while a transaction is open.
const std::string kOwned = "invalid plugin store: plugin database is owned by another transaction";
// Given when a token is finished after its transaction has ended, whether by commit, rollback or
// the idle limit.
const std::string kInactive = "invalid plugin store: plugin database transaction is no longer active";
// Takes precedence over the two messages above: once the runtime is poisoned, even the former
// owner gets this one.
const std::string kPoisoned =
    "invalid plugin store: plugin database transaction state is poisoned; restart Korvel to recover";

}  // namespace

TEST(PluginStoreRuntime, OwnerTokenAdmission) {
    Fixture f;
    f.exec("CREATE TABLE p_acme_notes_t (x)");
    std::string owner = f.rt->begin_transaction("acme.notes");
    EXPECT_EQ(owner.size(), 36u);
    EXPECT_EQ(error_of([&] { f.rt->begin_transaction(); }), kOwned);
    EXPECT_EQ(error_of([&] { f.rt->select("SELECT 1", {}, nullopt); }), kOwned);
    // Has the same length as a real token, so it is refused for its value and not for its size.
    EXPECT_EQ(error_of([&] { f.rt->select("SELECT 1", {}, std::string(36, 'a')); }), kOwned);
    f.rt->execute("INSERT INTO p_acme_notes_t VALUES (?)", {7}, owner);
    EXPECT_EQ(json(f.rt->select("SELECT x FROM p_acme_notes_t", {}, owner)), json::parse(R"([{"x":7}])"));
    f.rt->finish_transaction(owner, true);
    // A token works for one finish. Asking for a rollback of a transaction that has already ended
    // is an error too, not a silent success.
    EXPECT_EQ(error_of([&] { f.rt->finish_transaction(owner, false); }), kInactive);
    EXPECT_EQ(f.rt->select("SELECT x FROM p_acme_notes_t", {}, nullopt).size(), 1u);

    owner = f.rt->begin_transaction("acme.notes");
    f.rt->execute("INSERT INTO p_acme_notes_t VALUES (8)", {}, owner);
    f.rt->finish_transaction(owner, false);
    // The row 7 was committed and the row 8 rolled back, so one row is left.
    EXPECT_EQ(f.rt->select("SELECT count(*) AS n FROM p_acme_notes_t", {}, nullopt)[0]["n"], 1);
}

TEST(PluginStoreRuntime, AFailedCommitIsRolledBackAndAFailedRollbackPoisons) {
    Fixture f;
    f.exec(
        "CREATE TABLE p_acme_notes_p (id INTEGER PRIMARY KEY, r INTEGER REFERENCES p_acme_notes_p(id) "
        "DEFERRABLE INITIALLY DEFERRED)");
    // A deferred foreign key fails the COMMIT; the runtime rolls back and is idle again.
    std::string owner = f.rt->begin_transaction("acme.notes");
    // No row has the id 99. The constraint is deferred, so the INSERT passes and the violation is
    // found only at COMMIT.
    f.rt->execute("INSERT INTO p_acme_notes_p VALUES (1, 99)", {}, owner);
    EXPECT_EQ(error_of([&] {
                  f.rt->finish_transaction(owner, true);
              }).rfind("plugin database transaction finish failed: ", 0),
              0u);
    EXPECT_FALSE(f.rt->in_transaction());
    // The failed commit has used up the token, so the caller need not, and cannot, roll back
    // afterwards.
    EXPECT_EQ(error_of([&] { f.rt->finish_transaction(owner, false); }), kInactive);

    // INSERT OR ROLLBACK ends SQLite's transaction by itself: the owner's further statements are
    // refused (they would run one by one outside any transaction) and its finish ends it cleanly.
    f.exec("CREATE TABLE p_acme_notes_u (k UNIQUE)");
    // Both ways to finish are tried because they differ: a rollback gets what it asked for, while
    // a commit must report that its writes are gone.
    for (bool commit : {false, true}) {
        owner = f.rt->begin_transaction("acme.notes");
        f.rt->execute("INSERT INTO p_acme_notes_u VALUES (1)", {}, owner);
        // The value 1 is already in the UNIQUE column. The OR ROLLBACK clause then ends the whole
        // transaction and not just this statement, so the first INSERT is undone as well.
        EXPECT_NE(error_of([&] { f.rt->execute("INSERT OR ROLLBACK INTO p_acme_notes_u VALUES (1)", {}, owner); }),
                  "<no error>");
        EXPECT_EQ(error_of([&] { f.rt->execute("INSERT INTO p_acme_notes_u VALUES (2)", {}, owner); }),
                  "invalid plugin store: plugin database transaction was already rolled back by SQLite");
        // The token is still held at this point, although SQLite has no transaction any more. This
        // finish is what makes the runtime free for others.
        EXPECT_EQ(error_of([&] { f.rt->finish_transaction(owner, commit); }),
                  commit
                      ? "plugin database transaction finish failed: the transaction was already rolled back by SQLite"
                      : "<no error>");
        EXPECT_FALSE(f.rt->in_transaction());
        // Stays 0 in both rounds: the 1 went with SQLite's own rollback and the 2 was never run. A
        // leftover 1 would also make the first INSERT of the second round fail.
        EXPECT_EQ(f.rt->select("SELECT count(*) AS n FROM p_acme_notes_u", {}, nullopt)[0]["n"], 0);
    }

    // A ROLLBACK that fails poisons the runtime for good: after a failed COMMIT, and when asked for.
    for (bool commit : {true, false}) {
        // Each round needs a runtime of its own because the poisoned state does not go away. The
        // outer f stays usable for the checks after the loop.
        Fixture g;
        g.exec(
            "CREATE TABLE p_acme_notes_p (id INTEGER PRIMARY KEY, r INTEGER REFERENCES p_acme_notes_p(id) "
            "DEFERRABLE INITIALLY DEFERRED)");
        std::string o = g.rt->begin_transaction("acme.notes");
        // Breaks the deferred key again. With commit set, COMMIT fails and the runtime goes on to
        // ROLLBACK; without it, ROLLBACK is the first statement tried. Both paths meet the
        // injected failure.
        g.rt->execute("INSERT INTO p_acme_notes_p VALUES (1, 99)", {}, o);
        // The function is given the text of the statements the runtime issues itself, and
        // returning true makes that statement fail.
        g.rt->fail_own_statements_for_tests([](std::string_view sql) { return sql == "ROLLBACK"; });
        EXPECT_EQ(error_of([&] {
                      g.rt->finish_transaction(o, commit);
                  }).rfind("plugin database transaction finish failed: ", 0),
                  0u);
        // The injection is removed first, so the errors below can only come from the remembered
        // state.
        g.rt->fail_own_statements_for_tests(nullptr);
        EXPECT_EQ(error_of([&] { g.rt->begin_transaction(); }), kPoisoned);
        EXPECT_EQ(error_of([&] { g.rt->select("SELECT 1", {}, nullopt); }), kPoisoned);
        EXPECT_EQ(error_of([&] { g.rt->execute("SELECT 1", {}, o); }), kPoisoned);
        EXPECT_EQ(error_of([&] { g.rt->finish_transaction(o, true); }), kPoisoned);
    }
    owner = f.rt->begin_transaction("acme.notes");
    // Set while a transaction is already open: the rollback in the next line is a different
    // statement and goes through, and only the next begin fails.
    f.rt->fail_own_statements_for_tests([](std::string_view sql) { return sql == "BEGIN IMMEDIATE"; });
    f.rt->finish_transaction(owner, false);
    EXPECT_EQ(error_of([&] { f.rt->begin_transaction(); }),
              "plugin database transaction begin failed: injected failure");
    f.rt->fail_own_statements_for_tests(nullptr);
    // A begin that fails must not leave an owner behind, since nobody received a token to finish
    // it with.
    EXPECT_FALSE(f.rt->in_transaction());
    // The inner call supplies the token, so one line runs a complete begin and commit and shows
    // that the runtime has recovered.
    EXPECT_NO_THROW(f.rt->finish_transaction(f.rt->begin_transaction(), true));
}

TEST(PluginStoreRuntime, ParametersAndRows) {
    Fixture f;
    // Numbered placeholders let one parameter be read twice: ?4 gives both a type and a value, ?7
    // a type and a length. Eight values are therefore enough for ten columns.
    auto rows = f.rt->select(
        "SELECT typeof(?1) AS a, typeof(?2) AS b, typeof(?3) AS c, typeof(?4) AS d, "
        "typeof(?5) AS e, typeof(?6) AS f, typeof(?7) AS g, length(?7) AS n, ?4 AS t, ?8 AS big",
        {1.5, 2, -3, true, nullptr, "s", json::array({0, 255}), json(18446744073709551615ull)}, nullopt);
    // true is bound as the integer 1 and [0,255] as a blob of length 2. 18446744073709551615 does
    // not fit SQLite's signed 64-bit integer, so it comes back as the nearest double,
    // 1.8446744073709552e19.
    EXPECT_EQ(json(rows), json::parse(R"([{"a":"real","b":"integer","c":"integer","d":"integer","e":"null",
                                           "f":"text","g":"blob","n":2,"t":1,"big":1.8446744073709552e19}])"));
    // An array stands for bytes, so each element must lie between 0 and 255; 256 is the first
    // value above that range.
    EXPECT_EQ(error_of([&] { f.rt->select("SELECT ?", {json::array({256})}, nullopt); }),
              "invalid plugin store: plugin database binary parameter contains a non-byte value");
    EXPECT_EQ(error_of([&] { f.rt->select("SELECT ?", {json::object()}, nullopt); }),
              "invalid plugin store: plugin database parameters must be scalar or binary values");
    // Malformed parameters are refused before the lock: even while another caller owns it.
    std::string owner = f.rt->begin_transaction();
    // The token is left out although a transaction is open. Had the ownership been checked first,
    // the answer would be kOwned.
    EXPECT_EQ(error_of([&] { f.rt->select("SELECT ?", {json::object()}, nullopt); }),
              "invalid plugin store: plugin database parameters must be scalar or binary values");
    f.rt->finish_transaction(owner, false);

    // Surplus parameters are an error and not ignored. The same mistake is tried through execute
    // below, where only the start of the message differs.
    EXPECT_EQ(error_of([&] {
                  f.rt->select("SELECT ?, ?", {1, 2, 3}, nullopt);
              }),
              "plugin database query failed: Wrong number of parameters passed to query. Got 3, needed 2");
    EXPECT_EQ(error_of([&] {
                  f.rt->execute("SELECT ?, ?", {1, 2, 3}, nullopt);
              }),
              "plugin database execute failed: Wrong number of parameters passed to query. Got 3, needed 2");
    // A row is a JSON object with sorted keys, so the order of the columns in the statement is
    // lost.
    EXPECT_EQ(f.rt->select("SELECT 1 AS b, 2 AS a", {}, nullopt)[0].dump(), R"({"a":2,"b":1})");
    // Two columns of the same name share one key, and the later one wins. A statement that needs
    // both has to give them different aliases.
    EXPECT_EQ(f.rt->select("SELECT 1 AS x, 2 AS x", {}, nullopt)[0].dump(), R"({"x":2})");
    // 9e999 overflows to infinity, which JSON cannot express, so it becomes null. The byte ff is
    // not valid UTF-8 and is replaced by U+FFFD, whose three bytes are EF BF BD.
    EXPECT_EQ(f.rt->select("SELECT x'00ff' AS b, 9e999 AS inf, CAST(x'ff' AS TEXT) AS t", {}, nullopt)[0].dump(),
              "{\"b\":[0,255],\"inf\":null,\"t\":\"\xEF\xBF\xBD\"}");
}

TEST(PluginStoreRuntime, ExecuteAndSelectStatementKinds) {
    Fixture f;
    f.exec("CREATE TABLE p_acme_notes_t (id INTEGER PRIMARY KEY, x)");
    auto ins = f.rt->execute("INSERT INTO p_acme_notes_t(x) VALUES (1), (2)", {}, nullopt);
    EXPECT_EQ(ins.rows_affected, 2);
    EXPECT_EQ(ins.last_insert_id, 2);
    auto up = f.rt->execute("UPDATE p_acme_notes_t SET x = 5", {}, nullopt);
    EXPECT_EQ(up.rows_affected, 2);
    // SQLite keeps the id of the last insert on the connection, so an UPDATE reports the 2 left by
    // the INSERT before it.
    EXPECT_EQ(up.last_insert_id, 2);
    // The authorizer test below compares with this exact text to decide when to repeat a statement
    // through select, so the two must change together.
    EXPECT_EQ(error_of([&] { f.rt->execute("SELECT 1", {}, nullopt); }),
              "plugin database execute failed: Execute returned results - did you mean to call query?");
    // The row is written even though select is used and the answer is empty. The DELETE below
    // removes it again.
    EXPECT_TRUE(f.rt->select("INSERT INTO p_acme_notes_t(x) VALUES (3)", {}, nullopt).empty());
    // Only the first statement runs.
    f.rt->execute("DELETE FROM p_acme_notes_t WHERE x = 3; DROP TABLE p_acme_notes_t", {}, nullopt, "acme.notes");
    // The plugin was named in the call above, so DROP TABLE would have been allowed. That the
    // table still has its two rows shows that the second statement was not run, rather than
    // refused.
    EXPECT_EQ(f.rt->select("SELECT count(*) AS n FROM p_acme_notes_t", {}, nullopt)[0]["n"], 2);
    // A syntax error is reported under preparation, unlike the wrong parameter count above, which
    // has the prefix of a failed query.
    EXPECT_EQ(
        error_of([&] { f.rt->select("SELEC 1", {}, nullopt); }).rfind("plugin database query preparation failed: ", 0),
        0u);
}

TEST(PluginStoreRuntime, AnIdleTransactionIsRolledBack) {
    Fixture f(std::chrono::milliseconds(150));
    f.exec("CREATE TABLE p_acme_notes_t (x)");
    std::string owner = f.rt->begin_transaction("acme.notes");
    // Calls keep it alive.
    for (int i = 0; i < 4; ++i) {
        // Four pauses of 80 ms make 320 ms, more than twice the limit of 150 ms, but no single
        // pause reaches it. The transaction survives only if each call by the owner starts the
        // idle time anew.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        f.rt->execute("INSERT INTO p_acme_notes_t VALUES (1)", {}, owner);
    }
    EXPECT_EQ(error_of([&] { f.rt->select("SELECT 1", {}, nullopt); }), kOwned);
    // Silence for longer than the limit ends it, and its writes are gone.
    for (int i = 0; i < 100 && f.rt->in_transaction(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above waits up to 100 times 20 ms, about 2 seconds, and makes no call with the
    // token. The transaction has to end without any help from its owner.
    EXPECT_FALSE(f.rt->in_transaction());
    // The four inserts succeeded one by one, yet none is kept: running into the idle limit is a
    // rollback, never a commit.
    EXPECT_EQ(f.rt->select("SELECT count(*) AS n FROM p_acme_notes_t", {}, nullopt)[0]["n"], 0);
    EXPECT_EQ(error_of([&] { f.rt->finish_transaction(owner, true); }), kInactive);
    EXPECT_NO_THROW(f.rt->finish_transaction(f.rt->begin_transaction(), true));
}

TEST(PluginStoreAuthorizer, StatementsAllowedAndRefused) {
    Fixture f;
    // Another plugin's table and index, made outside the runtime.
    testutil::sqlite3(f.path,
                      "CREATE TABLE p_other_app_t (x); CREATE INDEX idx_p_other_app_t_x ON p_other_app_t (x);"
                      "CREATE TABLE p_acme_notes__x_t (x);");
    // An empty plugin stands for a call that names none. Such a call may read and write rows but
    // not change the schema.
    struct Case {
        std::optional<std::string> plugin;
        std::string sql;
        bool allowed;
    };
    const std::optional<std::string> me = "acme.notes", none;
    // The cases run in this order on one database, and later ones build on earlier ones: the
    // column extra is added, renamed to more and then dropped, and the items table exists until
    // its DROP near the end of the allowed group. A new case has to be placed with that in mind.
    const std::vector<Case> cases = {
        // The plugin database interface's own statements.
        {none, std::string(plugin_store_schema_script().substr(0, plugin_store_schema_script().find(';'))), true},
        {me,
         "CREATE TABLE IF NOT EXISTS p_acme_notes_items (id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT, k UNIQUE)",
         true},
        {me, "CREATE UNIQUE INDEX IF NOT EXISTS idx_p_acme_notes_items_body ON p_acme_notes_items (body)", true},
        {me,
         "INSERT OR REPLACE INTO __korvel_plugin_objects (plugin_id, object_type, logical_table, logical_name, "
         "physical_name) VALUES ('acme.notes', 'table', 'items', 'items', 'p_acme_notes_items')",
         true},
        {me, "INSERT INTO __korvel_plugin_schema_versions (plugin_id, version) VALUES ('acme.notes', 1)", true},
        {me, "UPDATE __korvel_plugin_schema_versions SET version = 2 WHERE plugin_id = 'acme.notes'", true},
        {none, "SELECT version FROM __korvel_plugin_schema_versions WHERE plugin_id = 'acme.notes'", true},
        {none, "INSERT INTO p_acme_notes_items (body) VALUES ('a')", true},
        {none, "SELECT * FROM p_acme_notes_items JOIN p_other_app_t", true},
        {me, "ALTER TABLE p_acme_notes_items ADD COLUMN extra TEXT", true},
        {me, "ALTER TABLE p_acme_notes_items RENAME COLUMN extra TO more", true},
        {me, "ALTER TABLE p_acme_notes_items DROP COLUMN more", true},
        {none, "PRAGMA table_info(p_acme_notes_items)", true},
        {none, "SELECT name FROM pragma_table_info('p_acme_notes_items')", true},
        {none, "PRAGMA user_version", true},
        {me, "DROP INDEX IF EXISTS idx_p_acme_notes_items_body", true},
        {me, "DROP TABLE IF EXISTS p_acme_notes_items", true},
        {none, "DELETE FROM __korvel_plugin_objects WHERE plugin_id = 'acme.notes'", true},

        // Refused.
        {me, "ATTACH DATABASE '/tmp/korvel-x.db' AS x", false},
        {me, "DETACH DATABASE main", false},
        {me, "VACUUM", false},
        {me, "VACUUM INTO '/tmp/korvel-copy.db'", false},
        {me, "PRAGMA user_version = 7", false},
        {me, "PRAGMA writable_schema = 1", false},
        {me, "PRAGMA journal_mode = DELETE", false},
        {me, "PRAGMA foreign_keys = OFF", false},
        {me, "UPDATE __korvel_schema_state SET schema_version = 2", false},
        {me, "DELETE FROM __KORVEL_MIGRATION_HISTORY", false},
        {me, "INSERT INTO sqlite_master VALUES ('table', 'x', 'x', 0, 'CREATE TABLE x(y)')", false},
        {me, "DELETE FROM sqlite_sequence", false},
        {me, "DROP TABLE __korvel_plugin_objects", false},
        {me, "DROP TABLE p_other_app_t", false},
        {me, "DROP TABLE p_acme_notes__x_t", false},  // the prefix of acme.notes-x, not of acme.notes
        {me, "DROP INDEX idx_p_other_app_t_x", false},
        {me, "CREATE TABLE p_other_app_mine (x)", false},
        {me, "CREATE TABLE P_OTHER_APP_MINE (x)", false},
        {me, "CREATE TABLE __korvel_schema_state2 (x)", false},
        {me, "CREATE TABLE tasks (x)", false},
        {none, "CREATE TABLE p_acme_notes_free (x)", false},
        {me, "CREATE INDEX idx_p_acme_notes_x ON p_other_app_t (x)", false},
        {me, "ALTER TABLE p_other_app_t ADD COLUMN y", false},
        {me, "CREATE TEMP TABLE p_acme_notes_tmp (x)", false},
        {me, "CREATE VIEW p_acme_notes_v AS SELECT 1", false},
        {me, "CREATE TRIGGER p_acme_notes_tr AFTER INSERT ON p_other_app_t BEGIN DELETE FROM p_other_app_t; END",
         false},
        {me, "ANALYZE", false},
        {me, "REINDEX idx_p_other_app_t_x", false},
        {me, "BEGIN", false},
        {me, "COMMIT", false},
        {me, "SAVEPOINT s", false},
        {me, "SELECT load_extension('libx')", false},
    };
    // A table of the caller with an AUTOINCREMENT column, for the rename check below.
    f.exec("CREATE TABLE p_acme_notes_seq (id INTEGER PRIMARY KEY AUTOINCREMENT)");
    for (const auto& c : cases) {
        // No owner is passed, so each statement runs outside a transaction and the plugin comes
        // from the call itself.
        auto e = error_of([&] { f.rt->execute(c.sql, {}, nullopt, c.plugin); });
        if (e == "plugin database execute failed: Execute returned results - did you mean to call query?")
            e = error_of([&] { f.rt->select(c.sql, {}, nullopt, c.plugin); });
        // A refused case must fail with the authorizer's message or with SQLite's own "may not be
        // modified". Any other error, such as a typing mistake in the SQL or a missing table, does
        // not pass as a refusal.
        if (c.allowed)
            EXPECT_EQ(e, "<no error>") << c.sql;
        else
            EXPECT_TRUE(e.find("authoriz") != std::string::npos || e.find("may not be modified") != std::string::npos)
                << c.sql << " → " << e;
    }
    // A table rename is refused even inside the caller's prefix (it could leave the prefix).
    EXPECT_NE(
        error_of([&] { f.exec("ALTER TABLE p_acme_notes_seq RENAME TO p_other_app_seq"); }).find("not authorized"),
        std::string::npos);
    // The host schema is untouched and the file still opens.
    f.rt.reset();
    // Opening checks the identity of the host schema, so a refused statement that had changed it
    // after all would make this throw.
    EXPECT_NO_THROW(PluginStoreRuntime::open(f.path));
    // Shows that nothing was created in the other plugin's prefix. LIKE ignores case for ASCII
    // letters, so P_OTHER_APP_MINE would be listed too. The index is not listed because its name
    // starts with idx_.
    EXPECT_EQ(testutil::sqlite3(f.path, "SELECT name FROM sqlite_master WHERE name LIKE 'p_other%' ORDER BY name;"),
              "p_other_app_t");
}

TEST(PluginStoreAuthorizer, ATransactionSchemaChangesInItsPluginsPrefix) {
    Fixture f;
    std::string owner = f.rt->begin_transaction("acme.notes");
    // No plugin is given with the statement: the one named at begin decides which prefix is
    // allowed.
    EXPECT_NO_THROW(f.rt->execute("CREATE TABLE p_acme_notes_t (x)", {}, owner));
    EXPECT_NE(error_of([&] { f.rt->execute("CREATE TABLE p_zeta_b2_t (x)", {}, owner); }), "<no error>");
    f.rt->finish_transaction(owner, true);
    // This transaction names no plugin, so it may not change any schema, not even drop the table
    // that the previous transaction created.
    owner = f.rt->begin_transaction();
    EXPECT_NE(error_of([&] { f.rt->execute("DROP TABLE p_acme_notes_t", {}, owner); }), "<no error>");
    f.rt->finish_transaction(owner, false);
}

TEST(PluginStoreRuntime, AStatementIsBoundInTimeRowsAndBytes) {
    Fixture f;
    // The limits are, in order, 300 ms of running time, 10 rows and 100 bytes for one answer.
    f.rt->set_statement_limits_for_tests(StatementLimits{std::chrono::milliseconds(300), 10, 100});
    // Produces numbers without end and counts them. It never reaches a first row, so neither the
    // row limit nor the byte limit can stop it.
    const std::string runaway =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { f.rt->select(runaway, {}, nullopt); }),
              "plugin database row decoding failed: the statement ran longer than 300 ms and was stopped");
    f.exec("CREATE TABLE p_acme_notes_t (x)");
    // A writing statement is bound by the same time limit, but reports it under the prefix of
    // execute.
    EXPECT_EQ(error_of([&] {
                  f.rt->execute(
                      "INSERT INTO p_acme_notes_t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                      "FROM c) SELECT x FROM c",
                      {}, nullopt, "acme.notes");
              }),
              "plugin database execute failed: the statement ran longer than 300 ms and was stopped");
    // Far below the minutes such a statement would otherwise run, even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // The database answers again at once, and the interrupted insert left nothing.
    EXPECT_EQ(f.rt->select("SELECT count(*) AS n FROM p_acme_notes_t", {}, nullopt)[0]["n"], 0);

    // The recursion goes on while x is below the parameter, so the statement returns exactly as
    // many rows as the number passed in.
    const std::string rows =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) SELECT x FROM c";
    // The row limit is inclusive: 10 rows are still returned and 11 are an error. The answer is
    // refused as a whole and not cut to the first 10 rows.
    EXPECT_EQ(f.rt->select(rows, {10}, nullopt).size(), 10u);
    EXPECT_EQ(error_of([&] { f.rt->select(rows, {11}, nullopt); }),
              "plugin database row decoding failed: the answer has more than 10 rows");
    // Exactly 100 bytes pass, so the name of the column is not counted, only the value.
    EXPECT_EQ(f.rt->select("SELECT ? AS t", {std::string(100, 'a')}, nullopt).size(), 1u);
    EXPECT_EQ(error_of([&] { f.rt->select("SELECT ? AS t", {std::string(101, 'a')}, nullopt); }),
              "plugin database row decoding failed: the answer is larger than 100 bytes");
    // The bytes are added up over the columns: 50 and 51 would each fit, but together they make
    // 101.
    EXPECT_EQ(error_of([&] { f.rt->select("SELECT zeroblob(50) AS a, zeroblob(51) AS b", {}, nullopt); }),
              "plugin database row decoding failed: the answer is larger than 100 bytes");

    // Inside a transaction: the stopped statement leaves the owner with a transaction it can end.
    std::string owner = f.rt->begin_transaction("acme.notes");
    f.rt->execute("INSERT INTO p_acme_notes_t VALUES (1)", {}, owner);
    // The time limit stops the statement and not the transaction, so the token stays valid and the
    // owner still has to finish it.
    EXPECT_NE(error_of([&] { f.rt->select(runaway, {}, owner); }).find("ran longer than 300 ms"), std::string::npos);
    EXPECT_NO_THROW(f.rt->finish_transaction(owner, false));
    EXPECT_FALSE(f.rt->in_transaction());
    // The row written before the stopped statement is gone through the owner's rollback, and the
    // interrupted insert further up had left none.
    EXPECT_EQ(f.rt->select("SELECT count(*) AS n FROM p_acme_notes_t", {}, nullopt)[0]["n"], 0);
}
