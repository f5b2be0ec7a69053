#include "folder_store/structured/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "folder_store/structured/bundle_schema.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/presentation_recovery.hpp"
#include "folder_store/structured/sql_util.hpp"
#include "services/sqlite/json_checks.hpp"
#include "utils/uuid.hpp"
#include "utils/file_read.hpp"

namespace korvel::folder_store::structured {

namespace fs = std::filesystem;
using Err = StructuredFolderStoreError;

namespace {

constexpr int kBusyTimeoutMs = 5000;

// How a bundle connection waits for another connection's lock: it asks again every millisecond for
// kBusyTimeoutMs. SQLite's own wait sleeps longer and longer (up to 100 ms a turn), so beside writers
// that commit back to back a reader waking that late finds a commit under way every time and is starved
// past its wait; asked every millisecond, it gets in between two commits.
int wait_a_millisecond(void*, int turn) {
    thread_local std::chrono::steady_clock::time_point since;
    const auto now = std::chrono::steady_clock::now();
    if (turn == 0) since = now;
    if (now - since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

int wait_when_busy(sqlite3* h) { return sqlite3_busy_handler(h, wait_a_millisecond, nullptr); }
constexpr const char* kPresentationWriteKind = "presentation-write";

// Defensive mode, no extension loading, and the innocuous JSON check functions, before anything else
// runs on a connection to a bundle database.
void harden(SQLite::Database& db, std::string_view context) {
    sqlite3* h = db.getHandle();
    int on = 0, ext = 1, trusted = 1;
    if (sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, &on) != SQLITE_OK || on != 1)
        throw Err::sqlite(context, "defensive mode is unavailable");
    if (sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ext) != SQLITE_OK || ext != 0)
        throw Err::sqlite(context, "extension loading stays enabled");
    if (sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) != SQLITE_OK || trusted != 0)
        throw Err::sqlite(context, "the schema stays trusted");
    if (!services::sqlite::register_json_check_functions(db)) throw Err::sqlite(context, sql::errmsg(db));
}

SQLite::Database open_hardened(const fs::path& path, int flags, std::string_view context) {
    if (path.native().find('\0') != std::string::npos) throw Err::sqlite(context, "path contains an interior nul byte");
    std::optional<SQLite::Database> db;
    try {
        db.emplace(path.native(), flags);
    } catch (const std::exception& e) {
        throw Err::sqlite(context, e.what());
    }
    harden(*db, context);
    return std::move(*db);
}

int64_t pragma_int(SQLite::Database& db, const char* sql, std::string_view context) {
    try {
        SQLite::Statement q(db, sql);
        if (!q.executeStep()) throw std::runtime_error("no row returned");
        if (q.getColumn(0).getType() != SQLITE_INTEGER) throw std::runtime_error("not an integer");
        return q.getColumn(0).getInt64();
    } catch (const std::exception& e) {
        throw Err::sqlite(context, e.what());
    }
}

int32_t application_id(SQLite::Database& db) {
    const int64_t v = pragma_int(db, "PRAGMA application_id", "failed to read Structured Folder application ID");
    return static_cast<int32_t>(v);
}

void remove_created_database(const fs::path& db_path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((db_path.native() + suffix).c_str());
}

}  // namespace

Uuid Uuid::random() { return Uuid(utils::new_uuid_v4()); }

