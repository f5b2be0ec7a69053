#include "plugin_store/authorizer.hpp"

#include <sqlite3.h>

#include <array>
#include <cctype>
#include <string_view>

#include "utils/error.hpp"
#include "utils/text.hpp"

namespace korvel::plugin_store {

namespace {

using utils::text::ascii_iequals;

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view view(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// The two host tables that the plugin database interface writes rows of.
bool is_metadata_table(std::string_view name) {
    return ascii_iequals(name, "__korvel_plugin_schema_versions") || ascii_iequals(name, "__korvel_plugin_objects");
}

bool is_schema_table(std::string_view name) {
    return ascii_iequals(name, "sqlite_master") || ascii_iequals(name, "sqlite_schema") ||
           ascii_iequals(name, "sqlite_temp_master") || ascii_iequals(name, "sqlite_temp_schema");
}

// A name of the caller's own: its prefix followed by a letter.
bool owned(const AuthorizerScope& s, std::string_view name, std::string_view extra_prefix = {}) {
    if (!s.table_prefix) return false;
    std::string full = std::string(extra_prefix) + *s.table_prefix;
    return istarts_with(name, full) && name.size() > full.size() &&
           std::isalpha(static_cast<unsigned char>(name[full.size()]));
}

bool main_db(std::string_view db) { return db.empty() || ascii_iequals(db, "main"); }

bool harmless_pragma(std::string_view name, std::string_view arg) {
    // Reports about a named table or index.
    static constexpr std::array<std::string_view, 7> about = {
        "table_info", "table_xinfo", "index_list", "index_info", "index_xinfo", "foreign_key_list", "table_list"};
    for (auto p : about)
        if (ascii_iequals(name, p)) return true;
    // Values that a bare pragma reports and that an argument would set.
    static constexpr std::array<std::string_view, 13> reads = {
        "application_id", "user_version",   "schema_version", "data_version", "page_count",
        "page_size",      "freelist_count", "encoding",       "foreign_keys", "collation_list",
        "function_list",  "pragma_list",    "module_list"};
    if (!arg.empty()) return false;
    for (auto p : reads)
        if (ascii_iequals(name, p)) return true;
    return false;
}

int authorize(void* user, int action, const char* a1, const char* a2, const char* a3, const char* /*trigger*/) {
    auto& s = *static_cast<AuthorizerScope*>(user);
    const std::string_view arg1 = view(a1), arg2 = view(a2), dbname = view(a3);
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;

        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            if (is_schema_table(arg1)) {
                // Only a permitted schema change writes the schema table (direct writes are refused
                // by SQLite's defensive mode); a table rename shows as a change of its names.
                if (s.alter_table && action == SQLITE_UPDATE &&
                    (ascii_iequals(arg2, "name") || ascii_iequals(arg2, "tbl_name")))
                    return SQLITE_DENY;
                return SQLITE_OK;
            }
            if (ascii_iequals(arg1, "sqlite_sequence")) return s.schema_change ? SQLITE_OK : SQLITE_DENY;
            if (istarts_with(arg1, "sqlite_")) return SQLITE_DENY;
            if (istarts_with(arg1, "__korvel_")) return is_metadata_table(arg1) ? SQLITE_OK : SQLITE_DENY;
            return SQLITE_OK;

        case SQLITE_CREATE_TABLE:
            if (!main_db(dbname)) return SQLITE_DENY;
            // The interface re-runs the metadata tables' "IF NOT EXISTS" statements: they exist (the
            // open proved it and nothing may drop them), so these change nothing.
            if (is_metadata_table(arg1)) return SQLITE_OK;
            // The counter table SQLite makes for the first AUTOINCREMENT table of the file.
            if (ascii_iequals(arg1, "sqlite_sequence")) return s.schema_change ? SQLITE_OK : SQLITE_DENY;
            if (!owned(s, arg1)) return SQLITE_DENY;
            s.schema_change = true;
            return SQLITE_OK;

        case SQLITE_DROP_TABLE:
            if (!main_db(dbname) || !owned(s, arg1)) return SQLITE_DENY;
            s.schema_change = true;
            return SQLITE_OK;

        case SQLITE_CREATE_INDEX:
        case SQLITE_DROP_INDEX:
            // arg1 the index, arg2 its table. SQLite names the indexes of UNIQUE and PRIMARY KEY
            // constraints itself ("sqlite_autoindex_{table}_{n}").
            if (!main_db(dbname) || !owned(s, arg2)) return SQLITE_DENY;
            if (!owned(s, arg1, "idx_") &&
                !(action == SQLITE_CREATE_INDEX && istarts_with(arg1, "sqlite_autoindex_" + std::string(arg2) + "_")))
                return SQLITE_DENY;
            s.schema_change = true;
            return SQLITE_OK;

        case SQLITE_REINDEX:
            // Compiled as part of CREATE INDEX; alone it may only rebuild the caller's own objects.
            return main_db(dbname) && (owned(s, arg1, "idx_") || owned(s, arg1)) ? SQLITE_OK : SQLITE_DENY;

        case SQLITE_ALTER_TABLE:
            // arg1 the database, arg2 the table.
            if (!main_db(arg1) || !owned(s, arg2)) return SQLITE_DENY;
            s.schema_change = true;
            s.alter_table = true;
            return SQLITE_OK;

        case SQLITE_PRAGMA:
            return harmless_pragma(arg1, arg2) ? SQLITE_OK : SQLITE_DENY;

        case SQLITE_TRANSACTION:
        case SQLITE_SAVEPOINT:
            return s.internal ? SQLITE_OK : SQLITE_DENY;

        default:
            // ATTACH, DETACH, ANALYZE, views, triggers, virtual tables, temporary objects.
            return SQLITE_DENY;
    }
}

}  // namespace

void harden_connection(SQLite::Database& db, AuthorizerScope* scope) {
    sqlite3* h = db.getHandle();
    int on = 0;
    if (sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, &on) != SQLITE_OK || on != 1)
        throw Error("failed to harden plugin store connection: defensive mode is unavailable");
    int ext = 1;
    if (sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ext) != SQLITE_OK || ext != 0)
        throw Error("failed to harden plugin store connection: extension loading stays enabled");
    if (sqlite3_set_authorizer(h, &authorize, scope) != SQLITE_OK)
        throw Error("failed to harden plugin store connection: the authorizer could not be installed");
}

}  // namespace korvel::plugin_store
