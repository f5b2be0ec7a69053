#pragma once
// Shared SQL pieces of the value intents (cells, relations, global slots, the legacy conversion):
// steps with a context phrase, the scalar columns of member_scalar_values written from a ScalarWrite
// and read back as a ScalarValueRecord, and the conversion of a query's error for callers outside the
// bundle store.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/structured/sql_util.hpp"
#include "folder_store/structured/statement_cache.hpp"
#include "folder_store/structured/store.hpp"
#include "folder_store/structured/value_intents.hpp"

namespace korvel::folder_store::structured::values {

// Runs one step; a failure other than our own error becomes Sqlite "{context}: {cause}".
template <typename F>
decltype(auto) step(std::string_view context, F&& f) {
    try {
        return f();
    } catch (const StructuredFolderStoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw StructuredFolderStoreError::sqlite(context, e.what());
    }
}

// Reads the rows of a prepared query: a failure of the first step is the listing's failure (`run`),
// a later one, or one of `read_row`, a decoding failure (`decode`).
template <typename Row, typename F>
std::vector<Row> read_rows(SQLite::Statement& q, std::string_view run, std::string_view decode, F&& read_row) {
    std::vector<Row> rows;
    bool started = false;
    while (true) {
        const bool more = step(started ? decode : run, [&] { return q.executeStep(); });
        started = true;
        if (!more) break;
        rows.push_back(step(decode, [&] { return read_row(q); }));
    }
    return rows;
}

inline std::optional<int64_t> opt_i64(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    if (c.getType() != SQLITE_INTEGER) throw sql::DecodeError(fmt::format("column {} is not an integer", c.getName()));
    return c.getInt64();
}

inline std::optional<double> opt_real(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    if (c.getType() != SQLITE_FLOAT && c.getType() != SQLITE_INTEGER)
        throw sql::DecodeError(fmt::format("column {} is not a number", c.getName()));
    return c.getDouble();
}

inline std::optional<bool> opt_bool(const SQLite::Column& c) {
    const auto v = opt_i64(c);
    if (!v) return std::nullopt;
    if (*v != 0 && *v != 1) throw sql::DecodeError(fmt::format("column {} is not a boolean", c.getName()));
    return *v == 1;
}

// The nine columns value_kind, text_value, integer_value, real_value, boolean_value, unix_ms_value,
// unix_ms_end_value, include_time, value_revision, starting at column `first`.
inline constexpr const char* kScalarColumns =
    "value_kind, text_value, integer_value, real_value, boolean_value, unix_ms_value, unix_ms_end_value, "
    "include_time, value_revision";

inline ScalarValueRecord scalar_columns(SQLite::Statement& q, int first) {
    ScalarValueRecord r;
    r.value_kind = sql::text(q.getColumn(first));
    r.text_value = sql::opt_text(q.getColumn(first + 1));
    r.integer_value = opt_i64(q.getColumn(first + 2));
    r.real_value = opt_real(q.getColumn(first + 3));
    r.boolean_value = opt_bool(q.getColumn(first + 4));
    r.unix_ms_value = opt_i64(q.getColumn(first + 5));
    r.unix_ms_end_value = opt_i64(q.getColumn(first + 6));
    r.include_time = opt_bool(q.getColumn(first + 7));
    r.value_revision = sql::u64(q.getColumn(first + 8));
    return r;
}

inline void bind_opt_i64(SQLite::Statement& q, int i, const std::optional<int64_t>& v) {
    if (v)
        q.bind(i, *v);
    else
        q.bind(i);
}

// Binds a record's eight value columns (value_kind … include_time) at `first` … `first` + 7.
inline void bind_scalar_record(SQLite::Statement& q, int first, const ScalarValueRecord& r) {
    q.bind(first, r.value_kind);
    sql::bind_opt(q, first + 1, r.text_value);
    bind_opt_i64(q, first + 2, r.integer_value);
    if (r.real_value)
        q.bind(first + 3, *r.real_value);
    else
        q.bind(first + 3);
    bind_opt_i64(q, first + 4, r.boolean_value ? std::optional<int64_t>(*r.boolean_value ? 1 : 0) : std::nullopt);
    bind_opt_i64(q, first + 5, r.unix_ms_value);
    bind_opt_i64(q, first + 6, r.unix_ms_end_value);
    bind_opt_i64(q, first + 7, r.include_time ? std::optional<int64_t>(*r.include_time ? 1 : 0) : std::nullopt);
}

// The columns a ScalarWrite fills (every other one NULL), with value_revision 0. A Real that is not
// finite is InvalidData "scalar number must be finite".
inline ScalarValueRecord scalar_record(const ScalarWrite& w) {
    ScalarValueRecord r;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ScalarWrite::Text>) {
                r.value_kind = "text";
                r.text_value = v.value;
            } else if constexpr (std::is_same_v<T, ScalarWrite::Integer>) {
                r.value_kind = "integer";
                r.integer_value = v.value;
            } else if constexpr (std::is_same_v<T, ScalarWrite::Real>) {
                if (!std::isfinite(v.value))
                    throw StructuredFolderStoreError::invalid_data("scalar number must be finite");
                r.value_kind = "real";
                r.real_value = v.value;
            } else if constexpr (std::is_same_v<T, ScalarWrite::Boolean>) {
                r.value_kind = "boolean";
                r.boolean_value = v.value;
            } else {
                r.value_kind = v.end_unix_ms ? "unix-ms-range" : "unix-ms";
                r.unix_ms_value = v.start_unix_ms;
                r.unix_ms_end_value = v.end_unix_ms;
                r.include_time = v.include_time;
            }
        },
        w.value);
    return r;
}