Uuid Uuid::parse(std::string_view label, std::string_view text) {
    // The form stored and handed out (lower-case, hyphenated) is already what the parser gives back.
    const auto canonical = [](std::string_view t) {
        if (t.size() != 36) return false;
        for (size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            if (i == 8 || i == 13 || i == 18 || i == 23 ? c != '-'
                                                        : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    };
    if (canonical(text)) return Uuid(std::string(text));
    std::string message;
    auto id = utils::try_parse_uuid(text, message);
    if (!id) throw Err::invalid_data(fmt::format("malformed {}: {}", label, message));
    return Uuid(std::move(*id));
}

Uuid parse_uuid(std::string_view label, std::string_view text) { return Uuid::parse(label, text); }

void configure(SQLite::Database& db) {
    constexpr const char* context = "failed to configure Structured Folder database";
    // The wait comes first: "synchronous" reads the schema, and another connection holding the
    // database must be waited for, not reported at once as "database is locked".
    if (int rc = wait_when_busy(db.getHandle()); rc != SQLITE_OK)
        throw Err::sqlite("failed to configure Structured Folder timeout", sqlite3_errstr(rc));
    sql::exec(db, "PRAGMA foreign_keys = ON", context);
    sql::exec(db, "PRAGMA trusted_schema = OFF", context);
    sql::exec(db, "PRAGMA synchronous = FULL", context);
}

SQLite::Database open_bundle_connection(const fs::path& db_path, std::string_view context) {
    SQLite::Database db =
        open_hardened(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, context);
    configure(db);
    return db;
}

SQLite::Database open_bundle_connection_read_only(const fs::path& db_path, std::string_view context) {
    SQLite::Database db =
        open_hardened(db_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, context);
    configure(db);
    return db;
}

void settle_journal_for_copy(const fs::path& root) {
    constexpr std::string_view kContext = "failed to settle Structured Folder journal before copying";
    validate_bundle_root(root);
    SQLite::Database db = open_bundle_connection(root / kBundleDatabaseName, kContext);
    auto journal_mode = [&](const char* sql) {
        try {
            SQLite::Statement q(db, sql);
            if (!q.executeStep()) throw std::runtime_error("no journal mode reported");
            std::string mode = sql::text(q.getColumn(0));
            while (q.executeStep()) {}
            return mode;
        } catch (const std::exception& e) {
            throw Err::sqlite(kContext, e.what());
        }
    };
    if (sqlite3_stricmp(journal_mode("PRAGMA journal_mode").c_str(), "wal") != 0) return;
    try {
        SQLite::Statement q(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (!q.executeStep() || q.getColumn(0).getInt() != 0) throw std::runtime_error("the database is in use");
    } catch (const std::exception& e) {
        throw Err::sqlite(kContext, e.what());
    }
    // Leaving WAL needs the database to itself: it fails (the mode stays "wal") while others hold it.
    if (sqlite3_stricmp(journal_mode("PRAGMA journal_mode = DELETE").c_str(), "delete") != 0)
        throw Err::sqlite(kContext, "the database is in use");
}

BundleCopyHold::BundleCopyHold(const fs::path& root)
    : db_((settle_journal_for_copy(root),
           open_bundle_connection(root / kBundleDatabaseName,
                                  "failed to settle Structured Folder journal before copying"))) {
    constexpr std::string_view kContext = "failed to settle Structured Folder journal before copying";
    sqlite3* h = db_.getHandle();
    // In the exclusive locking mode the lock a write took is kept after its transaction ends, so the
    // copy can read through this connection (a backup refuses a source inside a write transaction)
    // while no other connection can even read; closing the connection lets it go.
    sql::exec(db_, "PRAGMA locking_mode = EXCLUSIVE", kContext);
    // The write lock is asked for every millisecond (wait_a_millisecond), so writers elsewhere that
    // write back to back do not keep it; once it is held no other write starts, and the commit below
    // waits only for the readers, with new ones kept out meanwhile.
    if (int rc = sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK)
        throw Err::sqlite(kContext, sqlite3_errstr(rc));
    try {
        // The settled mode is checked again under the lock: a connection opened between the settling
        // and this hold may have put the file back into write-ahead-log mode.
        {
            SQLite::Statement q(db_, "PRAGMA journal_mode");
            if (!q.executeStep() || sqlite3_stricmp(q.getColumn(0).getText(), "wal") == 0)
                throw std::runtime_error("the database is in use");
        }
        // Rewriting the header's user version with its own value is the write that takes the
        // exclusive lock at the commit; no content changes.
        const int64_t version = pragma_int(db_, "PRAGMA user_version", kContext);
        const std::string same = "PRAGMA user_version = " + std::to_string(version);
        db_.exec(same);
        db_.exec("COMMIT");
    } catch (const std::exception& e) {
        sql::rollback_quietly(db_);
        throw Err::sqlite(kContext, e.what());  // closing the connection unlocks
    }
}

BundleCopyHold::~BundleCopyHold() = default;

void BundleCopyHold::copy_database_to(const fs::path& db_path) {
    constexpr std::string_view kContext = "failed to copy Structured Folder database";
    struct stat st {};
    if (::lstat(db_path.c_str(), &st) == 0) throw Err::io(kContext, "the destination exists");
    std::optional<SQLite::Database> dest;
    try {
        dest.emplace(db_path.native(),
                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
    } catch (const std::exception& e) {
        throw Err::sqlite(kContext, e.what());
    }
    harden(*dest, kContext);
    configure(*dest);
    sqlite3_backup* backup = sqlite3_backup_init(dest->getHandle(), "main", db_.getHandle(), "main");
    if (!backup) throw Err::sqlite(kContext, sql::errmsg(*dest));
    const int step = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finished != SQLITE_OK)
        throw Err::sqlite(kContext, sqlite3_errstr(step != SQLITE_DONE ? step : finished));
}

bool is_database_side_file(std::string_view name) {
    return name.starts_with(kBundleDatabaseName) && name.size() > kBundleDatabaseName.size() &&
           (name.substr(kBundleDatabaseName.size()) == "-journal" ||
            name.substr(kBundleDatabaseName.size()) == "-wal" || name.substr(kBundleDatabaseName.size()) == "-shm");
}

void validate_bundle_root(const fs::path& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
        if (errno == ENOENT) throw Err::not_found(root.string());
        throw Err::io("failed to inspect Structured Folder bundle root", std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) throw Err::invalid_data("Structured Folder bundle root must be a non-symlink directory");
}

void reject_incompatible_bundle(const fs::path& root) {
    validate_bundle_root(root);
    struct stat st {};
    if (::stat((root / kLegacySchemaMarkerName).c_str(), &st) == 0)
        throw Err::invalid_data("legacy schema.json marks an incompatible bundle; use in-app recovery");
    const fs::path db_path = root / kBundleDatabaseName;
    if (::stat(db_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Err::not_found(db_path.string());
    constexpr std::string_view kIdentity = "failed to inspect Structured Folder database identity";
    int32_t id = 0;
    {
        SQLite::Database db = open_hardened(db_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kIdentity);
        // Another process may be committing: wait for it as every other connection does.
        wait_when_busy(db.getHandle());
        try {
            id = application_id(db);
        } catch (const Err&) {
            // A write killed inside its commit leaves a hot journal, which a read-only connection
            // cannot roll back; a read-write one does so before it reads anything.
            if (sqlite3_extended_errcode(db.getHandle()) != SQLITE_READONLY_ROLLBACK) throw;
            SQLite::Database rw =
                open_hardened(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, kIdentity);
            wait_when_busy(rw.getHandle());
            id = application_id(rw);
        }
    }
    if (id != kBundleApplicationId)
        throw Err::invalid_data(fmt::format("metadata.db application ID {} is incompatible; use in-app recovery", id));
}

StructuredFolderStore StructuredFolderStore::create(const fs::path& root, const Uuid& folder_id,
                                                    const Uuid& store_generation, uint64_t created_at_unix_ms) {
    validate_bundle_root(root);
    if (folder_id.is_nil() || store_generation.is_nil())
        throw Err::invalid_data("Folder ID and workspace store generation must be non-nil UUIDs");
    const fs::path db_path = root / kBundleDatabaseName;
    const int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        if (errno == EEXIST) throw Err::already_exists(db_path.string());
        throw Err::io("failed to reserve Structured Folder database", std::strerror(errno));
    }
    ::close(fd);

    std::optional<SQLite::Database> db;
    try {
        if (!sql::fits_i64(created_at_unix_ms))
            throw Err::invalid_data("Structured Folder creation time exceeds SQLite range");
        db.emplace(open_bundle_connection(db_path, "failed to create Structured Folder database"));
        // IMMEDIATE: the schema script reads the schema before it writes.
        sql::exec(*db, "BEGIN IMMEDIATE", "failed to begin Structured Folder schema transaction");
        sql::exec(*db, std::string(kBundleSchema).c_str(), "failed to apply Structured Folder schema snapshot");
        try {
            SQLite::Statement s(*db,
                                "INSERT INTO workspace_state (singleton, folder_id, store_generation, schema_version, "
                                "commit_revision, outbox_retention_floor, created_at_unix_ms, updated_at_unix_ms) "
                                "VALUES (1, ?1, ?2, ?3, 0, 0, ?4, ?4)");
            s.bind(1, folder_id.str());
            s.bind(2, store_generation.str());
            s.bind(3, static_cast<int64_t>(kBundleSchemaVersion));
            s.bind(4, sql::i64(created_at_unix_ms));
            s.exec();
            SQLite::Statement c(
                *db,
                "INSERT INTO presentation_coordination (singleton, observed_hash, presentation_revision, "
                "pending_operation_id, updated_at_unix_ms) VALUES (1, NULL, 0, NULL, ?1)");
            c.bind(1, sql::i64(created_at_unix_ms));
            c.exec();
        } catch (const std::exception& e) {
            throw Err::sqlite("failed to initialize Structured Folder state", e.what());
        }
        // Pragmas take no parameters; both numbers are this file's constants.
        sql::exec(*db, fmt::format("PRAGMA application_id = {}", kBundleApplicationId).c_str(),
                  "failed to identify Structured Folder database");
        sql::exec(*db, fmt::format("PRAGMA user_version = {}", kBundleSchemaVersion).c_str(),
                  "failed to identify Structured Folder database");
        sql::exec(*db, "COMMIT", "failed to commit Structured Folder schema snapshot");
        StructuredFolderStore store(root, std::move(*db));
        db.reset();
        store.verify();
        return store;
    } catch (...) {
        if (db) {
            sql::rollback_quietly(*db);
            db.reset();
        }
        remove_created_database(db_path);
        throw;
    }
}

StructuredFolderStore StructuredFolderStore::open(const fs::path& root) {
    reject_incompatible_bundle(root);
    validate_bundle_root(root);
    const fs::path db_path = root / kBundleDatabaseName;
    struct stat st {};
    if (::lstat(db_path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw Err::not_found(db_path.string());
        throw Err::io("failed to inspect Structured Folder database", std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        throw Err::invalid_data("Structured Folder metadata.db must be a regular file inside its bundle");
    if (::stat(db_path.c_str(), &st) != 0) throw Err::not_found(db_path.string());
    // Opened without following a link, so a link put in place since the test above is refused too.
    StructuredFolderStore store(root, open_bundle_connection(db_path, "failed to open Structured Folder database"));
    store.verify();
    // An interrupted presentation or note write is finished (or settled), an outside edit adopted.
    recover_bundle_on_open(store.db_, store.root_, store.recovery_notices_);
    store.verified_ = store.verify();
    return store;
}

StructuredFolderStore StructuredFolderStore::open_read_only(const fs::path& root) {
    validate_bundle_root(root);
    struct stat st {};
    if (::stat((root / kLegacySchemaMarkerName).c_str(), &st) == 0)
        throw Err::invalid_data("legacy schema.json marks an incompatible bundle; use in-app recovery");
    const fs::path db_path = root / kBundleDatabaseName;
    if (::lstat(db_path.c_str(), &st) != 0) {
        if (errno == ENOENT) throw Err::not_found(db_path.string());
        throw Err::io("failed to inspect Structured Folder database", std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        throw Err::invalid_data("Structured Folder metadata.db must be a regular file inside its bundle");
    // A database in write-ahead-log mode (bytes 18 and 19 of its header are 2; bundles never are) gets
    // its -wal and -shm files created by any reader, read-only or not: it is not looked into.
    {
        const int fd = ::open(db_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) throw Err::io("failed to inspect Structured Folder database", std::strerror(errno));
        unsigned char header[20] = {};
        const ssize_t got = utils::file_read::read_exact_at(fd, header, sizeof header, 0);
        ::close(fd);
        if (got == static_cast<ssize_t>(sizeof header) && (header[18] == 2 || header[19] == 2))
            throw Err::invalid_data(
                "Structured Folder metadata.db uses write-ahead logging; it is opened only once the folder is added as "
                "a workspace");
    }
    constexpr std::string_view kContext = "failed to open Structured Folder database";
    SQLite::Database db =
        open_hardened(db_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, kContext);
    configure(db);
    int32_t id = 0;
    try {
        id = application_id(db);
    } catch (const Err&) {
        if (sqlite3_extended_errcode(db.getHandle()) == SQLITE_READONLY_ROLLBACK)
            throw Err::invalid_data(
                "Structured Folder has an interrupted write; it is settled when the folder is added as a workspace");
        throw;
    }
    if (id != kBundleApplicationId)
        throw Err::invalid_data(fmt::format("metadata.db application ID {} is incompatible; use in-app recovery", id));
    StructuredFolderStore store(root, std::move(db));
    store.read_only_ = true;
    store.verified_ = store.verify();
    return store;
}

VerifiedWorkspaceState StructuredFolderStore::verify() const { return verify_connection(db_); }

namespace {

// The checks of what the file holds (quick_check and foreign_key_check, which read every page: about
// half a second for a bundle of 10,000 members with 20 filled properties; then the application id,
// the schema version, the exact schema and the member paths) are made once per state of the file in
// this process, where a start opens each bundle several times (the workspace list, the schema, the
// property browser, the access slot). A later verification of the same file, unchanged since they
// passed, reads only the state rows again; a verification that starts while another one checks the
// same state waits for that one. The state is the device, inode, size and modification time of
// metadata.db and of a non-empty -wal or -journal beside it, and the change time of metadata.db (not
// of the companions: SQLite running as root changes their owner to the database's, and so their
// change time, on every opening). A state whose newest time lies within kSettle of the check's start
// is not kept (a write within the clock's granularity could leave the times as they were).
class WholeFileChecks {
public:
    using State = std::array<int64_t, 24>;
    static constexpr std::chrono::milliseconds kSettle{100};
    static constexpr size_t kMaxKept = 256;

    static std::optional<State> state_of(const std::string& db_path) {
        State out{};
        size_t at = 0;
        int64_t newest = 0;
        for (const char* suffix : {"", "-wal", "-journal"}) {
            struct stat sb {};
            const std::string path = db_path + suffix;
            if (::stat(path.c_str(), &sb) != 0) {
                if (*suffix == '\0' || errno != ENOENT) return std::nullopt;
            } else if (*suffix == '\0' || sb.st_size > 0) {
                // An empty companion holds nothing: the file alone is what a reader sees.
                const bool main = *suffix == '\0';
                for (const int64_t v :
                     {static_cast<int64_t>(sb.st_dev), static_cast<int64_t>(sb.st_ino),
                      static_cast<int64_t>(sb.st_size), static_cast<int64_t>(sb.st_mtim.tv_sec),
                      static_cast<int64_t>(sb.st_mtim.tv_nsec), main ? static_cast<int64_t>(sb.st_ctim.tv_sec) : 0,
                      main ? static_cast<int64_t>(sb.st_ctim.tv_nsec) : 0})
                    out[at++] = v;
                const auto ns = [](const struct timespec& t) {
                    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
                };
                newest = std::max({newest, ns(sb.st_mtim), main ? ns(sb.st_ctim) : 0});
                continue;
            }
            at += 7;
        }
        out[21] = newest;
        return out;
    }

    // Whether the file at `path`, as it is now, passed the checks on a connection that writes.
    bool passed_for_writer(const std::string& path) {
        const std::optional<State> state = state_of(path);
        if (!state) return false;
        std::lock_guard lk(mu_);
        const auto it = passed_.find(path);
        return it != passed_.end() && it->second.state == *state && it->second.writes;
    }

    void set_hook(std::function<void(const std::string&)> hook) {
        std::lock_guard lk(mu_);
        hook_ = std::move(hook);
    }

    // Runs `check` unless this state of the file passed it already; `check` throws on a failure,
    // which is never kept.
    template <typename F>
    void run(SQLite::Database& db, F&& check) {
        const char* name = sqlite3_db_filename(db.getHandle(), "main");
        const std::optional<State> state = name && *name ? state_of(name) : std::nullopt;
        if (!state) return std::forward<F>(check)();
        const std::string path = name;
        // A read-only connection's quick_check leaves the CHECK constraints out: what it passed does
        // not stand for a connection that writes.
        const bool writes = sqlite3_db_readonly(db.getHandle(), "main") == 0;
        const auto started =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        {
            std::unique_lock lk(mu_);
            // One check at a time per state of a file: the others wait for its outcome.
            cv_.wait(lk, [&] { return in_check(path, *state) == checking_.end(); });
            if (const auto it = passed_.find(path);
                it != passed_.end() && it->second.state == *state && (it->second.writes || !writes))
                return;
            checking_.emplace(path, *state);
        }
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lk(mu_);
            hook = hook_;
        }
        const auto done = [&](bool passed) {
            std::lock_guard lk(mu_);
            if (const auto it = in_check(path, *state); it != checking_.end()) checking_.erase(it);
            const std::optional<State> after = passed ? state_of(path) : std::nullopt;
            if (after && *after == *state && started - (*state)[21] >= std::chrono::nanoseconds(kSettle).count()) {
                if (passed_.size() >= kMaxKept) passed_.clear();
                passed_[path] = Passed{*state, writes};
            } else {
                passed_.erase(path);
            }
            cv_.notify_all();
        };
        try {
            if (hook) hook(path);
            std::forward<F>(check)();
        } catch (...) {
            done(false);
            throw;
        }
        done(true);
    }

    // Closes `db`. When its file was as last checked and the closing emptied the log into it (the
    // checkpoint of the last connection), what the file holds is what was checked: its new state is
    // taken as checked too.
    void close(SQLite::Database db) noexcept {
        try {
            const char* name = sqlite3_db_filename(db.getHandle(), "main");
            if (!name || !*name) return;
            const std::string path = name;
            const std::optional<State> before = state_of(path);
            const auto as_checked = [&] {
                const auto it = passed_.find(path);
                return before && it != passed_.end() && it->second.state == *before;
            };
            {
                std::lock_guard lk(mu_);
                if (!as_checked()) return;
            }
            { SQLite::Database closing = std::move(db); }
            const std::optional<State> after = state_of(path);
            // The same file, and no log or journal left beside it.
            if (!after || (*after)[0] != (*before)[0] || (*after)[1] != (*before)[1] || (*after)[7] != 0 ||
                (*after)[14] != 0)
                return;
            std::lock_guard lk(mu_);
            if (as_checked()) passed_[path].state = *after;
        } catch (...) {}
    }

    static WholeFileChecks& instance() {
        static WholeFileChecks checks;
        return checks;
    }

private:
    std::multimap<std::string, State>::iterator in_check(const std::string& path, const State& state) {
        auto [it, end] = checking_.equal_range(path);
        while (it != end && it->second != state) ++it;
        return it == end ? checking_.end() : it;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    struct Passed {
        State state;
        bool writes = false;  // checked on a connection that writes
    };
    std::map<std::string, Passed> passed_;
    std::multimap<std::string, State> checking_;
    std::function<void(const std::string&)> hook_;
};

// The first row of a quick_check ("ok" when it passed).
std::string quick_check_row(SQLite::Database& db, const std::string& pragma) {
    SQLite::Statement q(db, pragma);
    if (!q.executeStep()) throw std::runtime_error("no row returned");
    return sql::text(q.getColumn(0));
}

// The tables of the current bundle schema, in its order (names of ours, never the file's).
const std::vector<std::string>& bundle_table_names() {
    static const std::vector<std::string> names = [] {
        SQLite::Database mem(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        sql::exec(mem, std::string(kBundleSchema).c_str(), "failed to construct expected Structured Folder schema");
        std::vector<std::string> out;
        SQLite::Statement q(
            mem, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY rowid");
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }();
    return names;
}

// Files from this size on have their quick_check spread over connections of their own.
constexpr int64_t kSpreadCheckBytes = 8 << 20;
constexpr size_t kSpreadCheckConnections = 3;

// The quick_check of a large file on a connection that writes, spread over threads: the whole file's
// structure on a read-only connection (which leaves the CHECK constraints out) and each table's
// constraints with SQLite's check of that table alone on connections that write, side by side. Together
// they cover what one quick_check covers; the first row that is not "ok" is reported in the order of a
// single pass (structure, then the tables in schema order). Answers nullopt where the file is small or
// another connection could not be used (no file name, a transaction open on `db`, a helper that failed):
// the caller then runs the single quick_check on `db`. `beside` runs on this thread while the helpers
// work (never when the file is small).
std::optional<std::string> spread_quick_check(SQLite::Database& db, const std::function<void()>& beside) {
    const char* name = sqlite3_db_filename(db.getHandle(), "main");
    if (!name || !*name || sqlite3_db_readonly(db.getHandle(), "main") != 0 ||
        sqlite3_get_autocommit(db.getHandle()) == 0)
        return std::nullopt;
    const std::vector<std::string>* known = nullptr;
    try {
        const int64_t bytes = pragma_int(db, "PRAGMA page_count", "failed to check Structured Folder integrity") *
                              pragma_int(db, "PRAGMA page_size", "failed to check Structured Folder integrity");
        if (bytes < kSpreadCheckBytes) return std::nullopt;
        known = &bundle_table_names();
    } catch (...) {
        return std::nullopt;
    }
    const std::vector<std::string>& tables = *known;
    const fs::path path = name;
    std::string structure;
    std::vector<std::string> rows(tables.size());
    std::atomic<bool> failed{false};
    std::atomic<size_t> next{0};
    const auto guarded = [&](auto&& f) {
        try {
            f();
        } catch (...) {
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.emplace_back([&] {
            guarded([&] {
                SQLite::Database ro =
                    open_bundle_connection_read_only(path, "failed to check Structured Folder integrity");
                structure = quick_check_row(ro, "PRAGMA quick_check");
            });
        });
        for (size_t n = 0; n < kSpreadCheckConnections; ++n)
            helpers.emplace_back([&] {
                guarded([&] {
                    SQLite::Database rw = open_bundle_connection(path, "failed to check Structured Folder integrity");
                    for (size_t i; !failed && (i = next.fetch_add(1)) < tables.size();)
                        rows[i] = quick_check_row(rw, "PRAGMA quick_check(\"" + tables[i] + "\")");
                });
            });
    } catch (...) {
        failed = true;
    }
    beside();
    for (auto& t : helpers) t.join();
    if (failed) return std::nullopt;
    if (structure != "ok") return structure;
    for (const auto& row : rows)
        if (row != "ok") return row;
    return std::string("ok");
}

void check_whole_file(SQLite::Database& db) {
    const auto foreign_keys = [&db] {
        std::optional<std::pair<std::string, int64_t>> violation;
        try {
            SQLite::Statement q(db, "PRAGMA foreign_key_check");
            if (q.executeStep()) {
                const auto rowid = q.getColumn(1);
                if (rowid.getType() != SQLITE_INTEGER) throw std::runtime_error("violation without a row id");
                violation.emplace(sql::text(q.getColumn(0)), rowid.getInt64());
            }
        } catch (const std::exception& e) {
            throw Err::sqlite("failed to check Structured Folder foreign keys", e.what());
        }
        if (violation)
            throw Err::invalid_data(
                fmt::format("foreign-key violation in {} row {}", violation->first, violation->second));
    };
    // Where the quick_check is spread over other connections, the foreign keys are checked on this one
    // meanwhile; a failure of either is reported in the order of the checks.
    bool keys_checked = false;
    std::exception_ptr keys_failure;
    {
        std::optional<std::string> first;
        try {
            first = spread_quick_check(db, [&] {
                try {
                    foreign_keys();
                } catch (...) {
                    keys_failure = std::current_exception();
                }
                keys_checked = true;
            });
            if (!first) first = quick_check_row(db, "PRAGMA quick_check");
        } catch (const std::exception& e) {
            throw Err::sqlite("failed to check Structured Folder integrity", e.what());
        }
        if (*first != "ok") throw Err::invalid_data(fmt::format("SQLite quick_check reported {}", *first));
    }
    if (keys_failure) std::rethrow_exception(keys_failure);
    if (!keys_checked) foreign_keys();
    if (const int32_t id = application_id(db); id != kBundleApplicationId)
        throw Err::invalid_data(fmt::format("unexpected SQLite application ID {}", id));
    {
        const int64_t v = pragma_int(db, "PRAGMA user_version", "failed to read Structured Folder schema version");
        if (v < 0 || v > std::numeric_limits<uint32_t>::max())
            throw Err::sqlite("failed to read Structured Folder schema version", "value out of range");
        if (v != kBundleSchemaVersion)
            throw Err::invalid_data(fmt::format("Structured Folder schema version {} is not supported", v));
    }
    verify_exact_schema(db);
    {
        // The schema's checks compare texts, and SQLite keeps a NUL byte inside one: a member path
        // holding one would name another file than the one it shows.
        int64_t with_nul = 0;
        try {
            SQLite::Statement q(
                db,
                "SELECT (SELECT count(*) FROM members WHERE instr(CAST(relative_path AS BLOB), x'00') > 0 "
                "OR instr(CAST(basename AS BLOB), x'00') > 0) + (SELECT count(*) FROM member_location_history "
                "WHERE instr(CAST(relative_path AS BLOB), x'00') > 0)");
            if (!q.executeStep()) throw std::runtime_error("no row returned");
            with_nul = q.getColumn(0).getInt64();
        } catch (const std::exception& e) {
            throw Err::sqlite("failed to verify Structured Folder member paths", e.what());
        }
        if (with_nul > 0) throw Err::invalid_data(kMemberPathNul);
    }
    {
        // A read-only connection's quick_check leaves the CHECK constraints out, so the rule that keeps
        // member paths inside the folder is tested here too: a bundle that came from elsewhere (a
        // download, a synced folder) and is only looked at could otherwise name files outside its root.
        int64_t outside = 0;
        try {
            SQLite::Statement q(db,
                                "SELECT count(*) FROM members WHERE NOT coalesce(length(relative_path) > 0 "
                                "AND substr(relative_path, 1, 1) <> '/' AND instr(relative_path, '\\') = 0 "
                                "AND relative_path NOT IN ('.', '..') AND substr(relative_path, 1, 3) <> '../' "
                                "AND instr(relative_path, '/../') = 0 AND substr(relative_path, -3) <> '/..' "
                                "AND length(basename) > 0 AND instr(basename, '/') = 0 AND instr(basename, '\\') = 0 "
                                "AND basename NOT IN ('.', '..'), 0)");
            if (!q.executeStep()) throw std::runtime_error("no row returned");
            outside = q.getColumn(0).getInt64();
        } catch (const std::exception& e) {
            throw Err::sqlite("failed to verify Structured Folder member paths", e.what());
        }
        if (outside > 0) throw Err::invalid_data("member path leaves the Workspace Folder root");
    }
}

}  // namespace

StructuredFolderStore::~StructuredFolderStore() {
    if (db_.getHandle()) WholeFileChecks::instance().close(std::move(db_));
}

bool bundle_checked_ahead(const fs::path& root) noexcept {
    try {
        return WholeFileChecks::instance().passed_for_writer((root / kBundleDatabaseName).string());
    } catch (...) {
        return false;
    }
}

void check_bundle_ahead(const fs::path& root) noexcept {
    try {
        const fs::path db_path = root / kBundleDatabaseName;
        if (bundle_checked_ahead(root)) return;
        // A bundle another write holds is not waited for here; its opening waits as it always does.
        if (bundle_write_lock_is_held(root)) return;
        reject_incompatible_bundle(root);
        validate_bundle_root(root);
        struct stat st {};
        if (::lstat(db_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        SQLite::Database db = open_bundle_connection(db_path, "failed to open Structured Folder database");
        try {
            WholeFileChecks::instance().run(db, [&] { check_whole_file(db); });
        } catch (...) {}
        WholeFileChecks::instance().close(std::move(db));
    } catch (...) {}
}

void set_whole_file_check_hook(std::function<void(const std::string& db_path)> hook) {
    WholeFileChecks::instance().set_hook(std::move(hook));
}

VerifiedWorkspaceState verify_connection(SQLite::Database& db) {
    WholeFileChecks::instance().run(db, [&] { check_whole_file(db); });
    VerifiedWorkspaceState st;
    std::string folder_id, generation;
    try {
        SQLite::Statement q(
            db,
            "SELECT folder_id, store_generation, schema_version, commit_revision, outbox_retention_floor "
            "FROM workspace_state WHERE singleton = 1");
        if (!q.executeStep()) throw Err::invalid_data("missing workspace_state singleton");
        folder_id = sql::text(q.getColumn(0));
        generation = sql::text(q.getColumn(1));
        st.schema_version = sql::u32(q.getColumn(2));
        st.commit_revision = sql::u64(q.getColumn(3));
        st.outbox_retention_floor = sql::u64(q.getColumn(4));
    } catch (const Err&) {
        throw;
    } catch (const std::exception& e) {
        throw Err::sqlite("failed to read Structured Folder state", e.what());
    }
    if (st.schema_version != kBundleSchemaVersion)
        throw Err::invalid_data(fmt::format("workspace state version {} disagrees with schema version {}",
                                            st.schema_version, kBundleSchemaVersion));
    st.folder_id = parse_uuid("Folder ID", folder_id);
    st.store_generation = parse_uuid("workspace store generation", generation);
    if (st.folder_id.is_nil() || st.store_generation.is_nil())
        throw Err::invalid_data("Folder ID and workspace store generation must be non-nil UUIDs");

    std::optional<std::string> observed_hash, pending;
    try {
        SQLite::Statement q(
            db,
            "SELECT observed_hash, presentation_revision, pending_operation_id FROM presentation_coordination "
            "WHERE singleton = 1");
        if (!q.executeStep()) throw Err::invalid_data("missing presentation_coordination singleton");
        observed_hash = sql::opt_text(q.getColumn(0));
        (void)sql::u64(q.getColumn(1));
        pending = sql::opt_text(q.getColumn(2));
    } catch (const Err&) {
        throw;
    } catch (const std::exception& e) {
        throw Err::sqlite("failed to read presentation coordination state", e.what());
    }
    if (observed_hash && observed_hash->empty())
        throw Err::invalid_data("presentation coordination has an empty observed hash");
    verify_presentation_operation_coherence(db, pending);
    return st;
}

namespace {

// SQLite's own objects, exactly as SQLite makes them: the automatic index of a UNIQUE or PRIMARY KEY
// constraint ("sqlite_autoindex_{table}_{n}", without SQL), the statistics tables of ANALYZE and the
// counters of AUTOINCREMENT. No CREATE statement can make any other object whose name begins with
// "sqlite_" (in any case); only a schema edited by hand (PRAGMA writable_schema) holds one, and it is
// compared like every other object, so that it is refused.
bool is_internal_object(const std::string& type, const std::string& name, const std::string& table,
                        const std::optional<std::string>& sql_text) {
    if (type == "index") {
        const std::string head = "sqlite_autoindex_" + table + "_";
        if (sql_text || !name.starts_with(head) || name.size() == head.size()) return false;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    }
    if (type != "table" || name != table || !sql_text) return false;
    static const std::pair<std::string_view, std::string_view> kTables[] = {
        {"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
        {"sqlite_stat1", "CREATE TABLE sqlite_stat1(tbl,idx,stat)"},
        {"sqlite_stat4", "CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)"},
    };
    for (const auto& [n, text] : kTables)
        if (name == n && *sql_text == text) return true;
    return false;
}

}  // namespace

std::vector<SchemaEntry> schema_fingerprint(SQLite::Database& db) {
    std::optional<SQLite::Statement> q;
    try {
        q.emplace(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    } catch (const std::exception& e) {
        throw Err::sqlite("failed to inspect Structured Folder schema", e.what());
    }
    std::vector<SchemaEntry> out;
    while (true) {
        try {
            if (!q->executeStep()) break;
        } catch (const std::exception& e) {
            throw Err::sqlite("failed to query Structured Folder schema", e.what());
        }
        try {
            std::string type = sql::text(q->getColumn(0)), name = sql::text(q->getColumn(1));
            const std::string table = sql::text(q->getColumn(2));
            std::optional<std::string> text = sql::opt_text(q->getColumn(3));
            if (is_internal_object(type, name, table, text)) continue;
            out.emplace_back(std::move(type), std::move(name), std::move(text));
        } catch (const std::exception& e) {
            throw Err::sqlite("failed to decode Structured Folder schema", e.what());
        }
    }
    return out;
}

void verify_exact_schema(SQLite::Database& db) {
    std::optional<SQLite::Database> mem;
    try {
        mem.emplace(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } catch (const std::exception& e) {
        throw Err::sqlite("failed to construct Structured Folder schema verifier", e.what());
    }
    sql::exec(*mem, std::string(kBundleSchema).c_str(), "failed to construct expected Structured Folder schema");
    if (schema_fingerprint(db) != schema_fingerprint(*mem))
        throw Err::invalid_data("schema objects differ from the current Structured Folder snapshot");
}

void verify_presentation_operation_coherence(SQLite::Database& db,
                                             const std::optional<std::string>& pending_operation_id) {
    try {
        SQLite::Statement q(
            db,
            "SELECT (SELECT count(*) FROM workspace_operations o WHERE o.kind = ?1 AND NOT EXISTS "
            "(SELECT 1 FROM presentation_write_checkpoints c WHERE c.operation_id = o.operation_id)) + "
            "(SELECT count(*) FROM presentation_write_checkpoints c WHERE NOT EXISTS "
            "(SELECT 1 FROM workspace_operations o WHERE o.operation_id = c.operation_id AND o.kind = ?1))");
        q.bind(1, kPresentationWriteKind);
        if (!q.executeStep()) throw std::runtime_error("no row returned");
        if (q.getColumn(0).getInt64() > 0)
            throw Err::invalid_data("presentation operations and checkpoints are not paired exactly");
    } catch (const Err&) {
        throw;
    } catch (const std::exception& e) {
        throw Err::sqlite("failed to verify presentation operation checkpoints", e.what());
    }
    int64_t incomplete = 0;
    std::optional<std::string> smallest;
    try {
        SQLite::Statement q(db,
                            "SELECT count(*), min(o.operation_id) FROM workspace_operations o "
                            "JOIN presentation_write_checkpoints c ON c.operation_id = o.operation_id "
                            "WHERE o.kind = ?1 AND o.terminal_state IS NULL");
        q.bind(1, kPresentationWriteKind);
        if (!q.executeStep()) throw std::runtime_error("no row returned");
        incomplete = q.getColumn(0).getInt64();
        smallest = sql::opt_text(q.getColumn(1));
    } catch (const std::exception& e) {
        throw Err::sqlite("failed to verify pending presentation operation", e.what());
    }
    const bool coherent = pending_operation_id ? incomplete == 1 && smallest == pending_operation_id : incomplete == 0;
    if (!coherent) throw Err::invalid_data("presentation coordination disagrees with its incomplete operation");
    if (pending_operation_id) (void)parse_uuid("pending presentation operation ID", *pending_operation_id);
}

void sync_bundle_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

uint64_t current_unix_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace korvel::folder_store::structured
