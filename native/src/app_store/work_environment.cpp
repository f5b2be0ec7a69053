/*
 * Serves the interface's requests on the one app.db connection: it reads the Layout catalog and
 * single texts, applies a Layout change as one transaction, stores the dock arrangement and copies
 * the whole database into a backup file. Requests arrive as JSON, are decoded into plain structs
 * and end in prepared statements with bound values. SQLite exceptions are turned into Error with a
 * phrase for the failed step; this matters because AppDatabaseState::with treats an Error as an
 * ordinary failure but poisons its lock on other exceptions. The backup entry point takes that
 * lock itself, while the other operations expect a caller that already holds it.
 */
#include "app_store/work_environment.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Statement.h>

#include "paths/paths.hpp"
#include "app_store/fields.hpp"
#include "utils/decode.hpp"
#include "utils/utf8.hpp"

namespace korvel::app_store {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using fields::field;
using fields::optional_field;

// 1024 pages (4 MiB of 4 KiB pages) a step: a 50 MB app.db is copied in a dozen steps, not thousands of
// 25 ms pauses with the app.db lock held.
constexpr int kBackupPagesPerStep = 1024;
// Slept only after a step that found the database busy or locked; a step that copied pages is
// followed at once by the next.
constexpr auto kBackupPause = std::chrono::milliseconds(25);
// Counted from the start of the copy and not renewed by progress.
constexpr auto kBackupBusyLimit = std::chrono::seconds(10);
// The highest numeric suffix. The plain name is tried first as number 0, so up to 1000 names are
// tried.
constexpr int kBackupNameAttempts = 999;

// Keeps the key in the JSON with a null value, where leaving it out would change the shape the
// interface reads.
json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The active Layout as stored; none for no row or a null value.
std::optional<std::string> read_active(SQLite::Database& db) {
    // SQLite errors leave this function as they are, because its two callers report them with
    // different phrases.
    SQLite::Statement q(db, "SELECT active_layout_id FROM work_environment_state WHERE singleton = 1");
    if (!q.executeStep()) return std::nullopt;
    auto c = q.getColumn(0);
    if (c.isNull()) return std::nullopt;
    return c.getString();
}

// First column of the first row; no row and a NULL both give none. A null `param` means that the
// SQL has no placeholder to bind. Errors pass through for the caller to word.
std::optional<std::string> read_single_text(SQLite::Database& db, const char* sql, const std::string* param) {
    SQLite::Statement q(db, sql);
    if (param) q.bind(1, *param);
    if (!q.executeStep()) return std::nullopt;
    auto c = q.getColumn(0);
    if (c.isNull()) return std::nullopt;
    return c.getString();
}

// The error_code overload does not throw for a file that cannot be removed, so a cleanup inside a
// catch block keeps the original exception.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// SQLite names its companion files by appending to the full file name, so "x.db" has "x.db-wal";
// the suffix is therefore added to the native string and does not replace the extension.
void remove_database_files(const fs::path& p) {
    remove_quietly(p);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) remove_quietly(fs::path(p.native() + suffix));
}

// A link counts as existing even when its target is gone, so its name is not used for a backup.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Claims the first free backup name by creating it exclusively (an empty file is an empty database
// to SQLite), so that a backup never writes into a file that was already there.
fs::path claim_backup_name(const fs::path& dir, int64_t ms) {
    // With ms = 1700000000000 the names tried are "app-layout-recovery-1700000000000.db", then
    // "app-layout-recovery-1700000000000-1.db", and so on up to "-999.db".
    for (int n = 0; n <= kBackupNameAttempts; ++n) {
        fs::path candidate = dir / (n == 0 ? fmt::format("app-layout-recovery-{}.db", ms)
                                           : fmt::format("app-layout-recovery-{}-{}.db", ms, n));
        if (exists_no_follow(candidate)) continue;
        // O_EXCL decides who owns the name: a file that appears after the check above gives
        // EEXIST, and the next number is tried.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw Error::format("Failed to create app.db backup: {}", std::strerror(errno));
        }
        ::close(fd);
        // The empty file now belongs to the caller; backup_database_to removes it when the copy
        // fails.
        return candidate;
    }
    throw Error("Could not allocate a unique timestamped app.db backup name");
}

}  // namespace

