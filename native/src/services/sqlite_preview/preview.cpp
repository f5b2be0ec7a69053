/*
 * Turns a SQLite file into JSON-ready data: either its user tables with columns and row counts, or
 * one page of rows from a table. Both entry points check that the path exists, open a fresh
 * restricted connection, list the tables and work from that list; the connection closes when they
 * return. Statements are prepared through one helper that restarts the deadline, which the
 * progress handler compares with the clock while SQLite runs. A table whose columns cannot be read
 * carries its own error text, whereas a failure while reading a page's rows gives up the whole
 * page.
 */
#include "services/sqlite_preview/preview.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <sqlite3.h>

#include "utils/error.hpp"
#include "utils/utf8.hpp"
#include "utils/file_read.hpp"

namespace korvel::services::sqlite_preview {

namespace {

// The steady clock does not jump when the system time is changed, so a deadline measures real
// elapsed time.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// SQLite's text of the last failure; a statement stopped by the time limit says so.
std::string errmsg(sqlite3* db) {
    if (sqlite3_errcode(db) == SQLITE_INTERRUPT) return "interrupted: the statement ran past its time limit";
    return sqlite3_errmsg(db);
}

// A prepared statement that finalizes itself.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    // Finalizing a null statement does nothing, so a statement that failed to prepare needs no
    // special case.
    ~Stmt() { sqlite3_finalize(s); }
};

// Prepares `sql` on the connection with a fresh time budget; the error text, or nothing.
std::optional<std::string> prepare(Connection& c, const std::string& sql, Stmt& out) {
    // The steps that follow draw on this same budget, and so does the time the caller spends
    // between them.
    c.start_clock();
    if (sqlite3_prepare_v2(c.get(), sql.c_str(), static_cast<int>(sql.size()), &out.s, nullptr) != SQLITE_OK)
        return errmsg(c.get());
    return std::nullopt;
}

// Follows symbolic links, so a dangling link counts as absent, as does a path that stat() fails on
// for another reason.
bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// One shared instance, built on first use, so that the default arguments can bind a reference to
// it.
const PreviewLimits& default_limits() {
    static const PreviewLimits limits{};
    return limits;
}

// Takes over the handle, which the destructor closes. SQLite keeps this object's address for the
// callback, so the object must not change its place: the deleted copy also rules out moving, and
// open_ro() returns a temporary that is built directly in the caller's variable.
Connection::Connection(sqlite3* db, const PreviewLimits& limits) : db_(db), limits_(limits) {
    // The time limit: checked every few thousand virtual machine steps.
    sqlite3_progress_handler(db_, 4000, &Connection::on_progress, this);
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::start_clock() { deadline_ms_ = now_ms() + limits_.statement_millis; }

// A nonzero result makes SQLite stop the running statement with SQLITE_INTERRUPT. A deadline of 0
// means that no budget was started yet, so nothing is stopped. A budget of 15000 ms started at
// 1000 ends with the first check after 16000.
int Connection::on_progress(void* self) {
    auto* c = static_cast<Connection*>(self);
    return c->deadline_ms_ != 0 && now_ms() > c->deadline_ms_ ? 1 : 0;
}

namespace {

// A database in WAL mode (header bytes 18 and 19 both 2) without its -wal file beside it: every row
// is in the file itself (a -shm left alone is only an index into a -wal that is gone). A read-only
// connection would still make a -wal and write the -shm, so it is opened as immutable instead; one
// with a -wal (a writer holds it, or one ended without its last checkpoint) is opened as usual and
// sees the rows in it.
bool closed_wal_database(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened here, or is shorter than 20 bytes, takes the ordinary route in
    // open_ro(), where SQLite itself judges it.
    if (fd < 0) return false;
    unsigned char header[20] = {};
    ssize_t n = utils::file_read::read_exact_at(fd, header, sizeof header, 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof header) || header[18] != 2 || header[19] != 2) return false;
    struct stat st {};
    // Only ENOENT proves that there is no -wal. After any other failure one may exist, and an
    // immutable connection would miss the rows in it. With lstat() even a dangling link counts as
    // present.
    return ::lstat((path + "-wal").c_str(), &st) != 0 && errno == ENOENT;
}

// The `file:` URI of `path` (every byte outside the unreserved set and "/" percent-encoded), with
// `immutable=1` as its only parameter.
std::string immutable_uri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:";
    // A raw "?" or "#" in a file name would end the path part, and a raw "%" would start an
    // escape. The unsigned type keeps ch >> 4 between 0 and 15 for bytes above 127, so the digit
    // lookup stays in range.
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/') {
            uri += static_cast<char>(ch);
        } else {
            uri += '%';
            uri += hex[ch >> 4];
            uri += hex[ch & 15];
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

Connection open_ro(const std::string& path, const PreviewLimits& limits) {
    sqlite3* db = nullptr;
    // Read-only and never created; the path is never read as a URI (its parameters come from us only).
    const bool immutable = closed_wal_database(path);
    int rc = immutable
                 ? sqlite3_open_v2(immutable_uri(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                 : sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, and its message is copied before the close.
        // The handle is null when SQLite could not allocate it; the text then comes from the code
        // alone, and closing null does nothing.
        std::string msg = db ? errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw Error(fmt::format("Failed to open database: {}", msg));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    // The schema comes from outside: its functions and virtual tables are not trusted, and the
    // connection refuses anything that could change or corrupt the file.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // SQLite takes this limit as an int, so the cap keeps the cast in range. A value over the
    // limit ends the statement with an error instead of being shortened.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(std::min<int64_t>(limits.max_value_bytes, 1000000000)));
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    return Connection(db, limits);
}

// Doubling a quote is how SQL writes one inside a quoted name: a"b becomes "a""b". Names need this
// because a bound parameter can stand only for a value, not for a table.
std::string quote_ident(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

std::vector<std::string> list_user_tables(Connection& c) {
    Stmt st;
    // Views have another type in the schema, so they are not listed, and the row query then treats
    // their names as unknown.
    if (auto e = prepare(
            c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name", st))
        throw Error(fmt::format("Failed to prepare sqlite_master query: {}", *e));
    std::vector<std::string> names;
    // A failing step ends the list with the names read before it.
    for (int rc = sqlite3_step(st.s); rc == SQLITE_ROW; rc = sqlite3_step(st.s)) {
        // The type is checked before the text is read, because sqlite3_column_text() would convert
        // a value of another type.
        if (sqlite3_column_type(st.s, 0) != SQLITE_TEXT) continue;
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
        std::string name(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st.s, 0)));
        // Such a name could not be written out as JSON later.
        if (!utils::is_valid_utf8(name)) continue;
        names.push_back(std::move(name));
    }
    return names;
}

// Nothing stands for any failure, a spent time budget included, so a table too large to count in
// time can still be shown.
std::optional<int64_t> count_rows(Connection& c, const std::string& table) {
    Stmt st;
    // prepare() returns the error text, so a value here means failure.
    if (prepare(c, fmt::format("SELECT COUNT(*) FROM {}", quote_ident(table)), st)) return std::nullopt;
    if (sqlite3_step(st.s) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(st.s, 0);
}

namespace {

// PRAGMA table_info of one table, or the error text that replaces its columns.
std::variant<std::vector<ColumnInfo>, std::string> table_columns(Connection& c, const std::string& table) {
    Stmt st;
    if (auto e = prepare(c, fmt::format("PRAGMA table_info({})", quote_ident(table)), st))
        return fmt::format("Failed to prepare table_info: {}", *e);
    std::vector<ColumnInfo> cols;
    auto text = [&](int i) -> std::optional<std::string> {
        // The text is fetched before its length, since fetching may convert the value and change
        // the number of bytes.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, i));
        std::string s(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st.s, i)));
        if (!utils::is_valid_utf8(s)) return std::nullopt;
        return s;
    };
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        auto name = text(1);
        auto type = text(2);
        if (!name || !type) return std::string("Failed to read column row: invalid UTF-8 in a column name or type");
        // Column 5 is the position within the primary key, counted from 1, and 0 outside it. In a
        // key of two columns the values 1 and 2 both become true.
        cols.push_back({std::move(*name), std::move(*type), sqlite3_column_int64(st.s, 3) != 0,
                        sqlite3_column_int64(st.s, 5) != 0});
    }
    // The loop ends on any result other than a row, so only SQLITE_DONE shows that the list is
    // complete. Otherwise the columns read so far are dropped in favour of the error.
    if (rc != SQLITE_DONE) return fmt::format("Failed to read column row: {}", errmsg(c.get()));
    return cols;
}

}  // namespace

DbPreviewInfo sqlite_preview_list_tables_sync(const std::string& path, const PreviewLimits& limits) {
    if (!path_exists(path)) throw Error(fmt::format("File does not exist: {}", path));
    Connection c = open_ro(path, limits);
    DbPreviewInfo info{path, {}};
    for (auto& name : list_user_tables(c)) {
        TableInfo t{name, std::nullopt, {}, std::nullopt};
        auto cols = table_columns(c, name);
        if (auto* err = std::get_if<std::string>(&cols)) {
            t.error = std::move(*err);
        } else {
            t.columns = std::move(std::get<std::vector<ColumnInfo>>(cols));
            // The count has a budget of its own, separate from the column query. When it fails,
            // the table keeps its columns and has no count, and its error stays unset.
            t.row_count = count_rows(c, name);
        }
        info.tables.push_back(std::move(t));
    }
    return info;
}

TableRows sqlite_preview_query_table_sync(const std::string& path, const std::string& table, int64_t limit,
                                          int64_t offset, const PreviewLimits& limits) {
    if (!path_exists(path)) throw Error(fmt::format("File does not exist: {}", path));
    TableRows page;
    // SQLite reads a negative LIMIT as no limit at all, so the value is forced into 1 to 10000: -5
    // becomes 1 and 50000 becomes 10000. The page reports the values really used, not those asked
    // for.
    page.limit = std::min<int64_t>(std::max<int64_t>(limit, 1), 10000);
    page.offset = std::max<int64_t>(offset, 0);
    Connection c = open_ro(path, limits);
    auto names = list_user_tables(c);
    // Only a name the schema lists ever reaches the SQL text.
    if (std::find(names.begin(), names.end(), table) == names.end())
        throw Error(fmt::format("Unknown table: {}", table));
    // Counted before the page statement is prepared, because the connection has a single deadline
    // and each prepare restarts it.
    page.total_count = count_rows(c, table);

    Stmt st;
    // No ORDER BY is given, so the rows come in the order in which SQLite happens to read the
    // table.
    if (auto e = prepare(c, fmt::format("SELECT * FROM {} LIMIT ?1 OFFSET ?2", quote_ident(table)), st))
        throw Error(fmt::format("Failed to prepare query: {}", *e));
    const int ncol = sqlite3_column_count(st.s);
    for (int i = 0; i < ncol; ++i) {
        const char* n = sqlite3_column_name(st.s, i);
        std::string name = n ? n : "";
        if (!utils::is_valid_utf8(name))
            throw TaskFailure(fmt::format("result column {} has a name that is not valid UTF-8", i));
        page.columns.push_back(std::move(name));
    }
    if (sqlite3_bind_int64(st.s, 1, page.limit) != SQLITE_OK || sqlite3_bind_int64(st.s, 2, page.offset) != SQLITE_OK)
        throw Error(fmt::format("Failed to execute query: {}", errmsg(c.get())));

    int64_t text_bytes = 0;
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        ordered_json row = ordered_json::array();
        for (int i = 0; i < ncol; ++i) {
            switch (sqlite3_column_type(st.s, i)) {
                case SQLITE_NULL:
                    row.push_back(nullptr);
                    break;
                case SQLITE_INTEGER:
                    row.push_back(static_cast<int64_t>(sqlite3_column_int64(st.s, i)));
                    break;
                case SQLITE_FLOAT: {
                    double d = sqlite3_column_double(st.s, i);
                    // JSON has no way to write infinity, so such a value is shown as null.
                    if (std::isfinite(d))
                        row.push_back(d);
                    else
                        row.push_back(nullptr);
                    break;
                }
                case SQLITE_TEXT: {
                    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, i));
                    // A null pointer alone is read as empty text; only together with the
                    // out-of-memory code is it a failure.
                    if (!p && sqlite3_errcode(c.get()) == SQLITE_NOMEM)
                        throw Error(fmt::format("Failed to read cell: {}", errmsg(c.get())));
                    std::string_view s(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st.s, i)));
                    if (auto at = utils::invalid_utf8_at(s))
                        throw Error(fmt::format("Failed to read cell: invalid UTF-8 sequence at byte {} of column {}",
                                                *at, page.columns[i]));
                    // Added up over the whole page and tested before the copy is made. With the
                    // default limits, values of 60 MiB each pass the limit for one value, but the
                    // fifth brings the sum to 300 MiB and is refused.
                    text_bytes += static_cast<int64_t>(s.size());
                    if (text_bytes > c.limits().max_page_text_bytes)
                        throw Error(fmt::format(
                            "Failed to read row: the page holds more than {} MiB of text; choose a smaller page",
                            c.limits().max_page_text_bytes >> 20));
                    row.push_back(std::string(s));
                    break;
                }
                default:  // BLOB: only its length travels
                    // A blob of 2048 bytes becomes {"__blob__": 2048}, an object, which no other
                    // kind of cell produces.
                    row.push_back(ordered_json{{"__blob__", static_cast<int64_t>(sqlite3_column_bytes(st.s, i))}});
                    break;
            }
        }
        page.rows.push_back(std::move(row));
    }
    // A spent time budget or a damaged file can stop the loop part way; throwing keeps a partial
    // page from passing as a full one.
    if (rc != SQLITE_DONE) throw Error(fmt::format("Failed to read row: {}", errmsg(c.get())));
    return page;
}

