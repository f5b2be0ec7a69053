/*
 * Runs plugin SQL on a single SQLite connection and turns parameters and rows from JSON to SQLite
 * values and back. Each begin, finish, select and execute call goes through guarded(), which takes
 * the mutex, checks the caller's token against the open transaction and then runs the operation.
 * Before plugin SQL is compiled, scope_ is refilled so that the authorizer judges it by the
 * calling plugin's prefix; while it runs, deadline_ lets the progress handler stop it. A watchdog
 * thread shares the same mutex and state and rolls back a transaction whose owner has gone quiet.
 */
#include "plugin_store/runtime.hpp"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "plugin_store/store.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace korvel::plugin_store {

using json = nlohmann::json;

namespace {

[[noreturn]] void refuse(std::string_view message) { throw_invalid(message); }

std::string new_token() { return utils::new_uuid_v4(); }

// Bytes that are not UTF-8 become U+FFFD, one per offending byte.
std::string lossy_utf8(std::string_view s) {
    // Each pass copies the valid run, writes one replacement and drops one byte, so the loop ends.
    // With "a", FF, "b" the bad offset is 1: "a" and U+FFFD are written, then "b" is copied whole.
    // SQLite doesn't check that stored text is UTF-8, while nlohmann::json by default throws when
    // it dumps a string that isn't.
    std::string out;
    while (!s.empty()) {
        auto bad = utils::invalid_utf8_at(s);
        if (!bad) {
            out += s;
            break;
        }
        out += s.substr(0, *bad);
        out += "\xEF\xBF\xBD";
        s.remove_prefix(*bad + 1);
    }
    return out;
}

// The JSON type follows the storage class of the value in this row, not the declared type of the
// column, so one column may give numbers in some rows and strings in others.
json column_value(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
            return nullptr;
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT: {
            double d = sqlite3_column_double(st, i);
            // JSON can't express infinity, so a stored 9e999 is answered as null.
            return std::isfinite(d) ? json(d) : json(nullptr);
        }
        case SQLITE_TEXT: {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            // The length comes from SQLite instead of a terminator, so text with an embedded NUL
            // keeps its tail. It is asked for after sqlite3_column_text, because it must describe
            // the UTF-8 form that call produced.
            return lossy_utf8(std::string_view(p ? p : "", sqlite3_column_bytes(st, i)));
        }
        // The remaining class is BLOB, answered as an array of numbers: x'00FF' becomes [0,255],
        // the same form json_to_sql_value accepts. For an empty blob the pointer may be null, but
        // n is 0 and the result is [].
        default: {
            auto p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
            int n = sqlite3_column_bytes(st, i);
            json a = json::array();
            for (int k = 0; k < n; ++k) a.push_back(static_cast<int>(p[k]));
            return a;
        }
    }
}

// One compiled statement, finalized on every path.
struct Stmt {
    // Stays null when compiling fails or the SQL is empty; finalizing null does nothing. Pass this
    // struct by reference, since a copy would finalize the same statement twice.
    sqlite3_stmt* st = nullptr;
    ~Stmt() { sqlite3_finalize(st); }
};

std::vector<SqlValue> convert(const std::vector<json>& params) {
    std::vector<SqlValue> out;
    out.reserve(params.size());
    for (const auto& p : params) out.push_back(json_to_sql_value(p));
    return out;
}

}  // namespace

void to_json(json& j, const PluginStoreExecuteResult& r) {
    j = json{{"rowsAffected", r.rows_affected}, {"lastInsertId", r.last_insert_id}};
}