// Binds an unsigned revision; one beyond SQLite's signed range fails here, inside the caller's step.
inline void bind_revision(SQLite::Statement& q, int i, uint64_t revision) {
    if (!sql::fits_i64(revision)) throw std::runtime_error("value exceeds SQLite range");
    q.bind(i, sql::i64(revision));
}

// Stores the scalar row of (member, key) with `revision`: `update` when the revision is above 1 (it is
// then the stored row's plus one, stored revisions being positive), `insert` for a cell's first row.
// Both texts take the member at ?1, the key at ?2, the value columns at ?3 … ?10 and the revision at
// ?11. A replaced value keeps its row: the update rewrites the row and the index entries of what
// changed, where a delete and an insert would move the row and every entry of it.
inline void put_scalar_row(SQLite::Database& db, std::string_view context, const char* update, const char* insert,
                           const std::string& member, const std::string& key, const ScalarWrite& scalar,
                           uint64_t revision) {
    const ScalarValueRecord r = scalar_record(scalar);
    step(context, [&] {
        CachedStatement cq(db, revision > 1 ? update : insert);
        SQLite::Statement& q = *cq;
        q.bind(1, member);
        q.bind(2, key);
        bind_scalar_record(q, 3, r);
        bind_revision(q, 11, revision);
        if (q.exec() != 1) throw std::runtime_error("the scalar row was not written");
    });
}

// "SELECT COALESCE(MAX(...), 0) + 1 …" with up to two text parameters, read as an unsigned number.
inline uint64_t next_revision(SQLite::Database& db, const char* sql_text, std::string_view context,
                              const std::string& p1, const std::optional<std::string>& p2 = std::nullopt) {
    return step(context, [&] {
        CachedStatement cq(db, sql_text);
        SQLite::Statement& q = *cq;
        q.bind(1, p1);
        if (p2) q.bind(2, *p2);
        if (!q.executeStep()) throw std::runtime_error("no row returned");
        return sql::u64(q.getColumn(0));
    });
}

inline int run(SQLite::Database& db, std::string_view context, const char* sql_text, const std::string& p1,
               const std::optional<std::string>& p2 = std::nullopt) {
    return step(context, [&] {
        CachedStatement cq(db, sql_text);
        SQLite::Statement& q = *cq;
        q.bind(1, p1);
        if (p2) q.bind(2, *p2);
        return q.exec();
    });
}

}  // namespace korvel::folder_store::structured::values
