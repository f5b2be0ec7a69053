/*
 * Creates, opens and checks the SQLite file app.db and writes layouts and the dock arrangement
 * into it. A new file is built under a temporary name, checked and renamed into place, while an
 * existing one must pass the same check before it is switched to WAL. A file that lacks SQLite's
 * header can be moved aside and replaced, but a real database that fails the check is refused and
 * left in place. Failed statements are rethrown as Error with a text saying what was attempted,
 * and the layout replacement runs in a transaction that rolls back unless it was committed.
 */
#include "app_store/app_database.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <system_error>

#include <SQLiteCpp/Statement.h>

#include "services/sqlite/sqlite.hpp"
#include "sqlite_schema/schema.hpp"
#include "app_store/fields.hpp"
#include "utils/safe_file.hpp"
#include "utils/decode.hpp"
#include "utils/file_read.hpp"

namespace korvel::app_store {

namespace fs = std::filesystem;
using json = nlohmann::json;
using services::sqlite::SqliteJournalMode;

namespace {

using fields::field;
using fields::optional_field;

// The `singleton = 1` checks limit the state and dock tables to one row each. A layout must be
// stored before it can be made active, and the state row must go before its layout does. Open
// compares only the application ID and version numbers, not this text, so a changed schema needs a
// new kAppDbSchemaVersion to be told apart from the old one.
constexpr std::string_view kSchema = R"(CREATE TABLE layouts (
    id TEXT PRIMARY KEY CHECK (length(id) > 0),
    name TEXT NOT NULL CHECK (length(name) > 0),
    icon TEXT,
    color_json TEXT,
    created_at_unix_ms INTEGER NOT NULL CHECK (created_at_unix_ms >= 0),
    updated_at_unix_ms INTEGER NOT NULL CHECK (updated_at_unix_ms >= created_at_unix_ms),
    snapshot_json TEXT NOT NULL CHECK (length(snapshot_json) > 0)
) STRICT;

CREATE TABLE work_environment_state (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    active_layout_id TEXT NOT NULL REFERENCES layouts(id)
) STRICT;

CREATE TABLE dock_arrangement (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    snapshot_json TEXT NOT NULL CHECK (length(snapshot_json) > 0)
) STRICT;
)";

// Uses lstat, so a symbolic link whose target is gone still counts as existing and its name is not
// taken for free.
bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Follows symbolic links, unlike the check above. A missing file or a failed lookup gives false.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// For clean-up paths, where a failed removal must not hide the error already being reported.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// One integer of a single-row query, range-checked into [lo, hi].
int64_t query_int(SQLite::Database& db, const char* sql, int64_t lo, int64_t hi) {
    SQLite::Statement q(db, sql);
    if (!q.executeStep()) throw Error("no row returned");
    auto col = q.getColumn(0);
    // SQLite would silently convert other types, for example NULL to 0, so the type is checked
    // before the value is read.
    if (col.getType() != SQLITE_INTEGER) throw Error(fmt::format("column 0 holds no integer"));
    int64_t v = col.getInt64();
    if (v < lo || v > hi) throw Error(fmt::format("integer {} is out of range", v));
    return v;
}

}  // namespace

std::string_view app_db_schema_script() { return kSchema; }

// --- LayoutRecord ----------------------------------------------------------------------------------

LayoutRecord LayoutRecord::decode_json(const json& v) {
    // Accepts two shapes: an object with camelCase keys, or an array holding the fields in
    // declaration order.
    LayoutRecord r;
    if (v.is_object()) {
        r.id = field<std::string>(v, "id");
        r.name = field<std::string>(v, "name");
        r.icon = optional_field<std::string>(v, "icon");
        r.color_json = optional_field<std::string>(v, "colorJson");
        r.created_at_unix_ms = field<int64_t>(v, "createdAtUnixMs");
        r.updated_at_unix_ms = field<int64_t>(v, "updatedAtUnixMs");
        r.snapshot_json = field<std::string>(v, "snapshotJson");
        return r;
    }
    if (v.is_array()) {
        // Positions carry the meaning here, so the length must be exactly 7; an array of 6 is
        // refused even if only an optional value was left out. A missing icon or colour must be
        // written as null in its slot.
        if (v.size() != 7)
            throw decode::DecodeError(
                fmt::format("invalid length {}, expected struct LayoutRecord with 7 elements", v.size()));
        r.id = decode::from_json<std::string>(v[0]);
        r.name = decode::from_json<std::string>(v[1]);
        r.icon = decode::from_json<std::optional<std::string>>(v[2]);
        r.color_json = decode::from_json<std::optional<std::string>>(v[3]);
        r.created_at_unix_ms = decode::from_json<int64_t>(v[4]);
        r.updated_at_unix_ms = decode::from_json<int64_t>(v[5]);
        r.snapshot_json = decode::from_json<std::string>(v[6]);
        return r;
    }
    decode::invalid_type(v, "struct LayoutRecord");
}