// Picks the SQLite type from the JSON type alone; the text of a string is not examined, so "12" is
// bound as Text. Throws for what has no counterpart, so a caller never gets a half-converted
// value.
SqlValue json_to_sql_value(const json& v) {
    SqlValue s;
    switch (v.type()) {
        case json::value_t::null:
            s.kind = SqlValue::Kind::Null;
            break;
        case json::value_t::boolean:
            s.kind = SqlValue::Kind::Integer;
            // SQLite has no boolean type; true and false are stored as 1 and 0 and come back from
            // a query as numbers.
            s.integer = v.get<bool>() ? 1 : 0;
            break;
        case json::value_t::number_integer:
            s.kind = SqlValue::Kind::Integer;
            s.integer = v.get<int64_t>();
            break;
        case json::value_t::number_unsigned: {
            uint64_t u = v.get<uint64_t>();
            // SQLite integers are signed 64-bit. 9223372036854775807 still fits and stays exact;
            // 9223372036854775808 and above become Real, which may round them, instead of wrapping
            // to a negative number.
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                s.kind = SqlValue::Kind::Integer;
                s.integer = static_cast<int64_t>(u);
            } else {
                s.kind = SqlValue::Kind::Real;
                s.real = static_cast<double>(u);
            }
            break;
        }
        case json::value_t::number_float:
            s.kind = SqlValue::Kind::Real;
            s.real = v.get<double>();
            break;
        case json::value_t::string:
            s.kind = SqlValue::Kind::Text;
            s.bytes = v.get<std::string>();
            break;
        case json::value_t::array:
            s.kind = SqlValue::Kind::Blob;
            for (const auto& e : v) {
                // Parsed JSON holds non-negative integers as unsigned, while values built in C++
                // may be signed, so both forms are tested. 0 and 255 pass; 256, -1 and 1.5 do not.
                // An empty array gives an empty blob.
                bool byte = (e.is_number_unsigned() && e.get<uint64_t>() < 256) ||
                            (e.is_number_integer() && e.get<int64_t>() >= 0 && e.get<int64_t>() < 256);
                if (!byte) refuse("plugin database binary parameter contains a non-byte value");
                s.bytes.push_back(static_cast<char>(e.get<int64_t>()));
            }
            break;
        default:
            refuse("plugin database parameters must be scalar or binary values");
    }
    return s;
}

// --- the runtime ---------------------------------------------------------------------------------

PluginStoreRuntime::PluginStoreRuntime(SQLite::Database db, std::chrono::milliseconds idle_limit)
    : db_(std::move(db)), idle_limit_(idle_limit) {
    // SQLite keeps the addresses of scope_ and, in the next call, of this object. Both stay valid
    // because the runtime can't be copied and lives on the heap behind a shared_ptr.
    harden_connection(db_, &scope_);
    // The handler is asked about every 1000 virtual machine steps, so a statement is stopped
    // shortly after its deadline, not exactly at it.
    sqlite3_progress_handler(db_.getHandle(), 1000, &PluginStoreRuntime::past_deadline, this);
    // No single text or blob, stored or computed, may outgrow what one answer may carry.
    sqlite3_limit(db_.getHandle(), SQLITE_LIMIT_LENGTH, static_cast<int>(StatementLimits{}.bytes));
    // Started last: the thread uses the connection, the scope and the limits at once, and an
    // exception from an earlier step leaves no running thread behind.
    watchdog_ = std::thread([this] { watch_idle(); });
}

std::shared_ptr<PluginStoreRuntime> PluginStoreRuntime::open(const std::filesystem::path& path,
                                                             std::chrono::milliseconds idle_limit) {
    SQLite::Database db = open_verified(path);
    // The constructor is private, which std::make_shared can't reach, hence the plain new.
    return std::shared_ptr<PluginStoreRuntime>(new PluginStoreRuntime(std::move(db), idle_limit));
}