ordered_json to_json(const DbPreviewInfo& info) {
    ordered_json tables = ordered_json::array();
    for (const auto& t : info.tables) {
        ordered_json cols = ordered_json::array();
        // "typeAffinity" carries the type declared in the schema, such as VARCHAR(20), not an
        // affinity worked out from it.
        for (const auto& col : t.columns)
            cols.push_back(ordered_json{
                {"name", col.name}, {"typeAffinity", col.type_affinity}, {"notnull", col.notnull}, {"pk", col.pk}});
        tables.push_back(ordered_json{{"name", t.name},
                                      {"rowCount", t.row_count ? ordered_json(*t.row_count) : ordered_json(nullptr)},
                                      {"columns", std::move(cols)},
                                      {"error", t.error ? ordered_json(*t.error) : ordered_json(nullptr)}});
    }
    return ordered_json{{"path", info.path}, {"tables", std::move(tables)}};
}

// A null "totalCount" means that counting failed; the rows beside it are still those of the
// requested page.
ordered_json to_json(const TableRows& page) {
    return ordered_json{{"columns", page.columns},
                        {"rows", page.rows},
                        {"totalCount", page.total_count ? ordered_json(*page.total_count) : ordered_json(nullptr)},
                        {"offset", page.offset},
                        {"limit", page.limit}};
}

}  // namespace korvel::services::sqlite_preview