// Writes the keys that the object form of decode_json reads. Absent optional values become null,
// so all seven keys are present in the output.
void to_json(json& j, const LayoutRecord& r) {
    j = json{{"id", r.id},
             {"name", r.name},
             {"icon", r.icon ? json(*r.icon) : json(nullptr)},
             {"colorJson", r.color_json ? json(*r.color_json) : json(nullptr)},
             {"createdAtUnixMs", r.created_at_unix_ms},
             {"updatedAtUnixMs", r.updated_at_unix_ms},
             {"snapshotJson", r.snapshot_json}};
}

// --- Transaction -----------------------------------------------------------------------------------

Transaction::Transaction(SQLite::Database& db, std::string_view begin_context) : db_(db) {
    try {
        // DEFERRED takes no lock until the first statement needs one. If BEGIN fails, the
        // constructor throws and the destructor never runs, so no ROLLBACK is sent.
        db_.exec("BEGIN DEFERRED");
    } catch (const std::exception& e) {
        throw Error::format("{}: {}", begin_context, e.what());
    }
}

Transaction::~Transaction() {
    // tryExec returns an error code where exec would throw; throwing here while another exception
    // unwinds the stack would end the process.
    if (!done_) db_.tryExec("ROLLBACK");
}

void Transaction::commit(std::string_view commit_context) {
    try {
        db_.exec("COMMIT");
    } catch (const std::exception& e) {
        throw Error::format("{}: {}", commit_context, e.what());
    }
    // Set only after COMMIT succeeded, so a failed commit is still rolled back by the destructor.
    done_ = true;
}

// --- AppDatabase -----------------------------------------------------------------------------------

AppDatabase AppDatabase::create_fresh(const fs::path& path) {
    // An early, cheap refusal. The rename below is what settles a race with another process.
    if (exists_no_follow(path)) throw Error::format("app.db already exists at {}", path.string());
    // A bare file name has no parent path, and then there is no directory to create.
    if (fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw Error::format("Failed to create app.db directory: {}", ec.message());
    }
    // Built whole under a temporary name and renamed into place without replacing anything: a
    // start killed half-way leaves no half-made app.db (only a temporary file, removed at the next
    // start), and if another process made app.db meanwhile this call fails instead of touching it.
    const fs::path tmp = utils::files::temp_sibling(path);
    // SQLite names its companion files by appending to the database name; the empty suffix stands
    // for the database itself.
    auto remove_temp = [&] {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) remove_quietly(fs::path(tmp.native() + suffix));
    };
    try {
        // Delete mode keeps the finished database in one file, so a single rename moves all of it.
        // In WAL mode, part of the content could sit in a separate file.
        SQLite::Database db = services::sqlite::open_database(tmp, SqliteJournalMode::Delete);
        sqlite_schema::initialize_sqlite_snapshot(db, kSchema, kAppDbSchemaVersion);
        try {
            db.exec(fmt::format("PRAGMA application_id = {}", kAppDbApplicationId));
        } catch (const std::exception& e) {
            throw Error::format("Failed to identify app.db: {}", e.what());
        }
        try {
            db.exec(fmt::format("PRAGMA user_version = {}", kAppDbSchemaVersion));
        } catch (const std::exception& e) {
            throw Error::format("Failed to checkpoint app.db schema version: {}", e.what());
        }
        // The new file must pass the check that open applies before it gets its real name. The
        // connection closes at the end of this block, before the rename or the clean-up.
        verify_current(db);
    } catch (...) {
        remove_temp();
        throw;
    }
    utils::files::crash_point("app-db:built");
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved first, because the removals in remove_temp can overwrite errno.
        const int err = errno;
        remove_temp();
        if (err == EEXIST) throw Error::format("app.db already exists at {}", path.string());
        throw Error::format("Failed to create app.db: {}", std::system_category().message(err));
    }
    try {
        SQLite::Database db = services::sqlite::open_database(path, SqliteJournalMode::Wal);
        return AppDatabase(path, std::move(db));
    } catch (const Error&) {
        // The rename succeeded, so this file was made by the present call and may be deleted. Its
        // companions go too, so that none is left beside a later app.db.
        remove_quietly(path);
        remove_quietly(fs::path(path.native() + "-wal"));
        remove_quietly(fs::path(path.native() + "-shm"));
        throw;
    }
}

