/*
 * Builds, configures and verifies the SQLite file that holds plugin metadata and plugin tables.
 * Creation fills a temporary file, reads back what it wrote, empties the write-ahead log, closes
 * the connection, gives the file its final name and opens it again. Opening an existing store runs
 * much the same checks, but lets objects of plugins stand beside the host's own. Both paths
 * measure the file against a reference database built in memory from one schema text, so the two
 * cannot drift apart. Connection settings are applied to each new connection before its first
 * check, and low-level failures are rethrown with a context in front.
 */
#include "plugin_store/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <SQLiteCpp/Statement.h>

#include "sqlite_schema/schema.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace korvel::plugin_store {

namespace fs = std::filesystem;

namespace {

// SQLite keeps the text of a CREATE statement in sqlite_master, and verification compares that
// text. Even a changed space or line break inside the parentheses makes existing stores fail
// verify_host_schema_subset.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS __korvel_plugin_schema_versions (\n"
    "    plugin_id TEXT PRIMARY KEY CHECK (length(plugin_id) > 0),\n"
    "    version INTEGER NOT NULL CHECK (version > 0)\n"
    ") STRICT;\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS __korvel_plugin_objects (\n"
    "    plugin_id TEXT NOT NULL CHECK (length(plugin_id) > 0),\n"
    "    object_type TEXT NOT NULL CHECK (object_type IN ('table', 'index')),\n"
    "    logical_table TEXT NOT NULL CHECK (length(logical_table) > 0),\n"
    "    logical_name TEXT NOT NULL CHECK (length(logical_name) > 0),\n"
    "    physical_name TEXT NOT NULL CHECK (length(physical_name) > 0),\n"
    "    PRIMARY KEY (plugin_id, object_type, logical_table, logical_name)\n"
    ") STRICT;\n";

constexpr int kBusyTimeoutMs = 5000;

std::string os_error(int err) { return std::system_category().message(err); }

// The error number is a parameter so that it is read from errno at the call, before building the
// message can overwrite it.
[[noreturn]] void throw_io(std::string_view context, int err) { throw Error::format("{}: {}", context, os_error(err)); }

// The first column of the first row of a single-value query.
SQLite::Column first_value(SQLite::Statement& q) {
    // A query without a row is a failure here, so a missing singleton row surfaces as an error and
    // not as a zero.
    if (!q.executeStep()) throw Error("query returned no rows");
    return q.getColumn(0);
}

// The throws for a missing row and a wrong type happen inside the try, so they come out with the
// caller's context in front, just like SQLite's own failures.
int64_t query_int(SQLite::Database& db, const char* sql, std::string_view context) {
    try {
        SQLite::Statement q(db, sql);
        auto c = first_value(q);
        // getInt64 would convert text silently, turning 'abc' into 0, so the stored type is
        // checked first.
        if (c.getType() != SQLITE_INTEGER) throw Error("column 0 holds no integer");
        return c.getInt64();
    } catch (const std::exception& e) {
        throw_sqlite(context, e);
    }
}

// Tells two kinds of failure apart: a check that cannot run is reported with its context, while a
// check that runs and finds damage is reported as an invalid store.
void check_integrity(SQLite::Database& db, std::string_view quick_context, std::string_view fk_context) {
    std::string quick;
    try {
        SQLite::Statement q(db, "PRAGMA quick_check");
        quick = first_value(q).getString();
    } catch (const std::exception& e) {
        throw_sqlite(quick_context, e);
    }
    // quick_check gives the single row "ok" for a sound file and descriptions of problems
    // otherwise; the first of them goes into the message.
    if (quick != "ok") throw_invalid(fmt::format("SQLite quick_check reported {}", quick));
    try {
        SQLite::Statement q(db, "PRAGMA foreign_key_check");
        if (q.executeStep())
            throw_invalid(fmt::format("foreign-key violation in {} row {}", q.getColumn(0).getString(),
                                      q.getColumn(1).getInt64()));
    } catch (const Error&) {
        // Without this handler the violation thrown above would be caught as a general exception
        // and get the context of a failed check in front of it.
        throw;
    } catch (const std::exception& e) {
        throw_sqlite(fk_context, e);
    }
}

uint32_t read_checkpoint(SQLite::Database& db, std::string_view context) {
    int64_t v = query_int(db, "SELECT schema_version FROM __korvel_schema_state WHERE singleton = 1", context);
    // The range is checked before narrowing: 4294967297 would otherwise be cut to 1 and pass as
    // the current version.
    if (v < 0 || v > UINT32_MAX) {
        throw Error::format("{}: integer {} is out of range", context, v);
    }
    return static_cast<uint32_t>(v);
}

// The counts are dropped; what matters is that both metadata tables exist and can be queried.
void count_metadata(SQLite::Database& db) {
    try {
        (void)count_rows(db, "__korvel_plugin_schema_versions");
        (void)count_rows(db, "__korvel_plugin_objects");
    } catch (const std::exception& e) {
        throw_sqlite("failed to count plugin store metadata", e);
    }
}

// A private in-memory database holding the reference schema.
SQLite::Database reference_database(std::string_view context) {
    // The optional lets the database be built inside the try and still be used after it.
    std::optional<SQLite::Database> mem;
    try {
        mem.emplace(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    } catch (const std::exception& e) {
        throw_sqlite(context, e);
    }
    try {
        sqlite_schema::initialize_sqlite_snapshot(*mem, kSchema, kPluginStoreSchemaVersion);
    } catch (const std::exception& e) {
        throw_invalid(e.what());
    }
    // The move is required, since a dereferenced optional is an lvalue and a database connection
    // cannot be copied.
    return std::move(*mem);
}

// The result is ignored because a missing file is normal, as with the log files after a clean
// close.
void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// SQLite names the companion files by appending to the whole file name, so "x.db" goes with
// "x.db-wal" and "x.db-shm".
void cleanup_created_store(const fs::path& p) {
    remove_quietly(p);
    remove_quietly(fs::path(p.native() + "-wal"));
    remove_quietly(fs::path(p.native() + "-shm"));
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as
// something at the path.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::string random_suffix() { return utils::new_uuid_v4(); }

// Best effort: a path that cannot be opened or synced raises no error. For a folder the sync makes
// its name entries durable, not the contents of its files.
void sync_path(const fs::path& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string_view plugin_store_schema_script() { return kSchema; }

void throw_sqlite(std::string_view context, const std::exception& e) {
    throw Error::format("{}: {}", context, e.what());
}

void throw_invalid(std::string_view message) { throw Error::format("invalid plugin store: {}", message); }

SchemaFingerprint schema_fingerprint(SQLite::Database& db) {
    std::optional<SQLite::Statement> q;
    try {
        // The escaped underscore matches only itself, so SQLite's own "sqlite_" objects are left
        // out while a name like "sqliteX" stays in. The fixed order makes two lists comparable
        // whatever order the objects were created in.
        q.emplace(db,
                  "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY "
                  "type, name");
    } catch (const std::exception& e) {
        throw_sqlite("failed to inspect plugin store schema", e);
    }
    SchemaFingerprint out;
    try {
        while (q->executeStep()) {
            SchemaObject o;
            o.type = q->getColumn(0).getString();
            o.name = q->getColumn(1).getString();
            // A NULL definition stays apart from an empty text, so the two do not compare equal.
            if (!q->getColumn(2).isNull()) o.sql = q->getColumn(2).getString();
            out.push_back(std::move(o));
        }
    } catch (const std::exception& e) {
        throw_sqlite("failed to decode plugin store schema", e);
    }
    return out;
}

// A single extra object is enough to fail, so this fits only a file in which no plugin has created
// anything yet.
void verify_exact_schema(SQLite::Database& db) {
    SQLite::Database mem = reference_database("failed to construct plugin schema verifier");
    SchemaFingerprint file = schema_fingerprint(db);
    SchemaFingerprint reference = schema_fingerprint(mem);
    if (file != reference) throw_invalid("schema objects differ from the current plugin store snapshot");
}

// Walks the reference and looks up each name in the file. Objects found only in the file are never
// looked at, which is what lets plugin tables pass.
void verify_host_schema_subset(SQLite::Database& db) {
    SQLite::Database mem = reference_database("failed to construct current plugin schema verifier");
    for (const SchemaObject& want : schema_fingerprint(mem)) {
        bool same = false;
        try {
            SQLite::Statement q(db, "SELECT type, sql FROM sqlite_master WHERE name = ?1");
            q.bind(1, want.name);
            if (q.executeStep()) {
                std::optional<std::string> sql;
                if (!q.getColumn(1).isNull()) sql = q.getColumn(1).getString();
                same = q.getColumn(0).getString() == want.type && sql == want.sql;
            }
        } catch (const std::exception& e) {
            throw_sqlite("failed to inspect current plugin host object", e);
        }
        // The flag stays false when the name is absent, so a missing object and an altered one
        // give the same error.
        if (!same)
            throw_invalid(
                fmt::format("host-owned plugin schema object {} differs from the current snapshot", want.name));
    }
}

// A table name cannot be a bound parameter, so it becomes part of the SQL text. SQLite's
// exceptions leave here without context; count_metadata adds it.
int64_t count_rows(SQLite::Database& db, std::string_view table) {
    // Only ever called with the host table names above; never with outside input.
    SQLite::Statement q(db, fmt::format("SELECT COUNT(*) FROM {}", table));
    return first_value(q).getInt64();
}

// Apart from the WAL mode, which is stored in the file, these settings belong to the connection
// and are lost when it closes. Every new connection therefore has to pass through here, outside a
// transaction, where foreign_keys would have no effect.
void configure(SQLite::Database& db) {
    try {
        db.exec("PRAGMA foreign_keys = ON");
    } catch (const std::exception& e) {
        throw_sqlite("failed to enable plugin store foreign keys", e);
    }
    try {
        db.exec("PRAGMA trusted_schema = OFF");
    } catch (const std::exception& e) {
        throw_sqlite("failed to disable trusted plugin schema", e);
    }
    // This is a direct call to the C interface, which returns a code and throws nothing, so the
    // code is turned into an error by hand.
    if (int rc = sqlite3_busy_timeout(db.getHandle(), kBusyTimeoutMs); rc != SQLITE_OK)
        throw Error::format("failed to configure plugin store busy timeout: {}", sqlite3_errstr(rc));
    std::string mode;
    try {
        SQLite::Statement q(db, "PRAGMA journal_mode");
        mode = first_value(q).getString();
    } catch (const std::exception& e) {
        throw_sqlite("failed to read plugin store journal mode", e);
    }
    // Switching the journal mode needs an exclusive lock, so a file already in WAL mode is left
    // alone.
    if (strcasecmp(mode.c_str(), "wal") != 0) {
        try {
            SQLite::Statement q(db, "PRAGMA journal_mode = WAL");
            (void)q.executeStep();
        } catch (const std::exception& e) {
            throw_sqlite("failed to enable plugin store WAL mode", e);
        }
    }
    try {
        // In WAL mode FULL syncs the log at each commit, so a committed transaction survives a
        // power cut; NORMAL could lose the latest ones.
        db.exec("PRAGMA synchronous = FULL");
    } catch (const std::exception& e) {
        throw_sqlite("failed to configure durable plugin store synchronization", e);
    }
}

// Since SQLite does no locking of its own for this connection, two threads must not use it at the
// same time.
SQLite::Database open_connection(const fs::path& path, std::string_view context) {
    try {
        return SQLite::Database(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    } catch (const std::exception& e) {
        throw_sqlite(context, e);
    }
}

PluginStore PluginStore::create_fresh(const fs::path& path) {
    // A bare file name has an empty parent, which cannot be created and needs no creating.
    if (fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw Error::format("failed to create plugin store directory: {}", ec.message());
    }
    // An early answer that saves the work; the link further down settles the case where something
    // appears in the meantime.
    if (exists_no_follow(path)) throw Error::format("plugin store already exists: {}", path.string());

    // The file is assembled under a name of its own and linked into place only once verified.
    const fs::path temp = fs::path(path.native() + ".creating-" + random_suffix());
    // O_EXCL guarantees that the file is this call's own. It has to exist beforehand because
    // open_connection does not create files, and SQLite takes an empty file as an empty database.
    // A failure here lies outside the try, so the cleanup cannot delete a file made by someone
    // else.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw_io("failed to reserve plugin store path", errno);
    ::close(fd);

    try {
        {
            SQLite::Database db = open_connection(temp, "failed to create plugin store");
            configure(db);
            try {
                sqlite_schema::initialize_sqlite_snapshot(db, kSchema, kPluginStoreSchemaVersion);
            } catch (const std::exception& e) {
                throw_invalid(e.what());
            }
            try {
                db.exec(fmt::format("PRAGMA application_id = {}", kPluginStoreApplicationId));
            } catch (const std::exception& e) {
                throw_sqlite("failed to identify plugin store", e);
            }
            try {
                db.exec(fmt::format("PRAGMA user_version = {}", kPluginStoreSchemaVersion));
            } catch (const std::exception& e) {
                throw_sqlite("failed to checkpoint plugin store schema version", e);
            }
            // From here on the values are read back from the file and not assumed from the writes
            // above.
            check_integrity(db, "failed to check plugin store integrity", "failed to check plugin store foreign keys");
            int64_t app_id = query_int(db, "PRAGMA application_id", "failed to read plugin store application ID");
            if (app_id != kPluginStoreApplicationId)
                throw_invalid(fmt::format("unexpected SQLite application ID {}", static_cast<int32_t>(app_id)));
            int64_t version = query_int(db, "PRAGMA user_version", "failed to read plugin store schema version");
            if (version != kPluginStoreSchemaVersion)
                throw_invalid(fmt::format("plugin store schema version {} is not current", version));
            verify_exact_schema(db);
            uint32_t checkpoint = read_checkpoint(db, "failed to read plugin store migration checkpoint");
            if (checkpoint != kPluginStoreSchemaVersion)
                throw_invalid(fmt::format("plugin migration checkpoint {} is not current", checkpoint));
            count_metadata(db);
            // Everything goes into the main file before it moves: the log is folded back and emptied.
            try {
                db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            } catch (const std::exception& e) {
                throw_sqlite("failed to checkpoint plugin store", e);
            }
        }  // closed: the write-ahead log and shared-memory files go with the last connection
        // Only the main file gets the final name, so pages still in a log would stay behind under
        // the temporary one.
        if (exists_no_follow(fs::path(temp.native() + "-wal")))
            throw Error("failed to checkpoint plugin store: the write-ahead log was left behind");
        // The contents are synced before the final name exists, so that after a crash the name
        // does not lead to a half-written file.
        sync_path(temp, O_RDONLY);
        // rename would silently replace a file that appeared since the first check; link fails
        // with EEXIST instead.
        if (::link(temp.c_str(), path.c_str()) != 0) {
            int err = errno;
            if (err == EEXIST) throw Error::format("plugin store already exists: {}", path.string());
            throw_io("failed to move plugin store into place", err);
        }
    } catch (...) {
        cleanup_created_store(temp);
        throw;
    }
    // Both names lead to the same file at this point, so removing the temporary one leaves the
    // store in place. The folder is synced afterwards to cover both changes.
    remove_quietly(temp);
    if (fs::path parent = path.parent_path(); !parent.empty()) sync_path(parent, O_RDONLY | O_DIRECTORY);

    // A new connection is needed because SQLite derives the log's name from the path it opened,
    // and the earlier connection used the temporary one.
    SQLite::Database db = open_connection(path, "failed to create plugin store");
    configure(db);
    return PluginStore(std::move(db));
}

// A regular file with content is accepted without being verified. Anything else that is not a
// regular file, such as a folder, goes on to create_fresh, which refuses it.
void PluginStore::create_if_missing(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_size > 0) return;
        log::warn("plugin store: replacing the empty {} left by an interrupted creation", path.string());
        remove_quietly(path);
    }
    (void)create_fresh(path);
}

SQLite::Database open_verified(const fs::path& path) {
    std::error_code ec;
    // The error code overload keeps a failed lookup from throwing, so a missing file and a folder
    // both end in the same message.
    if (!fs::is_regular_file(path, ec)) throw Error::format("plugin store does not exist: {}", path.string());
    SQLite::Database db = open_connection(path, "failed to activate plugin store");
    configure(db);
    check_integrity(db, "failed to check current plugin store integrity",
                    "failed to check current plugin store foreign keys");
    int64_t app_id = query_int(db, "PRAGMA application_id", "failed to read current plugin application ID");
    int64_t version = query_int(db, "PRAGMA user_version", "failed to read current plugin schema version");
    // One wrong stamp is enough to refuse the file before its schema is looked at.
    if (app_id != kPluginStoreApplicationId || version != kPluginStoreSchemaVersion)
        throw_invalid("current plugin store has an incompatible host identity");
    verify_host_schema_subset(db);
    if (read_checkpoint(db, "failed to read current plugin migration checkpoint") != kPluginStoreSchemaVersion)
        throw_invalid("current plugin migration checkpoint is not current");
    count_metadata(db);
    return db;
}

// For example "korvel.my-notes" becomes "p_korvel_my__notes_". Any other character is dropped,
// underscores included: "a_b" gives "p_ab_" just as "ab" does, so distinct prefixes depend on ids
// that contain only letters, digits, dots and hyphens.
std::string plugin_table_prefix(std::string_view plugin_id) {
    std::string out = "p_";
    for (char c : plugin_id) {
        if (c == '.')
            out += '_';
        else if (c == '-')
            out += "__";
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
    }
    out += '_';
    return out;
}

}  // namespace korvel::plugin_store