void to_json(json& j, const LayoutIdentityRecord& r) {
    j = json{{"id", r.id},
             {"name", r.name},
             {"icon", nullable(r.icon)},
             {"colorJson", nullable(r.color_json)},
             {"createdAtUnixMs", r.created_at_unix_ms},
             {"updatedAtUnixMs", r.updated_at_unix_ms}};
}

void to_json(json& j, const WorkEnvironmentCatalog& c) {
    // The explicit array makes an empty catalog come out as [] and not as null.
    j = json{{"activeLayoutId", nullable(c.active_layout_id)}, {"layouts", json::array()}};
    for (const auto& l : c.layouts) j["layouts"].push_back(l);
}

// Takes either an object or an array of exactly three values in the order id, snapshot text,
// update time.
LayoutOutgoingCapture LayoutOutgoingCapture::decode_json(const json& v) {
    if (v.is_array()) {
        if (v.size() != 3)
            throw decode::DecodeError(
                fmt::format("invalid length {}, expected struct LayoutOutgoingCapture with 3 elements", v.size()));
        return {decode::from_json<std::string>(v[0]), decode::from_json<std::string>(v[1]),
                decode::from_json<int64_t>(v[2])};
    }
    if (!v.is_object()) decode::invalid_type(v, "struct LayoutOutgoingCapture");
    return {field<std::string>(v, "id"), field<std::string>(v, "snapshotJson"), field<int64_t>(v, "updatedAtUnixMs")};
}

// Accepts only the object form. A missing key and a null both leave that part out of the commit,
// so {"deleteId": "a"} asks for a deletion and nothing else.
LayoutCommit LayoutCommit::decode_json(const json& v) {
    if (!v.is_object()) decode::invalid_type(v, "struct LayoutCommit");
    LayoutCommit c;
    c.outgoing = optional_field<LayoutOutgoingCapture>(v, "outgoing");
    c.upsert = optional_field<LayoutRecord>(v, "upsert");
    c.delete_id = optional_field<std::string>(v, "deleteId");
    c.active_layout_id = optional_field<std::string>(v, "activeLayoutId");
    return c;
}

WorkEnvironmentCatalog list_work_environment_catalog(AppDatabase& app_db) {
    auto& db = app_db.connection();
    WorkEnvironmentCatalog out;
    try {
        out.active_layout_id = read_active(db);
    } catch (const std::exception& e) {
        throw Error::format("Failed to read active Layout: {}", e.what());
    }
    // Held in an optional so that preparing the statement has its own error phrase while the
    // statement outlives that try block.
    std::optional<SQLite::Statement> q;
    try {
        q.emplace(db,
                  "SELECT id, name, icon, color_json, created_at_unix_ms, updated_at_unix_ms FROM layouts "
                  "ORDER BY created_at_unix_ms ASC, id ASC");
    } catch (const std::exception& e) {
        throw Error::format("Failed to list Layout identities: {}", e.what());
    }
    // Tells a query that fails on its first step from one that breaks after rows were already
    // read; the two carry different error texts.
    bool first = true;
    for (;;) {
        bool row;
        try {
            row = q->executeStep();
        } catch (const std::exception& e) {
            if (first) throw Error::format("Failed to query Layout identities: {}", e.what());
            throw Error::format("Failed to decode Layout identities: {}", e.what());
        }
        first = false;
        if (!row) break;
        // The stored type is checked because SQLite would otherwise convert, for example, the
        // number 5 to the text "5" without complaint. A NULL in a column that may not be null
        // fails the same check.
        auto text = [&](int i, bool nullable_col) -> std::optional<std::string> {
            auto c = q->getColumn(i);
            if (c.isNull() && nullable_col) return std::nullopt;
            if (c.getType() != SQLITE_TEXT)
                throw Error::format("Failed to decode Layout identities: column {} holds no text", i);
            return c.getString();
        };
        // Refuses NULL, text and floating-point values, which getInt64 would convert to some
        // integer.
        auto integer = [&](int i) {
            auto c = q->getColumn(i);
            if (c.getType() != SQLITE_INTEGER)
                throw Error::format("Failed to decode Layout identities: column {} holds no integer", i);
            return c.getInt64();
        };
        LayoutIdentityRecord r;
        // With nullable_col false the lambda returns a value or throws, so the dereference has
        // something to read.
        r.id = *text(0, false);
        r.name = *text(1, false);
        r.icon = text(2, true);
        r.color_json = text(3, true);
        r.created_at_unix_ms = integer(4);
        r.updated_at_unix_ms = integer(5);
        out.layouts.push_back(std::move(r));
    }
    return out;
}