AppDatabase AppDatabase::open(const fs::path& path) {
    if (!is_regular(path)) throw Error::format("app.db does not exist at {}", path.string());
    // The journal mode is switched only after the file proved to be a current app.db, so that a
    // refused file stays byte for byte as it was.
    SQLite::Database db = services::sqlite::open_database(path, SqliteJournalMode::Keep);
    verify_current(db);  // the connection closes with `db` on failure
    services::sqlite::configure_connection(db, SqliteJournalMode::Wal);
    return AppDatabase(path, std::move(db));
}

namespace {

// True when the file does not begin with SQLite's header (an empty file included).
bool is_not_a_database(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // unreadable for another reason: not ours to move
    char header[16];
    ssize_t n = utils::file_read::read_exact_at(fd, header, sizeof header, 0);
    ::close(fd);
    // A read error says nothing about the content, so the file is not declared foreign.
    if (n < 0) return false;
    // The header is 15 characters and a NUL byte, 16 in all. A shorter file, such as an empty one
    // with n = 0, is settled by the length test, so memcmp only sees a filled buffer.
    return n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3\0", 16) != 0;
}

fs::path unreadable_copy_name(const fs::path& path) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    fs::path base(path.native() + ".unreadable-" + stamp);
    fs::path name = base;
    // The stamp has a resolution of one second. If that name is taken, "-2" is appended, then
    // "-3", until a free one is found.
    for (int i = 2; exists_no_follow(name); ++i) name = fs::path(base.native() + "-" + std::to_string(i));
    return name;
}

}  // namespace

// Tries a normal open and replaces the file only when it is not SQLite at all. `kept` stays empty
// unless a file was moved, so the caller can tell whether a copy was put aside.
AppDatabase AppDatabase::open_or_replace_unreadable(const fs::path& path, std::optional<fs::path>& kept) {
    kept.reset();
    try {
        return open(path);
    } catch (const Error&) {
        // A missing file, or a real database with a foreign ID or another version, gets the
        // original error and stays where it is.
        if (!is_regular(path) || !is_not_a_database(path)) throw;
    }
    const fs::path copy = unreadable_copy_name(path);
    if (::rename(path.c_str(), copy.c_str()) != 0)
        throw Error::format("Failed to keep the unreadable app.db: {}", std::system_category().message(errno));
    // SQLite pairs companions with a database by name, so an old one left here could be taken for
    // part of the new app.db. They follow the copy under matching names; a failed move is ignored.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const fs::path companion(path.native() + suffix);
        if (exists_no_follow(companion)) (void)::rename(companion.c_str(), (copy.native() + suffix).c_str());
    }
    // Set before the new file is made, so the caller learns where the copy is even if create_fresh
    // throws.
    kept = copy;
    return create_fresh(path);
}

// Anything else at the path, such as a directory or a dangling link, goes to create_fresh, which
// refuses it because the name is taken.
AppDatabase AppDatabase::ensure(const fs::path& path) { return is_regular(path) ? open(path) : create_fresh(path); }

// Identity is checked before version, so another program's database is reported by its ID and not
// as a wrong version. Nothing is written, which lets open run this before changing the journal
// mode.
void AppDatabase::verify_current(SQLite::Database& db) {
    int64_t app_id;
    try {
        app_id = query_int(db, "PRAGMA application_id", INT32_MIN, INT32_MAX);
    } catch (const std::exception& e) {
        throw Error::format("Failed to read app.db application ID: {}", e.what());
    }
    if (app_id != kAppDbApplicationId) throw Error::format("app.db application ID {} is not current", app_id);

    int64_t version;
    try {
        version = query_int(db, "PRAGMA user_version", 0, UINT32_MAX);
    } catch (const std::exception& e) {
        throw Error::format("Failed to read app.db schema version: {}", e.what());
    }
    if (version != kAppDbSchemaVersion)
        throw Error::format("app.db schema version {} is not current ({})", version, kAppDbSchemaVersion);

    // The version is stored twice, in the file header and in this table, and both must equal
    // kAppDbSchemaVersion.
    int64_t checkpoint;
    try {
        checkpoint =
            query_int(db, "SELECT schema_version FROM __korvel_schema_state WHERE singleton = 1", 0, UINT32_MAX);
    } catch (const std::exception& e) {
        throw Error::format("Failed to read app.db schema checkpoint: {}", e.what());
    }
    if (checkpoint != kAppDbSchemaVersion)
        throw Error::format("app.db schema checkpoint {} is not current", checkpoint);
}

