// Read-only previews of SQLite files made here with the sqlite3 tool: the table listing, pages and
// their clamping, cell values by storage class, refusals, and the limits a foreign file runs under.
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "services/sqlite_preview/preview.hpp"
#include "support/temp_dir.hpp"
#include "utils/error.hpp"

using namespace korvel::services::sqlite_preview;
using korvel::testing::TempDir;

namespace {

// Runs `sql` through the sqlite3 tool against `db`.
void sqlite3_tool(const std::filesystem::path& db, const std::string& sql) {
    std::string cmd = "sqlite3 -batch '" + db.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "w");
    ASSERT_NE(p, nullptr);
    ::fwrite(sql.data(), 1, sql.size(), p);
    ASSERT_EQ(::pclose(p), 0) << sql;
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

template <typename F>
std::string error_of(F f) {
    try {
        f();
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "(no error)";
}

struct SampleDb : ::testing::Test {
    TempDir dir{"korvel-sqlite"};
    std::string path = (dir / "app.db").string();
    void SetUp() override {
        sqlite3_tool(path,
                     "CREATE TABLE b (x INTEGER);"
                     "CREATE TABLE a (id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, note, data BLOB, r REAL);"
                     "CREATE TABLE \"we\"\"ird name\" (k, v, PRIMARY KEY (k, v));"
                     "CREATE TABLE \"select\" (\"from\" TEXT);"
                     "CREATE TABLE Sqlite3Data (z);"
                     "CREATE VIEW v_a AS SELECT * FROM a;"
                     "CREATE INDEX a_name ON a(name);"
                     "INSERT INTO a VALUES (1, 'one', NULL, X'', 1.5), (2, 'two', 'n', X'00112233', 9e999), (3, "
                     "'three', 7, zeroblob(16), -0.25);"
                     "INSERT INTO \"we\"\"ird name\" VALUES (1, 2);"
                     "INSERT INTO \"select\" VALUES ('kw');"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) INSERT INTO b "
                     "SELECT i FROM n;");
    }
};

TEST_F(SampleDb, ListsUserTablesByNameWithColumnsAndCounts) {
    auto before = read_all(path);
    auto j = to_json(sqlite_preview_list_tables_sync(path));
    EXPECT_EQ(j["path"], path);
    std::vector<std::string> names;
    for (auto& t : j["tables"]) names.push_back(t["name"]);
    // Views, indexes and every "sqlite…" name (any letter case) are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "select", "we\"ird name"}));

    auto& a = j["tables"][0];
    EXPECT_EQ(a.dump(), R"j({"name":"a","rowCount":3,"columns":[)j"
                        R"j({"name":"id","typeAffinity":"INTEGER","notnull":false,"pk":true},)j"
                        R"j({"name":"name","typeAffinity":"VARCHAR(20)","notnull":true,"pk":false},)j"
                        R"j({"name":"note","typeAffinity":"","notnull":false,"pk":false},)j"
                        R"j({"name":"data","typeAffinity":"BLOB","notnull":false,"pk":false},)j"
                        R"j({"name":"r","typeAffinity":"REAL","notnull":false,"pk":false}],"error":null})j");
    EXPECT_EQ(j["tables"][1]["rowCount"], 250);
    auto& weird = j["tables"][3];
    EXPECT_EQ(weird["rowCount"], 1);
    EXPECT_TRUE(weird["columns"][0]["pk"]);
    EXPECT_TRUE(weird["columns"][1]["pk"]);
    // Nothing is ever written: the file is byte for byte the same, and no journal is left beside it.
    EXPECT_EQ(read_all(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

TEST_F(SampleDb, PagesCellsByStorageClass) {
    auto j = to_json(sqlite_preview_query_table_sync(path, "a", 100, 0));
    EXPECT_EQ(j.dump(), R"j({"columns":["id","name","note","data","r"],"rows":[)j"
                        R"j([1,"one",null,{"__blob__":0},1.5],)j"
                        R"j([2,"two","n",{"__blob__":4},null],)j"
                        R"j([3,"three",7,{"__blob__":16},-0.25]],"totalCount":3,"offset":0,"limit":100})j");
    // Names with quotes, spaces and keywords are quoted, counted and paged.
    EXPECT_EQ(to_json(sqlite_preview_query_table_sync(path, "we\"ird name", 10, 0))["rows"].dump(), "[[1,2]]");
    EXPECT_EQ(to_json(sqlite_preview_query_table_sync(path, "select", 10, 0))["columns"].dump(), R"j(["from"])j");
}

TEST_F(SampleDb, ClampsLimitAndOffsetAndReportsTheValuesUsed) {
    struct Case {
        int64_t limit, offset, used_limit, used_offset;
        size_t rows;
    };
    for (auto c : std::vector<Case>{{0, 0, 1, 0, 1},
                                    {-5, -3, 1, 0, 1},
                                    {50000, 0, 10000, 0, 250},
                                    {100, 200, 100, 200, 50},
                                    {100, 1000, 100, 1000, 0}}) {
        auto page = sqlite_preview_query_table_sync(path, "b", c.limit, c.offset);
        EXPECT_EQ(page.limit, c.used_limit) << c.limit;
        EXPECT_EQ(page.offset, c.used_offset) << c.offset;
        EXPECT_EQ(page.rows.size(), c.rows) << c.limit << " " << c.offset;
        EXPECT_EQ(page.columns, std::vector<std::string>{"x"});  // filled in even past the last row
        EXPECT_EQ(page.total_count, 250);
    }
}

TEST_F(SampleDb, RefusesNamesTheSchemaDoesNotList) {
    for (std::string t : {"v_a", "Sqlite3Data", "sqlite_master", "A", "a; DROP TABLE a", "a\" --"})
        EXPECT_EQ(error_of([&] { sqlite_preview_query_table_sync(path, t, 10, 0); }), "Unknown table: " + t);
}

TEST(SqlitePreview, FilesThatAreNoDatabase) {
    TempDir dir{"korvel-sqlite"};
    auto missing = (dir / "missing.db").string();
    EXPECT_EQ(error_of([&] { sqlite_preview_list_tables_sync(missing); }), "File does not exist: " + missing);
    EXPECT_EQ(error_of([&] { sqlite_preview_query_table_sync(missing, "t", 1, 0); }),
              "File does not exist: " + missing);
    EXPECT_FALSE(std::filesystem::exists(missing));  // never created

    auto empty = dir / "empty.sqlite";
    std::ofstream(empty).close();
    EXPECT_TRUE(sqlite_preview_list_tables_sync(empty.string()).tables.empty());

    auto text = dir / "notes.db";
    std::ofstream(text) << std::string(4096, 'x');
    EXPECT_EQ(error_of([&] { sqlite_preview_list_tables_sync(text.string()); }),
              "Failed to prepare sqlite_master query: file is not a database");
}

TEST(SqlitePreview, TextThatIsNotUtf8FailsTheCellAndAColumnNameTheTask) {
    TempDir dir{"korvel-sqlite"};
    auto db = (dir / "bad.db").string();
    sqlite3_tool(db,
                 "CREATE TABLE t (s TEXT); INSERT INTO t VALUES ('ok'), (CAST(X'61FF62' AS TEXT));"
                 "CREATE TABLE u (good);");
    auto err = error_of([&] { sqlite_preview_query_table_sync(db, "t", 10, 0); });
    EXPECT_EQ(err.rfind("Failed to read cell: ", 0), 0u) << err;
    // A column name with a byte that is no UTF-8: the schema is edited to hold one.
    sqlite3_tool(db,
                 "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                 "CAST(X'435245415445205441424C4520752028FF29' AS TEXT) WHERE name = 'u';");
    EXPECT_THROW(sqlite_preview_query_table_sync(db, "u", 10, 0), TaskFailure);
}

TEST_F(SampleDb, LimitsOfAForeignFile) {
    // The time limit: a statement whose budget is spent is interrupted (COUNT(*) is one step of
    // SQLite's own and runs to its end).
    PreviewLimits spent;
    spent.statement_millis = -1000;
    sqlite3_tool(path,
                 "CREATE TABLE big (i); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                 "200000) INSERT INTO big SELECT i FROM n;");
    EXPECT_EQ(error_of([&] { sqlite_preview_query_table_sync(path, "big", 10, 150000, spent); }),
              "Failed to read row: interrupted: the statement ran past its time limit");
    EXPECT_EQ(sqlite_preview_query_table_sync(path, "big", 10, 150000).rows.size(), 10u);

    // One value longer than the value limit, and a page whose texts together pass the page limit.
    sqlite3_tool(
        path,
        "CREATE TABLE long (s); INSERT INTO long VALUES (printf('%.*c', 3000, 'x')), (printf('%.*c', 3000, 'y'));");
    PreviewLimits small;
    small.max_value_bytes = 2000;
    EXPECT_EQ(error_of([&] { sqlite_preview_query_table_sync(path, "long", 10, 0, small); }),
              "Failed to read row: string or blob too big");
    small.max_value_bytes = 4000;
    small.max_page_text_bytes = 5000;
    EXPECT_EQ(error_of([&] {
                  sqlite_preview_query_table_sync(path, "long", 10, 0, small);
              }).rfind("Failed to read row: the page holds more than", 0),
              0u);
    EXPECT_EQ(sqlite_preview_query_table_sync(path, "long", 1, 1, small).rows.size(), 1u);
}

}  // namespace

// A database in WAL mode: one closed cleanly is read without a file being made beside it (its folder
// may have a name to encode); one a writer holds open shows the rows the writer committed.
TEST(SqlitePreview, WalDatabases) {
    TempDir dir{"korvel-sqlite"};
    const auto folder = dir / "a b%3F?#";
    std::filesystem::create_directories(folder);
    const auto closed = folder / "closed.db";
    sqlite3_tool(closed, "PRAGMA journal_mode=WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);");
    ASSERT_EQ(read_all(closed)[18], 2);
    ASSERT_FALSE(std::filesystem::exists(closed.string() + "-wal"));
    auto info = sqlite_preview_list_tables_sync(closed.string());
    ASSERT_EQ(info.tables.size(), 1u);
    EXPECT_EQ(info.tables[0].row_count, 2);
    EXPECT_EQ(sqlite_preview_query_table_sync(closed.string(), "t", 10, 0).total_count, 2);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) files += e.path() == closed ? 0 : 1;
    EXPECT_EQ(files, 0u);

    // A -shm left behind alone (its -wal is gone) holds no rows: the file is still read as it is, no
    // -wal is made and the -shm keeps its bytes and time.
    const auto left = folder / "left.db";
    const std::string shm = left.string() + "-shm";
    sqlite3_tool(left,
                 "PRAGMA journal_mode=WAL;\nCREATE TABLE t (a);\nINSERT INTO t VALUES (1), (2), (3);\nPRAGMA "
                 "wal_checkpoint(TRUNCATE);\n"
                 ".shell cp -p '" +
                     shm + "' '" + (dir / "saved-shm").string() + "'\n");
    ASSERT_FALSE(std::filesystem::exists(shm));
    std::filesystem::copy_file(dir / "saved-shm", shm);
    struct stat before {};
    ASSERT_EQ(::stat(shm.c_str(), &before), 0);
    const std::string shm_bytes = read_all(shm);
    ASSERT_FALSE(shm_bytes.empty());
    info = sqlite_preview_list_tables_sync(left.string());
    ASSERT_EQ(info.tables.size(), 1u);
    EXPECT_EQ(info.tables[0].row_count, 3);
    EXPECT_EQ(sqlite_preview_query_table_sync(left.string(), "t", 10, 0).rows.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(left.string() + "-wal"));
    struct stat after {};
    ASSERT_EQ(::stat(shm.c_str(), &after), 0);
    EXPECT_EQ(read_all(shm), shm_bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // A writer that stays open: its committed rows are in the -wal file, not yet in the database.
    const auto held = dir / "held.db";
    const auto stop = dir / "stop";
    const std::string cmd = "python3 -u -c \"import os, sqlite3, time\nc = sqlite3.connect('" + held.string() +
                            "')\nc.execute('PRAGMA journal_mode=WAL')\nc.execute('PRAGMA "
                            "wal_autocheckpoint=0')\nc.execute('CREATE TABLE t (a)')\n"
                            "c.execute('INSERT INTO t VALUES (7), (8), (9)')\nc.commit()\nprint('ready')\nt = "
                            "time.time()\nwhile not os.path.exists('" +
                            stop.string() + "') and time.time() - t < 30: time.sleep(0.02)\n\"";
    FILE* writer = ::popen(cmd.c_str(), "r");
    ASSERT_NE(writer, nullptr);
    char ready[6] = {};
    ASSERT_EQ(::fread(ready, 1, 6, writer), 6u);
    EXPECT_TRUE(std::filesystem::exists(held.string() + "-wal"));
    info = sqlite_preview_list_tables_sync(held.string());
    ASSERT_EQ(info.tables.size(), 1u);
    EXPECT_EQ(info.tables[0].row_count, 3);
    std::ofstream(stop.string()) << "";
    ::pclose(writer);
}