// An unknown id gives none and is not an error.
std::optional<std::string> layout_snapshot(AppDatabase& app_db, const std::string& layout_id) {
    try {
        return read_single_text(app_db.connection(), "SELECT snapshot_json FROM layouts WHERE id = ?1", &layout_id);
    } catch (const std::exception& e) {
        throw Error::format("Failed to load Layout snapshot: {}", e.what());
    }
}

void save_dock_arrangement(AppDatabase& db, const std::string& snapshot_json) {
    constexpr std::string_view kFailed = "Failed to save Dock Arrangement: {}";
    // Counts bytes, not characters, and runs before the parse so that an oversized text is not
    // parsed at all. 1048576 bytes pass, 1048577 do not; the shift by 20 turns the limit into the
    // "1" of the message.
    if (snapshot_json.size() > kMaxDockArrangementBytes)
        throw Error(fmt::format(fmt::runtime(kFailed),
                                fmt::format("the arrangement is larger than {} MiB", kMaxDockArrangementBytes >> 20)));
    try {
        // Parsed only as a check; the result is dropped and the text is stored exactly as
        // received.
        const nlohmann::json v = decode::parse(snapshot_json);
        if (!v.is_object()) decode::invalid_type(v, "a map");
    } catch (const decode::DecodeError& e) {
        throw Error(fmt::format(fmt::runtime(kFailed), e.what()));
    }
    db.set_dock_arrangement(snapshot_json);
}

std::optional<std::string> dock_arrangement(AppDatabase& app_db) {
    try {
        return read_single_text(app_db.connection(), "SELECT snapshot_json FROM dock_arrangement WHERE singleton = 1",
                                nullptr);
    } catch (const std::exception& e) {
        throw Error::format("Failed to load Dock Arrangement: {}", e.what());
    }
}

// An exception from any step leaves before tx.commit, and the Transaction's destructor then rolls
// back the steps already done. Leaving Layout A for B, for instance, sends A's snapshot as
// outgoing and B as the active id.
void commit_layout(AppDatabase& app_db, const LayoutCommit& commit) {
    auto& db = app_db.connection();
    Transaction tx(db, "Failed to begin Layout commit");

    if (const auto& out = commit.outgoing) {
        // Declared outside the try so that the "was not found" error below is thrown outside it
        // and does not get the capture phrase put in front.
        int changed;
        try {
            SQLite::Statement q(db, "UPDATE layouts SET snapshot_json = ?1, updated_at_unix_ms = ?2 WHERE id = ?3");
            q.bind(1, out->snapshot_json);
            q.bind(2, static_cast<int64_t>(out->updated_at_unix_ms));
            q.bind(3, out->id);
            changed = q.exec();
        } catch (const std::exception& e) {
            throw Error::format("Failed to capture outgoing Layout: {}", e.what());
        }
        // SQLite counts matched rows even if the values stay the same, so zero means that no row
        // has this id.
        if (changed == 0) throw Error::format("Outgoing Layout {} was not found", out->id);
    }

    // Runs after the capture, so if both name the same id the upserted row is what remains.
    if (commit.upsert) AppDatabase::upsert_layout_row(db, *commit.upsert);

    if (const auto& id = commit.delete_id) {
        std::optional<std::string> active;
        try {
            // Reads the active id before this commit changes it. With A active, a commit that
            // deletes A and activates B is refused; B has to become active in an earlier commit.
            active = read_active(db);
        } catch (const std::exception& e) {
            throw Error::format("Failed to read active Layout before delete: {}", e.what());
        }
        if (active && *active == *id) throw Error("Cannot delete the active Layout");
        int deleted;
        try {
            SQLite::Statement q(db, "DELETE FROM layouts WHERE id = ?1");
            q.bind(1, *id);
            deleted = q.exec();
        } catch (const std::exception& e) {
            throw Error::format("Failed to delete Layout: {}", e.what());
        }
        // A Layout inserted by this commit's own upsert counts as found here.
        if (deleted == 0) throw Error::format("Layout {} was not found", *id);
    }

    // Creates the singleton row on first use and updates it afterwards. An absent id leaves the
    // stored active Layout as it is.
    if (const auto& id = commit.active_layout_id) {
        try {
            SQLite::Statement q(db,
                                "INSERT INTO work_environment_state(singleton, active_layout_id) VALUES (1, ?1) "
                                "ON CONFLICT(singleton) DO UPDATE SET active_layout_id = excluded.active_layout_id");
            q.bind(1, *id);
            q.exec();
        } catch (const std::exception& e) {
            throw Error::format("Failed to set active Layout: {}", e.what());
        }
    }

    tx.commit("Failed to commit Layout change");
}

