/*
 * Opens SQLite connections and brings them to a common state before the caller gets them. Both
 * openers pass through one helper, which opens the file and hands the connection to the
 * configuration step; that step can also be run by itself on a connection that is already open.
 * Foreign keys and the busy timeout belong to the connection and not to the file, so they have to
 * be set again after each open, while WAL mode is remembered by the file.
 */
#include "services/sqlite/sqlite.hpp"

#include <optional>

#include <sqlite3.h>

#include <SQLiteCpp/Statement.h>

#include "utils/error.hpp"

namespace korvel::services::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;

SQLite::Database open_with(const std::filesystem::path& path, int flags, SqliteJournalMode mode) {
    const std::string& native = path.native();
    // SQLite takes the path as a C string, so a name with a zero byte inside would be cut there
    // and could open a different file.
    if (native.find('\0') != std::string::npos)
        throw Error("Failed to open database: path contains an interior nul byte");
    std::optional<SQLite::Database> db;
    try {
        db.emplace(native, flags);
    } catch (const std::exception& e) {
        throw Error::format("Failed to open database: {}", e.what());
    }
    // On failure the connection closes as `db` goes out of scope.
    configure_connection(*db, mode);
    return std::move(*db);
}

}  // namespace

std::string last_error(const SQLite::Database& db) { return sqlite3_errmsg(db.getHandle()); }

SQLite::Database open_database(const std::filesystem::path& path, SqliteJournalMode mode) {
    return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, mode);
}

SQLite::Database open_read_only_database(const std::filesystem::path& path) {
    return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, SqliteJournalMode::Keep);
}

void configure_connection(SQLite::Database& db, SqliteJournalMode mode) {
    try {
        db.exec("PRAGMA foreign_keys = 1");
    } catch (const std::exception& e) {
        throw Error::format("Failed to enable SQLite foreign keys: {}", e.what());
    }
    // Set before the journal mode is looked at, so that reading it can already wait for a lock
    // held by another connection.
    if (int rc = sqlite3_busy_timeout(db.getHandle(), kBusyTimeoutMs); rc != SQLITE_OK)
        throw Error::format("Failed to configure SQLite busy timeout: {}", sqlite3_errstr(rc));
    if (mode == SqliteJournalMode::Keep) return;

    const char* wanted = mode == SqliteJournalMode::Wal ? "WAL" : "DELETE";
    std::string current;
    try {
        SQLite::Statement q(db, "PRAGMA journal_mode");
        if (!q.executeStep()) throw Error("no journal mode reported");
        current = q.getColumn(0).getString();
    } catch (const std::exception& e) {
        throw Error::format("Failed to read SQLite journal mode: {}", e.what());
    }
    // SQLite reports the mode in lower case, such as "wal" for a wanted "WAL", so case is ignored.
    if (sqlite3_stricmp(current.c_str(), wanted) == 0) return;
    try {
        // The mode is one of two fixed names, never outside input.
        SQLite::Statement q(db, std::string("PRAGMA journal_mode = ") + wanted);
        while (q.executeStep()) {}
    } catch (const std::exception& e) {
        throw Error::format("Failed to configure SQLite journal mode {}: {}", wanted, e.what());
    }
}

}  // namespace korvel::services::sqlite
