#pragma once
// Read-only previews of users' own SQLite files: the user tables with their columns and row counts,
// and pages of a table's rows. The file is foreign input: it is opened read-only without URI names,
// with an untrusted schema, in defensive mode, with bounded value and statement lengths, and every
// statement runs under a time limit. Only a schema query, PRAGMA table_info and SELECT ever run.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace korvel::services::sqlite_preview {

using ordered_json = nlohmann::ordered_json;

// The limits that a foreign file runs under.
struct PreviewLimits {
    int64_t max_value_bytes = 64ll << 20;       // one TEXT or BLOB value
    int64_t max_page_text_bytes = 256ll << 20;  // all TEXT values of one page together
    int64_t statement_millis = 15000;           // one statement, from preparing to its last row
};
const PreviewLimits& default_limits();

// An open read-only connection; closes itself.
class Connection {
public:
    Connection(sqlite3* db, const PreviewLimits& limits);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return db_; }
    const PreviewLimits& limits() const { return limits_; }
    // Starts a statement's time budget (the progress handler interrupts it when spent).
    void start_clock();

private:
    static int on_progress(void* self);
    sqlite3* db_;
    PreviewLimits limits_;
    int64_t deadline_ms_ = 0;
};

struct ColumnInfo {
    std::string name;
    std::string type_affinity;
    bool notnull = false;
    bool pk = false;
};

struct TableInfo {
    std::string name;
    std::optional<int64_t> row_count;
    std::vector<ColumnInfo> columns;
    std::optional<std::string> error;
};

struct DbPreviewInfo {
    std::string path;
    std::vector<TableInfo> tables;
};

struct TableRows {
    std::vector<std::string> columns;
    ordered_json rows = ordered_json::array();
    std::optional<int64_t> total_count;
    int64_t offset = 0;
    int64_t limit = 0;
};

ordered_json to_json(const DbPreviewInfo& info);
ordered_json to_json(const TableRows& page);

// A failure that stands for a broken worker task rather than a refusal of the file (a result column
// name that is not UTF-8): the command reports it as its task's join error.
class TaskFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws korvel::Error "Failed to open database: {}".
Connection open_ro(const std::string& path, const PreviewLimits& limits = default_limits());
std::string quote_ident(std::string_view name);
// Throws korvel::Error with the schema query's failure texts.
std::vector<std::string> list_user_tables(Connection& c);
std::optional<int64_t> count_rows(Connection& c, const std::string& table);

DbPreviewInfo sqlite_preview_list_tables_sync(const std::string& path, const PreviewLimits& limits = default_limits());
TableRows sqlite_preview_query_table_sync(const std::string& path, const std::string& table, int64_t limit,
                                          int64_t offset, const PreviewLimits& limits = default_limits());

}  // namespace korvel::services::sqlite_preview
