#pragma once
// The authorizer of the runtime connection on plugins.db. Plugin SQL may read anything and write
// plugin tables and the two plugin metadata tables; it may change the schema only inside its own
// table prefix (tables, their indexes and columns). Everything no plugin table interface needs is
// refused when the statement is compiled:
//   - ATTACH and DETACH (and with them VACUUM and VACUUM INTO, which attach a database internally);
//   - PRAGMAs other than a few that only report;
//   - writes to the bookkeeping tables (`__korvel_*` other than the two metadata tables) and to
//     `sqlite_*` tables (the schema table itself is written only by a permitted schema change);
//   - schema changes outside the caller's prefix, table renames, views, triggers, virtual tables,
//     temporary objects, ANALYZE;
//   - transaction statements in the SQL text (BEGIN, COMMIT, SAVEPOINT, …): the runtime alone opens
//     and ends transactions, so its owner bookkeeping always matches SQLite's.
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

namespace korvel::plugin_store {

// What the authorizer knows about the statement being compiled. Reset before each statement.
struct AuthorizerScope {
    // The table prefix of the calling plugin; none: no schema change at all.
    std::optional<std::string> table_prefix;
    // Set while the runtime runs its own BEGIN / COMMIT / ROLLBACK.
    bool internal = false;
    // Set by a permitted schema change of the statement: the internal writes that go with it
    // (sqlite_sequence) are then allowed.
    bool schema_change = false;
    bool alter_table = false;
};

// Installs the authorizer (reading `scope`, which must outlive the connection), SQLite's defensive
// mode, and switches extension loading off.
void harden_connection(SQLite::Database& db, AuthorizerScope* scope);

}  // namespace korvel::plugin_store