void backup_database_to(AppDatabase& app_db, const fs::path& destination) {
    try {
        // Lives inside the outer try, so unwinding closes this connection before the handler
        // deletes its files.
        std::optional<SQLite::Database> dest;
        try {
            dest.emplace(destination.native(),
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
        } catch (const std::exception& e) {
            throw Error::format("Failed to create app.db backup: {}", e.what());
        }
        {
            // The inner block ends the backup while both connections are still open.
            std::optional<SQLite::Backup> backup;
            try {
                // The destination comes first, the source second.
                backup.emplace(*dest, "main", app_db.connection(), "main");
            } catch (const std::exception& e) {
                throw Error::format("Failed to start app.db backup: {}", e.what());
            }
            // A source that stays busy (another process writing all the time) ends the backup rather
            // than holding the command thread for ever.
            const auto give_up = std::chrono::steady_clock::now() + kBackupBusyLimit;
            // SQLITE_DONE ends the loop, SQLITE_OK goes straight to the next pages, and busy or
            // locked waits first. Other result codes arrive as exceptions from executeStep.
            for (;;) {
                int rc;
                try {
                    rc = backup->executeStep(kBackupPagesPerStep);
                } catch (const std::exception& e) {
                    throw Error::format("Failed to copy app.db backup: {}", e.what());
                }
                if (rc == SQLITE_DONE) break;
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) continue;  // SQLITE_OK: pages left
                // Looked at only after a busy or locked step, so a large copy that keeps moving
                // may take longer than the limit.
                if (std::chrono::steady_clock::now() > give_up)
                    throw Error("Failed to copy app.db backup: database is busy");
                std::this_thread::sleep_for(kBackupPause);  // busy or locked: try again shortly
            }
        }  // finishes the backup
    } catch (...) {
        // A half-written copy must not be mistaken for a backup.
        remove_database_files(destination);
        throw;
    }
}

std::string backup_app_database(AppDatabaseState& state) {
    using namespace std::chrono;
    auto since_epoch = system_clock::now().time_since_epoch();
    // A negative time would put a minus sign into the file name; the message negates it to show a
    // positive distance.
    if (since_epoch.count() < 0)
        throw Error::format("System time is before Unix epoch: {} ms before",
                            -duration_cast<milliseconds>(since_epoch).count());
    const int64_t ms = duration_cast<milliseconds>(since_epoch).count();

    paths::ensure_portable_tree();
    const fs::path dir = paths::korvel_home() / "state";
    // The path is returned as text, so this is checked before a backup file is claimed.
    if (!utils::is_valid_utf8(dir.native())) throw Error("app.db backup path is not valid UTF-8");

    // The lock is held from claiming the name to the last page, so other operations on this state
    // wait until the backup ends.
    return state.with([&](AppDatabase& db) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Reported through an error_code and thrown as Error, since a filesystem_error leaving
        // this lambda would poison the lock.
        if (ec) throw Error::format("Failed to create app.db backup directory: {}", ec.message());
        fs::path target = claim_backup_name(dir, ms);
        backup_database_to(db, target);
        return target.string();
    });
}

}  // namespace korvel::app_store
