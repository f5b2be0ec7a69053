#pragma once
// Small helpers of the bundle store's SQL: running a fixed statement with a context phrase, binding
// unsigned values, and reading columns with their types checked (a value of the wrong type, or a
// negative number where an unsigned one is stored, is a read error of the statement).
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/structured/error.hpp"

namespace korvel::folder_store::structured::sql {

inline std::string errmsg(SQLite::Database& db) { return sqlite3_errmsg(db.getHandle()); }

// Runs fixed SQL text (never text made from input); a failure is Sqlite "{context}: {cause}".
inline void exec(SQLite::Database& db, const char* sql, std::string_view context) {
    if (sqlite3_exec(db.getHandle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw StructuredFolderStoreError::sqlite(context, errmsg(db));
}

inline bool in_transaction(SQLite::Database& db) { return sqlite3_get_autocommit(db.getHandle()) == 0; }

inline void rollback_quietly(SQLite::Database& db) {
    if (in_transaction(db)) sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// A value already checked to fit SQLite's signed range.
inline int64_t i64(uint64_t v) { return static_cast<int64_t>(v); }

inline bool fits_i64(uint64_t v) { return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()); }

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string text(const SQLite::Column& c) {
    if (c.getType() != SQLITE_TEXT) throw DecodeError(fmt::format("column {} is not text", c.getName()));
    return c.getString();
}

inline std::optional<std::string> opt_text(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return text(c);
}

inline uint64_t u64(const SQLite::Column& c) {
    if (c.getType() != SQLITE_INTEGER) throw DecodeError(fmt::format("column {} is not an integer", c.getName()));
    const int64_t v = c.getInt64();
    if (v < 0) throw DecodeError(fmt::format("column {} holds a negative value", c.getName()));
    return static_cast<uint64_t>(v);
}

inline std::optional<uint64_t> opt_u64(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return u64(c);
}

inline uint32_t u32(const SQLite::Column& c) {
    const uint64_t v = u64(c);
    if (v > std::numeric_limits<uint32_t>::max())
        throw DecodeError(fmt::format("column {} does not fit 32 bits", c.getName()));
    return static_cast<uint32_t>(v);
}

inline void bind_opt(SQLite::Statement& q, int i, const std::optional<std::string>& v) {
    if (v)
        q.bind(i, *v);
    else
        q.bind(i);
}

inline void bind_opt(SQLite::Statement& q, int i, const std::optional<uint64_t>& v) {
    if (v)
        q.bind(i, i64(*v));
    else
        q.bind(i);
}

}  // namespace korvel::folder_store::structured::sql
