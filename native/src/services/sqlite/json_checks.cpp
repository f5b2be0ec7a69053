#include "services/sqlite/json_checks.hpp"

#include <sqlite3.h>

#include <string_view>

#include "utils/decode.hpp"

namespace korvel::services::sqlite {

namespace {

// json_valid() and json_type() as the schema's CHECK constraints use them. This SQLite does not mark
// its own JSON functions innocuous, so with trusted_schema off it refuses them inside the schema; these
// stand-ins are registered on every connection to such a store with the innocuous flag. They validate without
// building a document, with the nesting bound of SQLite's own json_valid (so a file that passes
// SQLite's checks passes these), no NUL byte outside a string and numbers within range.
constexpr int kSqliteJsonDepth = 1000;

void sql_json_valid(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    sqlite3_result_int(
        ctx, text && decode::accepts(std::string_view(text, static_cast<size_t>(n)), kSqliteJsonDepth) ? 1 : 0);
}

void sql_json_type(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::string_view s(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    if (!decode::accepts(s, kSqliteJsonDepth)) return sqlite3_result_error(ctx, "malformed JSON", -1);
    const size_t at = s.find_first_not_of(" \t\r\n");
    const char c = at == std::string_view::npos ? '\0' : s[at];
    const char* type = c == '{'                                               ? "object"
                       : c == '['                                             ? "array"
                       : c == '"'                                             ? "text"
                       : c == 't'                                             ? "true"
                       : c == 'f'                                             ? "false"
                       : c == 'n'                                             ? "null"
                       : s.find_first_of(".eE", at) != std::string_view::npos ? "real"
                                                                              : "integer";
    sqlite3_result_text(ctx, type, -1, SQLITE_STATIC);
}

}  // namespace

bool register_json_check_functions(SQLite::Database& db) {
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    return sqlite3_create_function(db.getHandle(), "json_valid", 1, flags, nullptr, sql_json_valid, nullptr, nullptr) ==
               SQLITE_OK &&
           sqlite3_create_function(db.getHandle(), "json_type", 1, flags, nullptr, sql_json_type, nullptr, nullptr) ==
               SQLITE_OK;
}

}  // namespace korvel::services::sqlite