PluginStoreRuntime::~PluginStoreRuntime() {
    {
        std::lock_guard lk(mutex_);
        // Set under the mutex so that the watchdog can't test the flag, miss the change and then
        // sleep through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    // After the join no other thread works on the connection, so the rollback needs no lock. A
    // poisoned transaction has already failed to roll back and isn't tried again.
    if (transaction_owner_ && !poisoned_) run_internal("ROLLBACK", nullptr);
}

// Exclusive access for one operation, admitted by token. Releases the lock on every path; an
// exception other than korvel::Error leaving the operation marks the lock broken.
class PluginStoreRuntime::Admission {
public:
    // Waits for a running operation but not for an open transaction. With none open, a call
    // without a token enters and one with a token is refused, as its transaction has ended. With
    // one open, only the matching token enters. A refusal here throws from the constructor, so the
    // destructor doesn't run and a stranger's attempts don't prolong the owner's idle time.
    Admission(PluginStoreRuntime& rt, const std::optional<std::string>& owner) : rt_(rt), lock_(rt.mutex_) {
        if (rt_.broken_) refuse("plugin store lock was poisoned");
        if (rt_.poisoned_) refuse("plugin database transaction state is poisoned; restart Korvel to recover");
        if (!rt_.transaction_owner_) {
            if (owner) refuse("plugin database transaction is no longer active");
        } else if (!owner || *owner != *rt_.transaction_owner_) {
            refuse("plugin database is owned by another transaction");
        }
    }
    // Whether SQLite ended the owner's transaction by itself (a ROLLBACK conflict clause, some I/O
    // or out-of-memory errors) while the runtime still counts it as open.
    bool ended_by_sqlite() const { return rt_.transaction_owner_ && sqlite3_get_autocommit(rt_.db_.getHandle()); }
    ~Admission() {
        // Idle time is counted from the end of the owner's last call.
        if (rt_.transaction_owner_) {
            // Members are destroyed after this body, so lock_ is still held here. After a
            // successful begin this also starts the first idle period and wakes the watchdog from
            // its untimed wait.
            rt_.last_activity_ = std::chrono::steady_clock::now();
            rt_.wake_.notify_all();
        }
    }

private:
    PluginStoreRuntime& rt_;
    std::unique_lock<std::mutex> lock_;
};

template <typename F>
auto PluginStoreRuntime::guarded(const std::optional<std::string>& owner, F&& op, bool finishing) {
    // Must come before the checks and outlive op(), since it holds the mutex that protects all
    // state op() touches. `finishing` skips the next check so that finish_transaction can clear
    // the stale owner itself.
    Admission admitted(*this, owner);
    // Statements of a transaction SQLite already rolled back would otherwise run one by one in
    // autocommit mode while their caller counts on all or nothing.
    if (!finishing && admitted.ended_by_sqlite())
        refuse("plugin database transaction was already rolled back by SQLite");
    try {
        return op();
    } catch (const Error&) {
        throw;
    } catch (...) {
        // A korvel::Error is an ordinary failure, such as bad SQL, and leaves the runtime usable.
        // Anything else, std::bad_alloc for instance, may have cut an operation short, so later
        // calls are refused by Admission.
        broken_ = true;
        throw;
    }
}

int PluginStoreRuntime::past_deadline(void* self) {
    auto* rt = static_cast<PluginStoreRuntime*>(self);
    // SQLite calls this on the thread that runs the statement, which already holds the mutex, so
    // deadline_ is read without locking. A nonzero answer makes sqlite3_step return
    // SQLITE_INTERRUPT; with no deadline set the answer is 0.
    return rt->deadline_ && std::chrono::steady_clock::now() > *rt->deadline_ ? 1 : 0;
}

// The caller holds the mutex or, as in the destructor, is the last thread left. The error text is
// taken straight after the failure, before another call on the connection replaces it.
bool PluginStoreRuntime::run_internal(const char* sql, std::string* error) {
    if (fail_own_ && fail_own_(sql)) {
        if (error) *error = "injected failure";
        return false;
    }
    scope_ = AuthorizerScope{};
    // The authorizer refuses BEGIN, COMMIT and ROLLBACK unless this flag is set, so it is raised
    // just for this one call.
    scope_.internal = true;
    int rc = sqlite3_exec(db_.getHandle(), sql, nullptr, nullptr, nullptr);
    scope_.internal = false;
    if (rc != SQLITE_OK && error) *error = sqlite3_errmsg(db_.getHandle());
    return rc == SQLITE_OK;
}

std::string PluginStoreRuntime::begin_transaction(const std::optional<std::string>& plugin_id) {
    // Passing no token makes Admission refuse a begin while another transaction is open, so
    // transactions can't nest.
    return guarded(std::nullopt, [&] {
        std::string err;
        // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the
        // first write of the plugin. The owner is set only after success; a failed begin leaves no
        // token behind.
        if (!run_internal("BEGIN IMMEDIATE", &err))
            throw Error::format("plugin database transaction begin failed: {}", err);
        transaction_owner_ = new_token();
        transaction_plugin_ = plugin_id;
        return *transaction_owner_;
    });
}

void PluginStoreRuntime::finish_transaction(const std::string& owner, bool commit) {
    guarded(
        owner,
        [&] {
            std::string err;
            // Nonzero autocommit means that SQLite has no transaction open, although the token was
            // still valid for the runtime.
            if (sqlite3_get_autocommit(db_.getHandle())) {
                // Nothing is open any more: a rollback has nothing left to do, a commit nothing to keep.
                transaction_owner_.reset();
                transaction_plugin_.reset();
                if (commit)
                    throw Error(
                        "plugin database transaction finish failed: the transaction was already rolled back by SQLite");
                return;
            }
            if (commit) {
                if (run_internal("COMMIT", &err)) {
                    transaction_owner_.reset();
                    transaction_plugin_.reset();
                    return;
                }
                // A failed COMMIT can leave the transaction open, so it is rolled back before
                // others may enter. The null argument keeps the COMMIT's message in `err` for the
                // exception. The caller gets an error even when this rollback works, since nothing
                // was saved.
                if (run_internal("ROLLBACK", nullptr)) {
                    transaction_owner_.reset();
                    transaction_plugin_.reset();
                } else {
                    // The owner is kept on purpose: SQLite's state is now unknown, and Admission
                    // tests poisoned_ before it looks at tokens.
                    poisoned_ = true;
                }
                throw Error::format("plugin database transaction finish failed: {}", err);
            }
            if (!run_internal("ROLLBACK", &err)) {
                poisoned_ = true;
                throw Error::format("plugin database transaction finish failed: {}", err);
            }
            transaction_owner_.reset();
            transaction_plugin_.reset();
        },
        true);
}

namespace {

// Compiles the first statement of `sql` and binds `values`; `context` prefixes every failure.
void prepare_and_bind(sqlite3* h, Stmt& stmt, const std::string& sql, const std::vector<SqlValue>& values,
                      std::string_view prepare_context, std::string_view bind_context) {
    if (sqlite3_prepare_v2(h, sql.c_str(), static_cast<int>(sql.size()), &stmt.st, nullptr) != SQLITE_OK)
        throw Error::format("{}: {}", prepare_context, sqlite3_errmsg(h));
    // Empty text or a lone comment compiles without an error but yields no statement.
    if (!stmt.st) throw Error::format("{}: the SQL text holds no statement", prepare_context);
    // This is the highest parameter index, not the number of placeholders: "?1 + ?1" needs one
    // value, "?3" alone needs three.
    int needed = sqlite3_bind_parameter_count(stmt.st);
    if (needed != static_cast<int>(values.size()))
        throw Error::format("{}: Wrong number of parameters passed to query. Got {}, needed {}", bind_context,
                            values.size(), needed);
    for (int i = 0; i < needed; ++i) {
        const SqlValue& v = values[i];
        int rc = SQLITE_OK;
        switch (v.kind) {
            case SqlValue::Kind::Null:
                rc = sqlite3_bind_null(stmt.st, i + 1);
                break;
            case SqlValue::Kind::Integer:
                rc = sqlite3_bind_int64(stmt.st, i + 1, v.integer);
                break;
            case SqlValue::Kind::Real:
                rc = sqlite3_bind_double(stmt.st, i + 1, v.real);
                break;
            case SqlValue::Kind::Text:
                // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement doesn't depend on
                // the lifetime of `values`. Parameter indexes start at 1, hence i + 1.
                rc = sqlite3_bind_text64(stmt.st, i + 1, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            case SqlValue::Kind::Blob:
                // data() of a std::string is never null, so an empty array is bound as a
                // zero-length blob and not as NULL.
                rc = sqlite3_bind_blob64(stmt.st, i + 1, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
                break;
        }
        if (rc != SQLITE_OK) throw Error::format("{}: {}", bind_context, sqlite3_errmsg(h));
    }
}

// The running statement's deadline, cleared on every way out.
struct Deadline {
    // Refers to the runtime's deadline_. A deadline left behind would make the progress handler
    // stop later work, including the runtime's own statements, so the destructor clears it on
    // exceptions too.
    std::optional<std::chrono::steady_clock::time_point>& slot;
    Deadline(std::optional<std::chrono::steady_clock::time_point>& s, std::chrono::milliseconds limit) : slot(s) {
        slot = std::chrono::steady_clock::now() + limit;
    }
    ~Deadline() { slot.reset(); }
};

std::string time_limit_text(std::chrono::milliseconds limit) {
    return fmt::format("the statement ran longer than {} ms and was stopped", limit.count());
}

}  // namespace

std::vector<json> PluginStoreRuntime::select(const std::string& sql, const std::vector<json>& params,
                                             const std::optional<std::string>& owner,
                                             const std::optional<std::string>& plugin_id) {
    // Done before the mutex is taken: bad parameters are refused without waiting and without
    // counting as activity of the owner.
    std::vector<SqlValue> values = convert(params);
    return guarded(owner, [&] {
        // The authorizer sets flags in the scope while compiling, so a fresh one keeps a
        // permission from reaching the next statement. It must stay in place until the statement
        // ends, because SQLite may recompile during a step and ask again.
        scope_ = AuthorizerScope{};
        // A plugin named in the call wins over the one named at begin. With neither, table_prefix
        // stays empty and schema changes are refused.
        if (auto who = plugin_id ? plugin_id : (owner ? transaction_plugin_ : std::nullopt))
            scope_.table_prefix = plugin_table_prefix(*who);
        sqlite3* h = db_.getHandle();
        Stmt stmt;
        prepare_and_bind(h, stmt, sql, values, "plugin database query preparation failed",
                         "plugin database query failed");
        int columns = sqlite3_column_count(stmt.st);
        std::vector<std::string> names;
        for (int i = 0; i < columns; ++i) {
            const char* n = sqlite3_column_name(stmt.st, i);
            names.push_back(lossy_utf8(n ? n : ""));
        }
        std::vector<json> rows;
        size_t bytes = 0;
        // Covers all steps and row conversions of the query together, not each row. Compiling and
        // binding are done before the clock starts.
        Deadline deadline(deadline_, limits_.time);
        for (;;) {
            int rc = sqlite3_step(stmt.st);
            if (rc == SQLITE_DONE) break;
            if (rc == SQLITE_INTERRUPT)
                throw Error::format("plugin database row decoding failed: {}", time_limit_text(limits_.time));
            if (rc != SQLITE_ROW) throw Error::format("plugin database row decoding failed: {}", sqlite3_errmsg(h));
            // Tested when a further row has arrived: with a limit of 100000, exactly that many
            // rows are answered and the next one fails the whole query. No partial answer is
            // returned.
            if (rows.size() == limits_.rows)
                throw Error::format("plugin database row decoding failed: the answer has more than {} rows",
                                    limits_.rows);
            json row = json::object();
            for (int i = 0; i < columns; ++i) {
                const int type = sqlite3_column_type(stmt.st, i);
                // Counts before converting, so an oversized value isn't copied into JSON first. A
                // row with the integer 7 and the text "abc" adds 8 + 3 = 11; NULL also counts 8.
                bytes += type == SQLITE_TEXT || type == SQLITE_BLOB
                             ? static_cast<size_t>(sqlite3_column_bytes(stmt.st, i))
                             : 8;
                if (bytes > limits_.bytes)
                    throw Error::format("plugin database row decoding failed: the answer is larger than {} bytes",
                                        limits_.bytes);
                // The row is an object keyed by column name, so of two columns with the same name
                // the later one remains; an alias in the SQL keeps both.
                row[names[i]] = column_value(stmt.st, i);
            }
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

PluginStoreExecuteResult PluginStoreRuntime::execute(const std::string& sql, const std::vector<json>& params,
                                                     const std::optional<std::string>& owner,
                                                     const std::optional<std::string>& plugin_id) {
    std::vector<SqlValue> values = convert(params);
    return guarded(owner, [&] {
        scope_ = AuthorizerScope{};
        if (auto who = plugin_id ? plugin_id : (owner ? transaction_plugin_ : std::nullopt))
            scope_.table_prefix = plugin_table_prefix(*who);
        sqlite3* h = db_.getHandle();
        Stmt stmt;
        constexpr std::string_view ctx = "plugin database execute failed";
        prepare_and_bind(h, stmt, sql, values, ctx, ctx);
        Deadline deadline(deadline_, limits_.time);
        // A statement without result rows runs to its end in this single step, so no loop is
        // needed.
        int rc = sqlite3_step(stmt.st);
        if (rc == SQLITE_INTERRUPT) throw Error::format("{}: {}", ctx, time_limit_text(limits_.time));
        if (rc == SQLITE_ROW) throw Error::format("{}: Execute returned results - did you mean to call query?", ctx);
        if (rc != SQLITE_DONE) throw Error::format("{}: {}", ctx, sqlite3_errmsg(h));
        // Both numbers belong to the connection, not to the statement, so they are read while the
        // mutex still keeps other calls out.
        return PluginStoreExecuteResult{sqlite3_changes64(h), sqlite3_last_insert_rowid(h)};
    });
}

void PluginStoreRuntime::fail_own_statements_for_tests(std::function<bool(std::string_view)> fail) {
    std::lock_guard lk(mutex_);
    fail_own_ = std::move(fail);
}

void PluginStoreRuntime::set_statement_limits_for_tests(StatementLimits limits) {
    std::lock_guard lk(mutex_);
    limits_ = limits;
}

bool PluginStoreRuntime::in_transaction() {
    std::lock_guard lk(mutex_);
    // Reports the runtime's view: it stays true after SQLite has ended the transaction by itself,
    // until a finish or the watchdog clears the owner.
    return transaction_owner_.has_value();
}

void PluginStoreRuntime::watch_idle() {
    // Held except while waiting, so the watchdog can't roll back in the middle of a statement.
    // Each wakeup returns to the top and tests everything again, which makes spurious wakeups
    // harmless.
    std::unique_lock lk(mutex_);
    while (!stopping_) {
        if (!transaction_owner_ || poisoned_) {
            wake_.wait(lk);
            continue;
        }
        // Computed anew in each round, because the owner may have called meanwhile. With a limit
        // of 30 s, a call ending at second 20 moves the end from 30 to 50.
        auto deadline = last_activity_ + idle_limit_;
        if (std::chrono::steady_clock::now() < deadline) {
            wake_.wait_until(lk, deadline);
            continue;
        }
        // The owner has been silent for the whole idle limit: end its transaction so the other
        // callers are no longer shut out. Its token is then no longer active.
        std::string err;
        // If SQLite has already ended the transaction, a ROLLBACK would fail, so only the owner is
        // cleared.
        if (sqlite3_get_autocommit(db_.getHandle()) || run_internal("ROLLBACK", &err)) {
            log::warn("plugin database transaction rolled back after {} ms without a call from its owner",
                      idle_limit_.count());
            transaction_owner_.reset();
            transaction_plugin_.reset();
        } else {
            log::error("plugin database idle transaction could not be rolled back: {}", err);
            // Sends the loop back to the untimed wait, so the failed rollback isn't repeated
            // endlessly.
            poisoned_ = true;
        }
    }
}

PluginMigrationReport PluginMigrationReport::decode_node(const decode::Node& v) {
    PluginMigrationReport r;
    decode::RecordReader(v, "struct PluginMigrationReport")
        .required("pluginId", r.plugin_id)
        .required("phase", r.phase)
        .field("foundVersion", r.found_version)
        .required("currentVersion", r.current_version)
        .field("migrationFrom", r.migration_from)
        .field("migrationTo", r.migration_to)
        .field("message", r.message)
        .read();
    // The comparison is exact, so "Ready" is refused like any unknown word. Reading has finished
    // by then, so problems with the fields themselves are reported first.
    if (r.phase != "pending" && r.phase != "migrating" && r.phase != "ready" && r.phase != "failed")
        throw decode::DecodeError(
            fmt::format("unknown variant `{}`, expected one of `pending`, `migrating`, `ready`, `failed`", r.phase));
    return r;
}

}  // namespace korvel::plugin_store
