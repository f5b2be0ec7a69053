#pragma once
// Opening SQLite stores: every store of the program opens its connections here so that each one has
// foreign keys on, a 5 s busy timeout and the journal mode its owner asks for.
//
// Connections are opened without SQLite's own mutex: a connection belongs to one owner, who uses it
// from one thread at a time (behind a lock of its own). Failures throw korvel::Error with a context
// phrase and the SQLite error text.
#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>

namespace korvel::services::sqlite {

enum class SqliteJournalMode {
    Wal,     // journal mode WAL
    Delete,  // journal mode DELETE
    Keep,    // the journal mode is neither read nor changed
};

// Read-write, created when missing (its folder must exist), then configured with `mode`.
// "Failed to open database: {}" or the configuration's text.
SQLite::Database open_database(const std::filesystem::path& path, SqliteJournalMode mode);

// Read-only, never created; configured with `Keep`.
SQLite::Database open_read_only_database(const std::filesystem::path& path);

// Foreign keys on, busy timeout 5000 ms, then the journal mode (written only when it differs).
void configure_connection(SQLite::Database& db, SqliteJournalMode mode);

// The connection's last error text (sqlite3_errmsg).
std::string last_error(const SQLite::Database& db);

}  // namespace korvel::services::sqlite
