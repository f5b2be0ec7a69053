#pragma once
// The bookkeeping tables every SQLite store carries (`__korvel_schema_state`,
// `__korvel_migration_history`, `__korvel_maintenance_progress`) and the two ways of creating them.
//
// The script's exact text matters: stores that verify their schema compare the stored statements of
// these tables with those of a reference database built from the same script.
#include <cstdint>
#include <string_view>

#include <SQLiteCpp/Database.h>

namespace korvel::sqlite_schema {

// The bookkeeping script (578 bytes, every statement "CREATE TABLE IF NOT EXISTS").
std::string_view bookkeeping_script();

// Runs the bookkeeping script as one batch in whatever transaction state the connection is in.
// "Failed to bootstrap SQLite schema history: {}".
void bootstrap_sqlite_history(SQLite::Database& db);

// In one transaction: the store's schema script, the bookkeeping script, and the schema checkpoint
// row (`schema_version` = version). Rolled back on any failure, so a failed call leaves the database
// as it was. Does not set `application_id` or `user_version`.
void initialize_sqlite_snapshot(SQLite::Database& db, std::string_view schema_script, uint32_t version);

}  // namespace korvel::sqlite_schema
