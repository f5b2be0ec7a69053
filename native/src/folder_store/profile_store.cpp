/*
 * Builds, opens and checks the SQLite database of a profile and hands it on as a ProfileStore that
 * owns the connection. Creation reserves the file exclusively, configures the connection, writes
 * schema and state row in one transaction and verifies the result; opening configures, upgrades a
 * version 2 file and then runs the same verification. The helpers work on a bare connection, so a
 * ProfileStore is constructed only after verify has passed. Order matters: the connection settings
 * have to be made before a transaction starts, and verify refuses a connection without them.
 */
#include "folder_store/profile_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "folder_store/paths.hpp"
#include "folder_store/schema.hpp"
#include "folder_store/structured/statement_cache.hpp"
#include "services/sqlite/json_checks.hpp"
#include "utils/uuid.hpp"
#include "utils/clock.hpp"

namespace korvel::folder_store {

namespace fs = std::filesystem;

namespace {

// Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database; create
// makes the file itself before it connects.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// The text belongs to the latest call on this connection, so it has to be read before anything
// else runs there.
std::string errmsg(SQLite::Database& db) { return sqlite3_errmsg(db.getHandle()); }

// Runs one statement (or script) and turns a failure into "{context}: {cause}".
void exec(SQLite::Database& db, const char* sql, std::string_view context) {
    // A script stops at its first failing statement and the earlier ones keep their effect, so
    // scripts of several statements run inside a transaction that the caller rolls back.
    if (sqlite3_exec(db.getHandle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ProfileStoreError::sqlite(context, errmsg(db));
}

// The first column of the first row of a pragma query, as an integer.
int64_t pragma_int(SQLite::Database& db, const char* sql, std::string_view context) {
    try {
        SQLite::Statement q(db, sql);
        if (!q.executeStep()) throw ProfileStoreError::sqlite(context, "no row returned");
        return q.getColumn(0).getInt64();
    } catch (const ProfileStoreError&) {
        // Passes the "no row returned" error through unchanged; the handler below would wrap it in
        // the context a second time.
        throw;
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite(context, e.what());
    }
}

uint32_t read_u32_pragma(SQLite::Database& db, const char* sql, std::string_view context) {
    const int64_t v = pragma_int(db, sql, context);
    // Refuses instead of wrapping: a user_version of -1 would otherwise read as 4294967295.
    if (v < 0 || v > std::numeric_limits<uint32_t>::max())
        throw ProfileStoreError::sqlite(context, "value out of range");
    return static_cast<uint32_t>(v);
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, so 0 means a
// transaction is open.
bool in_transaction(SQLite::Database& db) { return sqlite3_get_autocommit(db.getHandle()) == 0; }

// For use in error handlers. SQLite ends the transaction by itself on some errors, hence the test,
// and the result is ignored so that the first error is the one reported.
void rollback_quietly(SQLite::Database& db) {
    if (in_transaction(db)) sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

namespace {

SQLite::Database open_connection(const fs::path& path, std::string_view context) {
    // SQLite takes the path as a C string, which ends at the first nul byte, so a different file
    // would be opened.
    if (path.native().find('\0') != std::string::npos)
        throw ProfileStoreError::sqlite(context, "path contains an interior nul byte");
    std::optional<SQLite::Database> db;
    try {
        db.emplace(path.native(), kOpenFlags);
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite(context, e.what());
    }
    // SQL functions belong to a connection and are not stored in the file, so they are registered
    // at each opening.
    if (!services::sqlite::register_json_check_functions(*db)) throw ProfileStoreError::sqlite(context, errmsg(*db));
    return std::move(*db);
}

void seed_global_property_slots(SQLite::Database& db, uint64_t now) {
    // SQLite integers are signed 64-bit: 9223372036854775808 would turn negative in the cast
    // below.
    if (now > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw ProfileStoreError::invalid("timestamp exceeds SQLite range");
    for (const char* slot : {"tags", "rating", "calendar"}) {
        try {
            SQLite::Statement q(db,
                                "INSERT INTO global_property_slots (slot, presentation_json, updated_at_unix_ms) "
                                "VALUES (?1, NULL, ?2) ON CONFLICT (slot) DO NOTHING");
            q.bind(1, slot);
            q.bind(2, static_cast<int64_t>(now));
            q.exec();
        } catch (const std::exception& e) {
            throw ProfileStoreError::sqlite("failed to seed global property slot", e.what());
        }
    }
}

void upgrade_from_v2(SQLite::Database& db) {
    exec(db, "PRAGMA foreign_keys = OFF", "failed to apply profile schema v3 migrate");
    try {
        exec(db, "BEGIN IMMEDIATE", "failed to begin profile schema v3 migrate");
        exec(db, std::string(kProfileUpgradeV3).c_str(), "failed to apply profile schema v3 migrate");
        // The version number lives in the database file and commits with the script's changes, so
        // after a rollback the file still says 2 and the next open tries again.
        exec(db, "PRAGMA user_version = 3", "failed to checkpoint profile schema v3");
        exec(db, "COMMIT", "failed to commit profile schema v3 migrate");
    } catch (...) {
        rollback_quietly(db);
        sqlite3_exec(db.getHandle(), "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
        throw;
    }
    exec(db, "PRAGMA foreign_keys = ON", "failed to apply profile schema v3 migrate");
}

}  // namespace

std::string new_uuid_v4() { return utils::new_uuid_v4(); }

ProfileSeed ProfileSeed::fresh() { return ProfileSeed{new_uuid_v4(), static_cast<uint64_t>(utils::now_unix_ms()), 2}; }

// Apart from WAL mode, which the file remembers, these settings last only as long as the
// connection, so each new connection needs this call, outside any transaction.
void ProfileStore::configure(SQLite::Database& db) {
    exec(db, "PRAGMA foreign_keys = ON", "failed to enable foreign keys");
    exec(db, "PRAGMA trusted_schema = OFF", "failed to disable trusted schema");
    exec(db, "PRAGMA recursive_triggers = ON", "failed to enable recursive triggers");
    // Waits up to 5 seconds for a lock held by another process instead of failing at once. Set
    // before the journal mode is touched, since that can meet such a lock too.
    if (int rc = sqlite3_busy_timeout(db.getHandle(), 5000); rc != SQLITE_OK)
        throw ProfileStoreError::sqlite("failed to configure busy timeout", sqlite3_errstr(rc));
    std::string mode;
    try {
        // The statement lives only in this block: SQLite refuses to change into WAL mode while
        // another statement is still reading.
        SQLite::Statement q(db, "PRAGMA journal_mode");
        if (!q.executeStep()) throw ProfileStoreError::sqlite("failed to read profile journal mode", "no row returned");
        mode = q.getColumn(0).getString();
    } catch (const ProfileStoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite("failed to read profile journal mode", e.what());
    }
    if (sqlite3_stricmp(mode.c_str(), "wal") != 0)
        exec(db, "PRAGMA journal_mode = WAL", "failed to enable WAL journal mode");
    // In WAL mode FULL syncs the log at each commit, so a committed transaction survives a power
    // loss; NORMAL could lose the latest ones.
    exec(db, "PRAGMA synchronous = FULL", "failed to configure durable synchronization");
}

// Checks nothing: create and open call verify before they construct a store.
ProfileStore::ProfileStore(SQLite::Database db) : db_(std::move(db)) {}

// The new store starts with an empty cache. The source's cache is dropped after the move, while
// the connection is still open under its new owner.
ProfileStore::ProfileStore(ProfileStore&& other) noexcept : db_(std::move(other.db_)) { other.statements_.reset(); }

// Defined here because the header only declares StatementCache, and destroying the unique_ptr
// needs the full type.
ProfileStore::~ProfileStore() = default;

// The reference is good until the store is moved or destroyed; both drop the cache.
structured::StatementCache& ProfileStore::statements() {
    if (!statements_) statements_ = std::make_unique<structured::StatementCache>(db_);
    return *statements_;
}

ProfileStore ProfileStore::create(const fs::path& path, const ProfileSeed& seed) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) throw ProfileStoreError::io("failed to create profile store directory", ec.message());
    }
    if (path.native().find('\0') != std::string::npos)
        throw ProfileStoreError::sqlite("failed to create profile store", "path contains an interior nul byte");
    // O_EXCL makes the reservation atomic: of two processes creating the same path, one gets
    // EEXIST. That error leaves before the try block, so the cleanup there never deletes a store
    // someone else made. The empty file counts as an empty database, so the connection can open
    // it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) throw ProfileStoreError::already_exists(path.string());
        throw ProfileStoreError::io("failed to reserve profile store path", std::strerror(errno));
    }
    ::close(fd);

    std::optional<SQLite::Database> db;
    try {
        db.emplace(open_connection(path, "failed to create profile store"));
        configure(*db);
        exec(*db, "BEGIN DEFERRED", "failed to begin profile schema transaction");
        exec(*db, std::string(kProfileSchema).c_str(), "failed to apply profile schema snapshot");
        seed_global_property_slots(*db, seed.created_at_unix_ms);
        if (seed.created_at_unix_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            throw ProfileStoreError::invalid("timestamp exceeds SQLite range");
        try {
            SQLite::Statement q(*db,
                                "INSERT INTO profile_state (singleton, profile_id, store_generation, schema_version, "
                                "profile_epoch, commit_revision, outbox_retention_floor, created_at_unix_ms, "
                                "updated_at_unix_ms) VALUES (1, ?1, ?2, 3, ?3, 0, 0, ?4, ?4)");
            // The id is bound as given. A malformed one is caught when verify reads the state row
            // back and parses it, and the new file is then removed.
            q.bind(1, seed.profile_id);
            // Generated here and not taken from the seed, so two stores made from one seed share
            // the profile id but differ in generation.
            q.bind(2, new_uuid_v4());
            q.bind(3, static_cast<int64_t>(seed.profile_epoch));
            q.bind(4, static_cast<int64_t>(seed.created_at_unix_ms));
            q.exec();
        } catch (const std::exception& e) {
            throw ProfileStoreError::sqlite("failed to initialize profile state", e.what());
        }
        // Fixed numbers, never input.
        exec(*db, "PRAGMA application_id = 1263946832", "failed to identify profile database");
        // Both header numbers are written inside the transaction, so the file gets them together
        // with the schema and the state row or not at all.
        exec(*db, "PRAGMA user_version = 3", "failed to checkpoint profile schema version");
        exec(*db, "COMMIT", "failed to commit profile schema snapshot");
        verify(*db);
    } catch (...) {
        // The optional is empty when connecting itself failed. Otherwise the connection is closed
        // before the files are unlinked, so that it does not work on removed files.
        if (db) {
            rollback_quietly(*db);
            db.reset();
        }
        cleanup_created_store(path);
        throw;
    }
    return ProfileStore(std::move(*db));
}

ProfileStore ProfileStore::open(const fs::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted. A directory, or a path
    // that stat cannot reach for whatever reason, is reported as not existing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ProfileStoreError::does_not_exist(path.string());
    SQLite::Database db = open_connection(path, "failed to open profile store");
    configure(db);
    // Only version 2 has an upgrade; others, such as 1 or 4, go on to verify, which refuses them.
    if (read_u32_pragma(db, "PRAGMA user_version", "failed to read profile schema version") == 2) upgrade_from_v2(db);
    verify(db);
    return ProfileStore(std::move(db));
}

// Runs from the general to the particular: file integrity, references, connection policy,
// application id, version, schema, state row. The version is tested before the schema, so a store
// of another version is reported as such and not as a schema difference.
ProfileState ProfileStore::verify(SQLite::Database& db) {
    {
        std::string first;
        try {
            // quick_check returns the single row "ok" or one row per problem; only the first
            // problem is reported.
            SQLite::Statement q(db, "PRAGMA quick_check");
            if (!q.executeStep()) throw std::runtime_error("no row returned");
            first = q.getColumn(0).getString();
        } catch (const std::exception& e) {
            throw ProfileStoreError::sqlite("failed to check profile store integrity", e.what());
        }
        if (first != "ok") throw ProfileStoreError::invalid(fmt::format("SQLite quick_check reported {}", first));
    }
    {
        std::optional<std::pair<std::string, int64_t>> violation;
        try {
            // Looks for violations already stored, which enforcement does not do, since it only
            // checks changes as they are made. No row means there are none.
            SQLite::Statement q(db, "PRAGMA foreign_key_check");
            if (q.executeStep()) {
                const auto table = q.getColumn(0);
                const auto rowid = q.getColumn(1);
                // A table without row ids reports NULL here: that cannot be told as a row.
                if (table.isNull() || rowid.isNull()) throw std::runtime_error("violation without a row id");
                violation.emplace(table.getString(), rowid.getInt64());
            }
        } catch (const std::exception& e) {
            throw ProfileStoreError::sqlite("failed to check profile foreign keys", e.what());
        }
        if (violation)
            throw ProfileStoreError::invalid(
                fmt::format("foreign-key violation in {} row {}", violation->first, violation->second));
    }
    // Reads the connection's setting, not the file's, so configure must have run on this
    // connection.
    if (read_u32_pragma(db, "PRAGMA foreign_keys", "failed to read foreign-key policy") != 1)
        throw ProfileStoreError::invalid("foreign-key enforcement is disabled");
    {
        const int64_t raw = pragma_int(db, "PRAGMA application_id", "failed to read profile application ID");
        const auto id = static_cast<int32_t>(raw);
        if (id != kProfileApplicationId)
            throw ProfileStoreError::invalid(fmt::format("unexpected SQLite application ID {}", id));
    }
    const uint32_t version = read_u32_pragma(db, "PRAGMA user_version", "failed to read profile schema version");
    // open has upgraded such a file before it gets here, so this message is for callers that
    // verify a connection directly.
    if (version == 2)
        throw ProfileStoreError::invalid(
            fmt::format("profile schema version {} requires read-write migration", version));
    if (version != 3)
        throw ProfileStoreError::invalid(fmt::format("schema version {} is not supported by this build", version));
    verify_exact_schema(db);
    ProfileState st = state(db);
    // The version is kept twice, in user_version and in the state row. An upgrade that raised the
    // first to 3 and left the row at 2 would be refused here.
    if (st.schema_version != 3)
        throw ProfileStoreError::invalid(
            fmt::format("profile state version {} disagrees with schema version {}", st.schema_version, 3));
    return st;
}

ProfileState ProfileStore::state(SQLite::Database& db) {
    ProfileState st;
    std::string profile_id, generation;
    try {
        SQLite::Statement q(db,
                            "SELECT profile_id, store_generation, profile_epoch, schema_version, commit_revision, "
                            "outbox_retention_floor FROM profile_state WHERE singleton = 1");
        if (!q.executeStep()) throw std::runtime_error("Query did not return any rows");
        // The storage types are checked first because SQLite converts silently: the text "abc"
        // read as an integer gives 0.
        for (int i = 0; i < 2; ++i)
            if (q.getColumn(i).getType() != SQLITE_TEXT) throw std::runtime_error("identifier is not text");
        for (int i = 2; i < 6; ++i)
            if (q.getColumn(i).getType() != SQLITE_INTEGER) throw std::runtime_error("counter is not an integer");
        profile_id = q.getColumn(0).getString();
        generation = q.getColumn(1).getString();
        const int64_t epoch = q.getColumn(2).getInt64(), version = q.getColumn(3).getInt64();
        const int64_t revision = q.getColumn(4).getInt64(), floor = q.getColumn(5).getInt64();
        constexpr int64_t u32max = std::numeric_limits<uint32_t>::max();
        // The casts below would wrap: an epoch of 4294967296 would become 0.
        if (epoch < 0 || epoch > u32max || version < 0 || version > u32max || revision < 0 || floor < 0)
            throw std::runtime_error("value out of range");
        st.profile_epoch = static_cast<uint32_t>(epoch);
        st.schema_version = static_cast<uint32_t>(version);
        st.commit_revision = static_cast<uint64_t>(revision);
        st.outbox_retention_floor = static_cast<uint64_t>(floor);
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite("failed to read profile state", e.what());
    }
    // Parsed outside the try block, so a malformed id keeps its own error and is not reported as a
    // failed read.
    st.profile_id = parse_uuid("profile ID", profile_id);
    st.store_generation = parse_uuid("profile store generation", generation);
    return st;
}

std::vector<SchemaEntry> schema_fingerprint(SQLite::Database& db) {
    std::optional<SQLite::Statement> q;
    try {
        // The underscore is escaped because LIKE takes it for any character; unescaped, a foreign
        // object named "sqliteXlog" would be left out of the comparison. The fixed order makes two
        // lists comparable whatever order the objects were created in.
        q.emplace(db,
                  "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY "
                  "type, name");
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite("failed to inspect profile schema", e.what());
    }
    std::vector<SchemaEntry> out;
    while (true) {
        try {
            if (!q->executeStep()) break;
        } catch (const std::exception& e) {
            throw ProfileStoreError::sqlite("failed to query profile schema", e.what());
        }
        const auto type = q->getColumn(0), name = q->getColumn(1), sql = q->getColumn(2);
        if (type.getType() != SQLITE_TEXT || name.getType() != SQLITE_TEXT ||
            !(sql.isNull() || sql.getType() == SQLITE_TEXT))
            throw ProfileStoreError::sqlite("failed to decode profile schema", "unexpected column type");
        out.emplace_back(type.getString(), name.getString(),
                         sql.isNull() ? std::nullopt : std::optional<std::string>(sql.getString()));
    }
    return out;
}

// Builds the expected schema in memory and compares the two fingerprints. The stored SQL counts as
// text, so an extra index or even different spacing inside a table definition is a mismatch. An
// upgrade must therefore leave the same text as kProfileSchema, and editing that text makes
// existing version 3 stores fail to open.
void verify_exact_schema(SQLite::Database& db) {
    std::optional<SQLite::Database> mem;
    try {
        mem.emplace(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite("failed to construct schema verifier", e.what());
    }
    exec(*mem, std::string(kProfileSchema).c_str(), "failed to construct expected schema");
    if (schema_fingerprint(db) != schema_fingerprint(*mem))
        throw ProfileStoreError::invalid("schema objects differ from the current profile snapshot");
}

// Meant for files the caller made itself, with its connection already closed: create calls it
// after its reservation, create_profile_store_in_place for its temporary name.
void cleanup_created_store(const fs::path& path) {
    ::unlink(path.c_str());
    ::unlink((path.native() + "-wal").c_str());
    ::unlink((path.native() + "-shm").c_str());
}

void create_profile_store_in_place(const fs::path& path, const ProfileSeed& seed) {
    // A bare file name has no parent; "." gives the rename and the directory sync below a
    // directory to work in.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The temporary file sits in the target's own directory because a rename cannot cross file
    // systems. For "profile.db" the name is ".profile.db.tmp-" and a new UUID, so parallel
    // attempts do not collide.
    const fs::path tmp = parent / fmt::format(".{}.tmp-{}", path.filename().string(), new_uuid_v4());
    {
        // Closing the connection checkpoints the log, so the main file alone holds the store.
        ProfileStore store = ProfileStore::create(tmp, seed);
        (void)store;
    }
    // A plain rename would silently replace a store that appeared at path; RENAME_NOREPLACE fails
    // with EEXIST instead.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved at once, because the unlink calls in the cleanup can overwrite errno.
        const int err = errno;
        cleanup_created_store(tmp);
        if (err == EEXIST) throw ProfileStoreError::already_exists(path.string());
        throw ProfileStoreError::io("failed to publish profile store", std::strerror(err));
    }
    // Syncing the directory makes the new name itself survive a power loss. A failure is ignored,
    // since the store is already in place.
    if (int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace korvel::folder_store
