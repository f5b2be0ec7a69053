#pragma once
// The shared plugin database `data/plugins.db`: its schema text, header stamps, connection settings,
// creation and verification.
//
// The file holds host-owned objects (the two plugin metadata tables and the three bookkeeping
// tables) and the plugins' own tables and indexes. A new file is compared whole with a reference
// built in memory from the same schema text; an existing one must hold every host-owned object
// exactly as the reference has it, while plugin tables and indexes may stand beside them.
//
// Every failure throws korvel::Error whose text is that of the store's error kinds:
//   "{context}: {cause}"                   SQLite or operating-system failures
//   "plugin store already exists: {}"      creation where something exists
//   "plugin store does not exist: {}"      open where no regular file exists
//   "invalid plugin store: {}"             a file that is not a current plugin store
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace korvel::plugin_store {

// "KVPL" as a big-endian 32-bit number.
inline constexpr int32_t kPluginStoreApplicationId = 0x4B56504C;
inline constexpr uint32_t kPluginStoreSchemaVersion = 1;

// The two metadata tables (647 bytes). The interface runs the same two statements again.
std::string_view plugin_store_schema_script();

// The error texts of the store.
[[noreturn]] void throw_sqlite(std::string_view context, const std::exception& e);
[[noreturn]] void throw_invalid(std::string_view message);

struct SchemaObject {
    std::string type;
    std::string name;
    std::optional<std::string> sql;
    bool operator==(const SchemaObject&) const = default;
};
using SchemaFingerprint = std::vector<SchemaObject>;

// (type, name, sql) of every schema object whose name is not "sqlite" + something, by type, name.
SchemaFingerprint schema_fingerprint(SQLite::Database& db);
// The file's fingerprint equals the reference's entry for entry.
void verify_exact_schema(SQLite::Database& db);
// Every host-owned object of the reference is in the file with the same type and SQL text.
void verify_host_schema_subset(SQLite::Database& db);
// "SELECT COUNT(*) FROM {table}" (the name must be one of the host tables).
int64_t count_rows(SQLite::Database& db, std::string_view table);

// Foreign keys on, trusted schema off, busy timeout 5 s, WAL (set only when not already), synchronous FULL.
void configure(SQLite::Database& db);

// Opens an existing file read-write, without creating it and without SQLite's mutex.
SQLite::Database open_connection(const std::filesystem::path& path, std::string_view context);

// One configured, verified connection on a newly created file.
class PluginStore {
public:
    // Builds the file under a temporary sibling name, verifies it, and only then links it into
    // place, so a crash part-way never leaves a half-made `plugins.db` behind. Fails with
    // "plugin store already exists: {}" when anything is at the path (before or at the final link),
    // leaving it untouched.
    static PluginStore create_fresh(const std::filesystem::path& path);

    // The home-tree step: creates the store when no regular file is at the path. An empty file
    // holds nothing and can only be what a crash during an older creation left: it is replaced.
    static void create_if_missing(const std::filesystem::path& path);

    SQLite::Database& connection() { return db_; }
    PluginStore(PluginStore&&) = default;

private:
    explicit PluginStore(SQLite::Database db) : db_(std::move(db)) {}
    SQLite::Database db_;
};

// The verification of an existing file: configured, intact, identity "KVPL" / 1, host objects
// current, checkpoint 1, metadata readable. Returns the configured connection. A refused file is
// never changed or removed (its journal mode may already have been set to WAL).
SQLite::Database open_verified(const std::filesystem::path& path);

// The physical table prefix of a plugin id: "p_", the vendor, "_", the name with each "-" written
// as "__", and "_". Ids without a hyphen get the same prefix as the plain sanitising rule
// (korvel.recents → "p_korvel_recents_"). Underscores of the name part only ever come in pairs and
// always follow a letter or digit, while the table name after the prefix begins with a letter, so
// no prefix followed by a letter begins another plugin's prefix: two ids never share a table name.
std::string plugin_table_prefix(std::string_view plugin_id);

}  // namespace korvel::plugin_store
