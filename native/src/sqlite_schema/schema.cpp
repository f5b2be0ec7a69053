/*
 * Creates the bookkeeping tables, either alone or together with a store's full schema and version
 * row in a single transaction. Both ways run the same script text through one helper, which puts
 * the failed step's name in front of SQLite's message.
 */
#include "sqlite_schema/schema.hpp"

#include <string>

#include <SQLiteCpp/Statement.h>

#include "utils/error.hpp"

namespace korvel::sqlite_schema {

namespace {

// The CHECK on `singleton` limits the state table to one row, which the version upsert below
// relies on. Running the script again keeps existing tables and their rows.
constexpr std::string_view kBookkeepingScript = R"(
CREATE TABLE IF NOT EXISTS __korvel_schema_state (
    singleton INTEGER PRIMARY KEY CHECK(singleton = 1),
    schema_version INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS __korvel_migration_history (
    migration_id TEXT PRIMARY KEY,
    checksum TEXT NOT NULL,
    source_version INTEGER NOT NULL,
    target_version INTEGER NOT NULL,
    applied_at_unix_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS __korvel_maintenance_progress (
    migration_id TEXT PRIMARY KEY,
    cursor TEXT,
    complete INTEGER NOT NULL DEFAULT 0,
    updated_at_unix_ms INTEGER NOT NULL
);
)";

// Runs every statement of `script` in order; the first failing one throws with `context`.
void exec_batch(SQLite::Database& db, std::string_view script, const char* context) {
    // Opens no transaction itself: outside one, the statements before a failing one stay applied.
    try {
        db.exec(std::string(script));
    } catch (const std::exception& e) {
        throw Error::format("{}: {}", context, e.what());
    }
}

}  // namespace

std::string_view bookkeeping_script() { return kBookkeepingScript; }

void bootstrap_sqlite_history(SQLite::Database& db) {
    exec_batch(db, kBookkeepingScript, "Failed to bootstrap SQLite schema history");
}

void initialize_sqlite_snapshot(SQLite::Database& db, std::string_view schema_script, uint32_t version) {
    try {
        // Kept outside the block that rolls back. BEGIN fails when a transaction is already open,
        // and a rollback would then undo the caller's work. For the same reason `schema_script`
        // must not contain its own BEGIN or COMMIT.
        db.exec("BEGIN DEFERRED");
    } catch (const std::exception& e) {
        throw Error::format("Failed to begin schema snapshot transaction: {}", e.what());
    }
    try {
        exec_batch(db, schema_script, "Failed to apply schema snapshot");
        exec_batch(db, kBookkeepingScript, "Failed to bootstrap snapshot checkpoint");
        try {
            // An existing row is overwritten: with version 3 stored, a call with 5 leaves 5. The
            // inner block destroys the statement before COMMIT.
            SQLite::Statement up(db,
                                 "INSERT INTO __korvel_schema_state(singleton, schema_version) VALUES (1, ?1) "
                                 "ON CONFLICT(singleton) DO UPDATE SET schema_version = excluded.schema_version");
            up.bind(1, static_cast<int64_t>(version));
            up.exec();
        } catch (const std::exception& e) {
            throw Error::format("Failed to checkpoint schema snapshot: {}", e.what());
        }
        try {
            db.exec("COMMIT");
        } catch (const std::exception& e) {
            throw Error::format("Failed to commit schema snapshot: {}", e.what());
        }
    } catch (...) {
        // A failed COMMIT can leave the transaction open, so it is rolled back too. `tryExec`
        // returns an error code instead of throwing, so the first error is the one that reaches
        // the caller.
        db.tryExec("ROLLBACK");
        throw;
    }
}

}  // namespace korvel::sqlite_schema
