/*
 * Keeps a member's note file and its database records in step. A write stages the text beside the
 * note, records a pending operation in a first transaction, renames or unlinks the note, and
 * closes the operation in a second transaction. If it stops between the two, recovery compares the
 * file with the recorded target hash and either finishes the operation or rolls it back.
 * write_member_note holds the bundle lock throughout and first settles earlier unfinished writes
 * of the same member. Stage files that no unfinished operation names are cleared separately.
 */
#include "folder_store/structured/member_notes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_recovery.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/structured/sql_util.hpp"
#include "utils/decode.hpp"

namespace korvel::folder_store::structured {

namespace fs = std::filesystem;
using Err = StructuredFolderStoreError;
using nlohmann::json;

namespace {

Err does_not_exist(std::string_view what) { return Err::invalid_data(fmt::format("{} does not exist", what)); }

std::string note_file_name(const Uuid& member) { return member.str() + ".md"; }

// lstat does not follow links, so a symbolic link named notes is refused even when it points at a
// directory. A path that cannot be inspected counts as no directory too.
bool is_notes_directory(const fs::path& notes) {
    struct stat st {};
    return ::lstat(notes.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Steps 9.1 to 9.4 inside the caller's open transaction: the observation, the operation, the commit.
StructuredDomainCommit finish_note_operation(SQLite::Database& db, const Uuid& member, const Uuid& operation,
                                             const std::optional<std::string>& target_hash, int64_t t) {
    // A missing row or a null revision counts as 0, so the first finished write stores revision 1.
    // The row that write_member_note inserts while preparing also holds 0 and gives the same
    // result.
    const uint64_t revision = sql_step("failed to read member note observation", [&]() -> uint64_t {
        SQLite::Statement q(db, "SELECT content_revision FROM member_note_observations WHERE member_id = ?1");
        q.bind(1, member.str());
        if (!q.executeStep() || q.getColumn(0).isNull()) return 0;
        return sql::u64(q.getColumn(0));
    });
    sql_step("failed to finalize member note observation", [&] {
        // The next revision is checked before it is narrowed to SQLite's signed range. The throw
        // is inside sql_step, so it is reported under this step's message.
        if (!sql::fits_i64(revision + 1)) throw std::runtime_error("note content revision exceeds SQLite range");
        // Clearing pending_operation_id frees the member for its next write, as write_member_note
        // marks an observation only while that column is null. A delete stores 'missing' with a
        // null hash; an empty note is still 'present' and has a hash.
        SQLite::Statement q(
            db,
            "INSERT INTO member_note_observations (member_id, presence, observed_hash, content_revision, "
            "pending_operation_id, updated_at_unix_ms) VALUES (?1, ?2, ?3, ?4, NULL, ?5) "
            "ON CONFLICT (member_id) DO UPDATE SET presence = excluded.presence, "
            "observed_hash = excluded.observed_hash, content_revision = excluded.content_revision, "
            "pending_operation_id = NULL, "
            "updated_at_unix_ms = max(member_note_observations.updated_at_unix_ms, excluded.updated_at_unix_ms)");
        q.bind(1, member.str());
        q.bind(2, target_hash ? "present" : "missing");
        sql::bind_opt(q, 3, target_hash);
        q.bind(4, sql::i64(revision + 1));
        q.bind(5, t);
        q.exec();
    });
    const int completed = sql_step("failed to finalize member note operation", [&] {
        return close_operation(db, operation.str(), kMemberNoteWriteKind, "completed", t);
    });
    // Exactly one open operation must have been closed. Otherwise the throw makes the caller roll
    // back, which also undoes the observation change above.
    if (completed != 1) throw does_not_exist("pending member note operation");
    return domain::finalize_commit(db, domain::member_affected(member, "note"), operation, member, t);
}

// One open operation as recovery sees it. Without a member it can only be rolled back, and settle
// then touches no file for it. A missing target_hash goes with a delete.
struct UnfinishedNoteWrite {
    Uuid operation;
    // From the payload; none when it does not read as a note write's payload.
    std::optional<Uuid> member;
    bool is_delete = false;
    std::string staged_name;
    std::optional<std::string> target_hash;
};

std::vector<UnfinishedNoteWrite> unfinished_note_writes(SQLite::Database& db) {
    std::vector<std::pair<std::string, std::string>> rows =
        sql_step("failed to read unfinished member note operations", [&] {
            // Oldest first, with the operation ID deciding between equal times. All rows are
            // copied out before anything is settled, because settling changes this table.
            SQLite::Statement q(db,
                                "SELECT operation_id, payload_json FROM workspace_operations "
                                "WHERE kind = ?1 AND terminal_state IS NULL ORDER BY created_at_unix_ms, operation_id");
            q.bind(1, std::string(kMemberNoteWriteKind));
            std::vector<std::pair<std::string, std::string>> out;
            while (q.executeStep()) out.emplace_back(sql::text(q.getColumn(0)), sql::text(q.getColumn(1)));
            return out;
        });
    std::vector<UnfinishedNoteWrite> out;
    for (auto& [id, payload] : rows) {
        UnfinishedNoteWrite w;
        // Parsed outside the try: an operation without a usable ID could not be closed, so this
        // error stops the listing instead of being absorbed like a bad payload.
        w.operation = parse_uuid("member note operation ID", id);
        try {
            const json p = decode::parse(payload);
            const json& del = p.at("delete");
            const json& hash = p.at("targetHash");
            // A hash must be absent exactly when the write is a delete. Delete true with a null
            // hash passes, and so does delete false with a string; delete false with null is
            // rejected.
            if (!del.is_boolean() || !(hash.is_null() || hash.is_string()) || del.get<bool>() != hash.is_null())
                throw std::runtime_error("inconsistent payload");
            w.member = parse_uuid("member ID", p.at("memberId").get<std::string>());
            w.staged_name = p.at("stagedFileName").get<std::string>();
            w.is_delete = del.get<bool>();
            if (hash.is_string()) w.target_hash = hash.get<std::string>();
        } catch (const std::exception&) {
            // The member may already be set when a later field fails, for example stagedFileName.
            // Resetting it makes the whole payload count as unreadable, while the operation stays
            // in the list so that it can still be closed.
            w.member.reset();
        }
        out.push_back(std::move(w));
    }
    return out;
}

// SELECT EXISTS yields one row whether or not the member is there, so the answer is in the column
// and the result of executeStep is not needed.
bool member_exists(SQLite::Database& db, const Uuid& member) {
    return sql_step("failed to verify member for note write", [&] {
        SQLite::Statement q(db, "SELECT EXISTS(SELECT 1 FROM members WHERE member_id = ?1)");
        q.bind(1, member.str());
        q.executeStep();
        return q.getColumn(0).getInt() != 0;
    });
}

// Whether the note file already is what the write meant it to be.
bool note_reached_target(const fs::path& notes, const UnfinishedNoteWrite& w) {
    // Without a notes directory even a delete counts as not reached. The code below dereferences
    // w.member, so a caller must have checked that it is set.
    if (!is_notes_directory(notes)) return false;
    const fs::path note = notes / note_file_name(*w.member);
    if (w.is_delete) {
        struct stat st {};
        // Only ENOENT proves that the note is gone. Any other error, such as a denied access,
        // leaves the question open and leads to a rollback.
        return ::lstat(note.c_str(), &st) != 0 && errno == ENOENT;
    }
    try {
        // A hash that differs means the rename did not happen or the file was changed since. An
        // Err while hashing is taken the same way, as a target not reached.
        return regular_file_hash(note, "member note") == w.target_hash;
    } catch (const Err&) {
        return false;
    }
}

void settle(SQLite::Database& db, const fs::path& root, const UnfinishedNoteWrite& w, uint64_t now) {
    const fs::path notes = root / "notes";
    const int64_t t = sql::i64(now);
    // The stage is only ever touched under the one name this write can have made.
    const bool stage_known =
        w.member && w.staged_name == staged_file_name(w.member->str(), w.operation) && is_notes_directory(notes);
    // The order matters: w.member is tested before the two calls that dereference it. A member
    // deleted in the meantime sends the write to rollback even if its note file matches.
    const bool reached = w.member && member_exists(db, *w.member) && note_reached_target(notes, w);
    if (reached) {
        begin_write(db, "failed to begin member note finalization");
        try {
            finish_note_operation(db, *w.member, w.operation, w.target_hash, t);
            sql::exec(db, "COMMIT", "failed to commit member note finalization");
        } catch (...) {
            sql::rollback_quietly(db);
            throw;
        }
        // After a rename the stage no longer exists and this does nothing. It matters when the
        // note already held the target text before the rename, since the target then counts as
        // reached with the stage still there. The result is ignored because the database is
        // already settled.
        if (stage_known) ::unlink((notes / w.staged_name).c_str());
        return;
    }
    // Removed first: a crash before the transaction below leaves the same decision for next time.
    if (stage_known) ::unlink((notes / w.staged_name).c_str());
    begin_write(db, "failed to begin member note rollback");
    try {
        sql_step("failed to roll back member note operation", [&] {
            // Matched by operation and not by member, so it works for an unreadable payload as
            // well. Presence, hash and revision keep the values of the last finished write.
            SQLite::Statement m(db,
                                "UPDATE member_note_observations SET pending_operation_id = NULL, "
                                "updated_at_unix_ms = max(updated_at_unix_ms, ?1) WHERE pending_operation_id = ?2");
            m.bind(1, t);
            m.bind(2, w.operation.str());
            m.exec();
            close_operation(db, w.operation.str(), kMemberNoteWriteKind, "rolled-back", t);
        });
        sql::exec(db, "COMMIT", "failed to commit member note rollback");
    } catch (...) {
        sql::rollback_quietly(db);
        throw;
    }
}

}  // namespace

void recover_member_note_writes(SQLite::Database& db, const fs::path& root, uint64_t now,
                                const std::optional<Uuid>& member) {
    // Comes before settle, which turns the time into a signed value for its updates.
    check_timestamp(now);
    // Each write is settled in a transaction of its own, so if the third one throws, the first two
    // stay settled.
    for (const auto& w : unfinished_note_writes(db)) {
        // A payload that does not name its member is settled at opening only.
        if (member && w.member != member) continue;
        settle(db, root, w, now);
    }
}

void remove_unnamed_note_stages(SQLite::Database& db, const fs::path& root) {
    const fs::path notes = root / "notes";
    if (!is_notes_directory(notes)) return;
    std::set<std::string> named;
    // Operations with unreadable payloads are included, so their stages stay while they are open.
    // settle leaves such a stage in place when it rolls back, and a later call here finds it
    // unnamed.
    for (const auto& w : unfinished_note_writes(db)) named.insert(w.operation.str());
    // Returning true marks a file for removal. The dot at index 0, the 36 characters of the UUID
    // at 1 to 36 and the next dot at 37 need at least 38 characters, which is why the length is
    // tested before name[37] is read.
    remove_unnamed_stages(notes, [&](std::string_view name) {
        // ".{member}.korvel-write-{operation}.tmp"
        if (name.size() < 38 || name[0] != '.' || name[37] != '.') return false;
        std::string operation;
        if (!is_stage_name(name, name.substr(1, 36), &operation) || named.count(operation)) return false;
        try {
            // The ID must come back from parsing unchanged. A name whose ID is spelled differently
            // from what Uuid::str writes was not made by this code's naming and is left alone.
            return parse_uuid("member ID", name.substr(1, 36)).str() == name.substr(1, 36);
        } catch (const Err&) {
            return false;
        }
    });
}

StructuredDomainCommit write_member_note(SQLite::Database& db, const fs::path& root, WriteMemberNote intent,
                                         uint64_t commit_time) {
    // An empty text is written as an empty note (it shadows an older note of the same name).
    const bool is_delete = !intent.content;
    const int64_t t = sql::i64(commit_time);
    // Held until the function returns, so that the recovery below, the file changes and both
    // transactions form one unit for other holders of the lock.
    BundleWriteLock lock(root);

    const fs::path notes = root / "notes";
    {
        std::error_code ec;
        fs::create_directories(notes, ec);
        if (ec) throw Err::io("failed to create Structured Folder notes directory", ec.message());
        struct stat st {};
        if (::lstat(notes.c_str(), &st) != 0)
            throw Err::io("failed to inspect Structured Folder notes directory", std::strerror(errno));
        // create_directories accepts an existing link to a directory, so this separate test on the
        // lstat result is what keeps notes inside the bundle.
        if (!S_ISDIR(st.st_mode))
            throw Err::invalid_data("Structured Folder notes path must be a directory inside its bundle");
    }
    // A write of this member's note that was interrupted earlier is finished or rolled back first, so
    // that one failure does not block the note for good.
    recover_member_note_writes(db, root, commit_time, intent.member_id);

    const Uuid operation = Uuid::random();
    // The name carries member and operation, which is how settle later recognises the stage as its
    // own. The stage lies in the same directory as the note, so the later rename can replace the
    // note in one step.
    const std::string staged_name = staged_file_name(intent.member_id.str(), operation);
    const fs::path staged = notes / staged_name;
    const fs::path note = notes / note_file_name(intent.member_id);

    std::optional<std::string> target_hash;
    if (!is_delete) {
        target_hash = content_hash(*intent.content);
        // A rewritten note keeps the permission bits it has (the stage replaces the file itself).
        std::optional<mode_t> mode;
        // A note that is missing or not a regular file gives no mode to carry over.
        if (struct stat st{}; ::lstat(note.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
        // The text is written before the database knows of the operation. A crash at this point
        // leaves a stage that no operation names, which remove_unnamed_note_stages can clear.
        if (auto failure = write_new_file(staged, *intent.content, mode, "member-note:staged")) {
            const std::string cause = std::strerror(failure->error);
            if (failure->step == "create") throw Err::io("failed to stage Structured Folder member note", cause);
            throw Err::io("failed to flush Structured Folder member note", cause);
        }
        write_step("member-note:flushed");
    }

    // The outer handler removes the stage for any failure up to and including the COMMIT, also
    // when the transaction could not begin. The inner one covers only the time after begin_write,
    // when there is something to roll back.
    try {
        begin_write(db, "failed to begin member note preparation");
        try {
            if (!member_exists(db, intent.member_id)) throw does_not_exist("member");
            // unfinished_note_writes reads these same four keys back, so a renamed key would turn
            // open operations into unreadable ones. targetHash is null exactly for a delete, as
            // that reader demands.
            json payload = {{"delete", is_delete},
                            {"memberId", intent.member_id.str()},
                            {"stagedFileName", staged_name},
                            {"targetHash", target_hash ? json(*target_hash) : json(nullptr)}};
            sql_step("failed to record member note operation", [&] {
                SQLite::Statement q(
                    db,
                    "INSERT INTO workspace_operations (operation_id, kind, phase, payload_json, checkpoint_json, "
                    "terminal_state, created_at_unix_ms, updated_at_unix_ms) "
                    "VALUES (?1, ?2, 'staged', ?3, NULL, NULL, ?4, ?4)");
                q.bind(1, operation.str());
                q.bind(2, std::string(kMemberNoteWriteKind));
                q.bind(3, payload.dump());
                q.bind(4, t);
                q.exec();
            });
            // A member without an observation gets a placeholder at revision 0. An existing row is
            // changed only if nothing is pending on it; otherwise no row changes, the count is 0
            // and the test below refuses the write. Presence and hash are left alone until the
            // write is finished.
            const int marked = sql_step("failed to mark pending member note operation", [&] {
                SQLite::Statement q(
                    db,
                    "INSERT INTO member_note_observations (member_id, presence, observed_hash, content_revision, "
                    "pending_operation_id, updated_at_unix_ms) VALUES (?1, 'missing', NULL, 0, ?2, ?3) "
                    "ON CONFLICT (member_id) DO UPDATE SET pending_operation_id = excluded.pending_operation_id, "
                    "updated_at_unix_ms = max(member_note_observations.updated_at_unix_ms, "
                    "excluded.updated_at_unix_ms) "
                    "WHERE member_note_observations.pending_operation_id IS NULL");
                q.bind(1, intent.member_id.str());
                q.bind(2, operation.str());
                q.bind(3, t);
                return q.exec();
            });
            if (marked != 1) throw does_not_exist("available member note observation");
            write_step("member-note:preparing");
            sql::exec(db, "COMMIT", "failed to commit member note preparation");
        } catch (...) {
            sql::rollback_quietly(db);
            throw;
        }
    } catch (...) {
        if (!is_delete) ::unlink(staged.c_str());
        throw;
    }
    // The operation is now on record, so a failure from here on leaves it open and removes
    // nothing. The next recovery decides by looking at the note file.
    write_step("member-note:prepared");

    // The rename replaces an existing note in one step, so a reader sees the old text or the new
    // one. For a delete, a note that was already absent counts as success, since the wanted state
    // is reached.
    if (!is_delete) {
        if (::rename(staged.c_str(), note.c_str()) != 0)
            throw Err::io("failed to publish Structured Folder member note", std::strerror(errno));
    } else if (::unlink(note.c_str()) != 0 && errno != ENOENT) {
        throw Err::io("failed to delete Structured Folder member note", std::strerror(errno));
    }
    write_step("member-note:published");
    // Placed before the final transaction so that the operation is not recorded as completed ahead
    // of the directory change it stands for.
    sync_bundle_directory(notes);

    // If this transaction fails, the note is already published but the operation remains open.
    // Recovery then finds the target reached and completes it with the same finish_note_operation.
    begin_write(db, "failed to begin member note finalization");
    try {
        StructuredDomainCommit c = finish_note_operation(db, intent.member_id, operation, target_hash, t);
        write_step("member-note:finalizing");
        sql::exec(db, "COMMIT", "failed to commit member note finalization");
        write_step("member-note:finalized");
        return c;
    } catch (...) {
        sql::rollback_quietly(db);
        throw;
    }
}

}  // namespace korvel::folder_store::structured
