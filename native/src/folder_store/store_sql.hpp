#pragma once
// The SQL helpers of the folder store's own operations (state.cpp, bindings.cpp): failures wrapped as
// "{context}: {cause}", typed column reads, and the write transaction.
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "folder_store/error.hpp"

namespace korvel::folder_store::store_sql {

inline constexpr uint64_t kMaxSqliteTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Invalid `message` for a time SQLite cannot hold.
inline void check_time(uint64_t now, std::string_view message) {
    if (now > kMaxSqliteTime) throw ProfileStoreError::invalid(message);
}

inline void exec(SQLite::Database& db, const char* sql, std::string_view context) {
    if (sqlite3_exec(db.getHandle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ProfileStoreError::sqlite(context, sqlite3_errmsg(db.getHandle()));
}

inline void rollback_if_open(SQLite::Database& db) {
    if (sqlite3_get_autocommit(db.getHandle()) == 0)
        sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs body inside "BEGIN IMMEDIATE" … "COMMIT"; any failure rolls back and is rethrown. The write
// lock is taken at the start: a deferred transaction that reads first cannot wait for another
// process's write (SQLite answers "database is locked" at once instead of using the busy timeout),
// and what it read could be stale by the time it writes.
template <typename F>
auto in_transaction(SQLite::Database& db, std::string_view begin_context, std::string_view commit_context, F&& body) {
    exec(db, "BEGIN IMMEDIATE", begin_context);
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            exec(db, "COMMIT", commit_context);
        } else {
            auto r = body();
            exec(db, "COMMIT", commit_context);
            return r;
        }
    } catch (...) {
        rollback_if_open(db);
        throw;
    }
}

// Wraps SQLite failures of one step into "{context}: {cause}".
template <typename F>
auto sql_step(std::string_view context, F&& f) {
    try {
        return f();
    } catch (const ProfileStoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite(context, e.what());
    }
}

inline std::optional<std::string> opt_text(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    if (c.getType() != SQLITE_TEXT) throw std::runtime_error("expected text");
    return c.getString();
}

inline std::optional<uint64_t> opt_count(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    if (c.getType() != SQLITE_INTEGER || c.getInt64() < 0) throw std::runtime_error("expected a non-negative integer");
    return static_cast<uint64_t>(c.getInt64());
}

}  // namespace korvel::folder_store::store_sql