// On a known ID the row is updated in place. REPLACE would delete and reinsert it, disturbing the
// active-layout row that refers to it. It begins no transaction, so a caller with several rows
// supplies one.
void AppDatabase::upsert_layout_row(SQLite::Database& db, const LayoutRecord& r) {
    try {
        SQLite::Statement q(db,
                            "INSERT INTO layouts(id, name, icon, color_json, created_at_unix_ms, updated_at_unix_ms, "
                            "snapshot_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                            "ON CONFLICT(id) DO UPDATE SET name = excluded.name, icon = excluded.icon, "
                            "color_json = excluded.color_json, created_at_unix_ms = excluded.created_at_unix_ms, "
                            "updated_at_unix_ms = excluded.updated_at_unix_ms, snapshot_json = excluded.snapshot_json");
        q.bind(1, r.id);
        q.bind(2, r.name);
        // Binding an index without a value stores NULL, which keeps an absent icon distinct from
        // an empty string.
        if (r.icon)
            q.bind(3, *r.icon);
        else
            q.bind(3);
        if (r.color_json)
            q.bind(4, *r.color_json);
        else
            q.bind(4);
        q.bind(5, static_cast<int64_t>(r.created_at_unix_ms));
        q.bind(6, static_cast<int64_t>(r.updated_at_unix_ms));
        q.bind(7, r.snapshot_json);
        q.exec();
    } catch (const std::exception& e) {
        throw Error::format("Failed to upsert Layout {}: {}", r.id, e.what());
    }
}

// Swaps the whole catalog in one transaction: an error at any step leaves the previous layouts and
// active choice as they were.
void AppDatabase::replace_layouts(const std::vector<LayoutRecord>& layouts,
                                  const std::optional<std::string>& active_id) {
    Transaction tx(db_, "Failed to begin Layout catalog replace");
    try {
        // This row refers to a layout, so it has to go before the layouts are deleted.
        db_.exec("DELETE FROM work_environment_state");
    } catch (const std::exception& e) {
        throw Error::format("Failed to clear active Layout: {}", e.what());
    }
    try {
        db_.exec("DELETE FROM layouts");
    } catch (const std::exception& e) {
        throw Error::format("Failed to clear Layout catalog: {}", e.what());
    }
    // Rows are upserted in order, so if an ID occurs twice the later record wins: IDs a, b, a
    // leave two rows.
    for (const auto& r : layouts) upsert_layout_row(db_, r);
    // Comes after the inserts because the ID must refer to a stored layout. Without an ID the
    // table stays empty and no layout is active.
    if (active_id) {
        try {
            SQLite::Statement q(db_, "INSERT INTO work_environment_state(singleton, active_layout_id) VALUES (1, ?1)");
            q.bind(1, *active_id);
            q.exec();
        } catch (const std::exception& e) {
            throw Error::format("Failed to set migrated active Layout: {}", e.what());
        }
    }
    tx.commit("Failed to commit migrated Layouts");
}

// The first call inserts the single row and later calls overwrite it. One statement is atomic by
// itself, so no Transaction is needed. An empty string fails the table's length check and is
// thrown as Error.
void AppDatabase::set_dock_arrangement(const std::string& snapshot_json) {
    try {
        SQLite::Statement q(db_,
                            "INSERT INTO dock_arrangement(singleton, snapshot_json) VALUES (1, ?1) "
                            "ON CONFLICT(singleton) DO UPDATE SET snapshot_json = excluded.snapshot_json");
        q.bind(1, snapshot_json);
        q.exec();
    } catch (const std::exception& e) {
        throw Error::format("Failed to save Dock Arrangement: {}", e.what());
    }
}

}  // namespace korvel::app_store
