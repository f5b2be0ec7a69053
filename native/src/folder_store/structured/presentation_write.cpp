/*
 * Changes presentation.json in two phases that a crash can interrupt at any point. The new text is
 * first staged beside the live file, then a transaction records hashes, target revision and stage
 * name as a pending operation; after that the stage is renamed over the live file and a second
 * transaction closes the operation. Until the first commit a failure is undone, from then on it is
 * left for recovery, which shares the checking, publishing and finalizing functions here. The
 * public write methods hold the bundle lock throughout and begin by recovering and reconciling, so
 * a new write starts from a settled state.
 */
#include "folder_store/structured/presentation_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/presentation_recovery.hpp"
#include "folder_store/structured/sql_util.hpp"

namespace korvel::folder_store::structured {

namespace fs = std::filesystem;
using Err = StructuredFolderStoreError;

namespace {

// Two empty values match, which stands for a file that was expected to be absent and is absent.
bool hashes_match(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// What a write builds on: document and hash from one inspection, and the verified state belonging
// to them. With no file, the revision stays 0 and the hash empty.
struct CurrentPresentation {
    StructuredPresentationDocument document;
    uint64_t revision = 0;
    std::optional<std::string> hash;
    VerifiedWorkspaceState state;
};

// Steps 1 to 7 of both entry points: time, verification, recovery, reconciliation, verification, the
// live document, the expected revision.
CurrentPresentation current_for_write(StructuredFolderStore& store, std::vector<std::string>& notices,
                                      uint64_t expected_revision, uint64_t now) {
    // The store is verified before recovery may change anything, and again afterwards, because
    // recovery and reconciliation can advance the commit revision. `cur.state` must come from the
    // second call, or an unchanged write would report an outdated revision.
    check_timestamp(now);
    store.verify();
    recover_pending_presentation(store.connection(), store.root(), now, notices);
    reconcile_presentation(store.connection(), store.root(), now);
    CurrentPresentation cur;
    cur.state = store.verify();
    PresentationFile f = inspect_presentation_file(store.root());
    // Reconciliation passes over an unusable file in silence, so this is where a write on top of
    // it is stopped.
    if (auto* i = f.invalid())
        throw Err::invalid_data(
            fmt::format("cannot overwrite isolated presentation without an explicit repair intent: {}", i->reason));
    if (auto* p = std::get_if<PresentationFile::Present>(&f.value)) {
        cur.document = std::move(p->document);
        cur.revision = cur.document.presentation_revision;
        cur.hash = std::move(p->hash);
    }
    // Compared after reconciliation, so outside edits count: a caller that read revision 4 gets a
    // conflict if the file now says 7. This looks at the number alone; the bytes are guarded by
    // the hash that goes along in `cur`.
    if (expected_revision != cur.revision)
        throw Err::conflict(
            fmt::format("presentation revision changed from {} to {}", expected_revision, cur.revision));
    return cur;
}

// Asks the database, not the exception, whether the preparation was committed. True means that the
// coordination row names this operation, and its stage must then survive for the recovery.
bool prepared_after_all(SQLite::Database& db, const Uuid& operation) {
    try {
        SQLite::Statement q(db, "SELECT pending_operation_id FROM presentation_coordination WHERE singleton = 1");
        return q.executeStep() && !q.getColumn(0).isNull() && q.getColumn(0).getString() == operation.str();
    } catch (const std::exception&) {
        return true;  // cannot tell: keep the stage (an unnamed stage is harmless, a missing one is not)
    }
}

// The answer for a write that changes nothing: the revisions as they stand, with no stage, no
// operation and no commit.
StructuredPresentationCommit unchanged(const CurrentPresentation& cur) {
    StructuredPresentationCommit c;
    c.presentation_revision = cur.revision;
    c.commit_revision = cur.state.commit_revision;
    c.folder_id = cur.state.folder_id;
    c.store_generation = cur.state.store_generation;
    return c;
}

}  // namespace

// The leading dot and the operation ID keep the stage apart from the live file and from stages of
// other writes. Recovery computes this name again and compares it with the stored one, so a change
// of format would make pending writes of the old format unrecoverable.
std::string staged_file_name(std::string_view file_name, const Uuid& operation_id) {
    return fmt::format(".{}.korvel-write-{}.tmp", file_name, operation_id.str());
}

// Reads the stage back from disk and compares it with the recorded target. A missing or differing
// stage is InvalidData, as is one that is not a regular file.
void ensure_staged_presentation_matches(const fs::path& staged_path, const PendingPresentationWrite& pending) {
    const auto hash = regular_file_hash(staged_path, "pending presentation stage");
    if (!hash)
        throw Err::invalid_data(fmt::format("pending presentation stage {} is missing", pending.staged_file_name));
    if (*hash != pending.target_hash)
        throw Err::invalid_data(
            fmt::format("pending presentation stage {} does not match its checkpoint", pending.staged_file_name));
}

// Throws Conflict if the live file is no longer what the write started from, which includes a file
// that appeared where none was expected or one that was deleted.
void ensure_presentation_matches_expected(const fs::path& root, const PendingPresentationWrite& pending) {
    const auto live = regular_file_hash(root / kPresentationFileName, "presentation.json");
    if (!hashes_match(live, pending.expected_hash))
        throw Err::conflict(
            fmt::format("cannot publish presentation write {} because presentation.json changed externally",
                        pending.operation_id.str()));
}

// Stage and live file share a directory, so the rename is atomic and a reader finds either the old
// text or the new one. The directory is synced afterwards to make the new name durable before the
// database says the write is complete. If that sync fails, the live file already has the target
// hash and recovery only needs to finalize.
void publish_staged_presentation(const fs::path& root, const std::string& staged_name, std::string_view renamed_point) {
    if (::rename((root / staged_name).c_str(), (root / kPresentationFileName).c_str()) != 0)
        throw Err::io("failed to atomically publish Structured Folder presentation", std::strerror(errno));
    write_step(renamed_point);
    sync_bundle_directory(root);
}

// Second half of a write, run by the writer itself or by recovery. In one transaction it takes
// over the new hash and revision, clears the pending reference, closes the operation and advances
// the commit revision, so the operation is either still fully pending or completely done.
StructuredPresentationCommit finalize_presentation_write(SQLite::Database& db, const fs::path& root,
                                                         const PendingPresentationWrite& pending, uint64_t now) {
    check_timestamp(now);
    // The database must not claim bytes that are not there, so the live file is hashed again
    // before the transaction begins. On a conflict the operation stays pending and recovery
    // decides what became of it.
    const auto live = regular_file_hash(root / kPresentationFileName, "presentation.json");
    if (!live || *live != pending.target_hash)
        throw Err::conflict(
            fmt::format("cannot finalize presentation write {} because its published bytes are missing or changed",
                        pending.operation_id.str()));
    const int64_t t = sql::i64(now);
    begin_write(db, "failed to begin presentation write finalization");
    try {
        const int changed = sql_step("failed to finalize presentation coordination", [&] {
            SQLite::Statement q(db,
                                "UPDATE presentation_coordination SET observed_hash = ?1, presentation_revision = ?2, "
                                "pending_operation_id = NULL, updated_at_unix_ms = max(updated_at_unix_ms, ?3) "
                                "WHERE singleton = 1 AND pending_operation_id = ?4");
            q.bind(1, pending.target_hash);
            if (!sql::fits_i64(pending.target_presentation_revision))
                throw std::runtime_error("presentation revision exceeds SQLite range");
            q.bind(2, sql::i64(pending.target_presentation_revision));
            q.bind(3, t);
            q.bind(4, pending.operation_id.str());
            return q.exec();
        });
        // No row changes when the coordination row names another operation or none, so a write
        // cannot be finalized twice.
        if (changed != 1) throw Err::conflict("presentation operation is no longer the active pending write");
        struct State {
            std::string folder_id, generation;
            uint64_t revision;
        };
        const State st = sql_step("failed to read Structured Folder state for presentation finalization", [&] {
            SQLite::Statement q(
                db, "SELECT folder_id, store_generation, commit_revision FROM workspace_state WHERE singleton = 1");
            if (!q.executeStep()) throw std::runtime_error("missing workspace_state singleton");
            return State{sql::text(q.getColumn(0)), sql::text(q.getColumn(1)), sql::u64(q.getColumn(2))};
        });
        StructuredPresentationCommit c;
        c.folder_id = parse_uuid("Folder ID", st.folder_id);
        c.store_generation = parse_uuid("workspace store generation", st.generation);
        // The sum is tested against SQLite's signed range before it is bound: a stored
        // 9223372036854775807 would give a value that does not fit, and the throw rolls everything
        // back.
        c.commit_revision = st.revision + 1;
        const int completed = sql_step("failed to finalize presentation operation", [&] {
            return close_operation(db, pending.operation_id.str(), kPresentationWriteKind, "completed", t);
        });
        if (completed != 1) throw Err::invalid_data("pending presentation operation is not unfinished");
        sql_step("failed to advance Workspace revision for presentation write", [&] {
            if (!sql::fits_i64(c.commit_revision)) throw std::runtime_error("commit revision exceeds SQLite range");
            SQLite::Statement q(db,
                                "UPDATE workspace_state SET commit_revision = ?1, "
                                "updated_at_unix_ms = max(updated_at_unix_ms, ?2) WHERE singleton = 1");
            q.bind(1, sql::i64(c.commit_revision));
            q.bind(2, t);
            q.exec();
        });
        write_step("presentation-write:finalizing");
        // Once this has succeeded, the rollback below has nothing left to undo.
        sql::exec(db, "COMMIT", "failed to commit presentation write finalization");
        write_step("presentation-write:finalized");
        c.format_version = 1;
        c.presentation_revision = pending.target_presentation_revision;
        return c;
    } catch (...) {
        sql::rollback_quietly(db);
        throw;
    }
}

// Runs a whole write from the new document to the commit result. The caller passes the revision
// and hash it has just inspected and holds the bundle lock; both values are tested again along the
// way, so an outside edit that is noticed ends in a conflict and is not overwritten.
StructuredPresentationCommit publish_updated_presentation(SQLite::Database& db, const fs::path& root,
                                                          uint64_t current_revision,
                                                          const std::optional<std::string>& expected_hash,
                                                          StructuredPresentationDocument document, uint64_t now) {
    check_timestamp(now);
    document.document_version = 1;
    // Without this test the addition would wrap around to 0, the number that stands for a missing
    // file. The tighter limit of SQLite is tested when the value is bound.
    if (current_revision == std::numeric_limits<uint64_t>::max())
        throw Err::invalid_data("presentation revision overflow");
    document.presentation_revision = current_revision + 1;
    // The document is encoded once, after its revision is set. Hash and stage both come from this
    // text, so the recorded target describes exactly the bytes that are published.
    const std::string text = encode_presentation_document(document);

    PendingPresentationWrite pending;
    pending.operation_id = Uuid::random();
    pending.target_hash = content_hash(text);
    pending.staged_file_name = staged_file_name(kPresentationFileName, pending.operation_id);
    pending.expected_hash = expected_hash;
    pending.target_presentation_revision = document.presentation_revision;

    const fs::path live = root / kPresentationFileName;
    const fs::path staged = root / pending.staged_file_name;
    std::optional<mode_t> live_mode;
    {
        struct stat st {};
        if (::lstat(live.c_str(), &st) != 0) {
            if (errno != ENOENT)
                throw Err::io("failed to inspect Structured Folder presentation permissions", std::strerror(errno));
        } else if (!S_ISREG(st.st_mode)) {
            throw Err::invalid_data("presentation.json must be a regular file inside its bundle");
        } else {
            // The rename puts a new file in place of the old one, so the permission bits are
            // carried over by hand: a mode of 0100640 gives 0640. With no live file, no mode is
            // passed on.
            live_mode = st.st_mode & 07777;
        }
    }

    write_step("presentation-write:inspected");
    // Staging and preparation: any failure from here to the preparation commit removes the stage.
    if (auto failure = write_new_file(staged, text, live_mode, "presentation-write:staged")) {
        const std::string cause = std::strerror(failure->error);
        // When the creation failed, this call made no file, so nothing is unlinked. The failures
        // below come after it, and there the partial stage is removed.
        if (failure->step == "create") throw Err::io("failed to create staged Structured Folder presentation", cause);
        ::unlink(staged.c_str());
        if (failure->step == "mode")
            throw Err::io("failed to preserve Structured Folder presentation permissions", cause);
        throw Err::io("failed to flush staged Structured Folder presentation", cause);
    }
    try {
        write_step("presentation-write:flushed");
        // The stage must be durable under its name before a row refers to it. In the other order,
        // a power loss could leave a pending operation without a stage, which recovery could only
        // supersede.
        sync_bundle_directory(root);
        write_step("presentation-write:stage-durable");
        // Staging took time, in which another program may have saved the file. Noticing it here is
        // cheap: no operation is recorded yet, and the stage is simply removed.
        if (!hashes_match(regular_file_hash(live, "presentation.json"), expected_hash))
            throw Err::conflict("presentation changed while the write was being prepared");
        // The payload is the same constant for both write methods; what recovery reads lies in the
        // checkpoint row.
        const std::string payload = R"({"kind":"folder-header"})";
        const int64_t t = sql::i64(now);
        begin_write(db, "failed to begin presentation write preparation");
        try {
            // Operation, checkpoint and reservation share one transaction, so recovery does not
            // meet a pending reference whose checkpoint was not stored.
            sql_step("failed to record pending presentation operation", [&] {
                SQLite::Statement q(
                    db,
                    "INSERT INTO workspace_operations (operation_id, kind, phase, payload_json, checkpoint_json, "
                    "terminal_state, created_at_unix_ms, updated_at_unix_ms) "
                    "VALUES (?1, ?2, 'prepared', ?3, NULL, NULL, ?4, ?4)");
                q.bind(1, pending.operation_id.str());
                q.bind(2, std::string(kPresentationWriteKind));
                q.bind(3, payload);
                q.bind(4, t);
                q.exec();
            });
            sql_step("failed to record presentation write checkpoint", [&] {
                SQLite::Statement q(
                    db,
                    "INSERT INTO presentation_write_checkpoints (operation_id, expected_hash, target_hash, "
                    "target_presentation_revision, staged_file_name, diagnostic) VALUES (?1, ?2, ?3, ?4, ?5, NULL)");
                q.bind(1, pending.operation_id.str());
                sql::bind_opt(q, 2, pending.expected_hash);
                q.bind(3, pending.target_hash);
                if (!sql::fits_i64(pending.target_presentation_revision))
                    throw std::runtime_error("presentation revision exceeds SQLite range");
                q.bind(4, sql::i64(pending.target_presentation_revision));
                q.bind(5, pending.staged_file_name);
                q.exec();
            });
            // Reserves the row only if no write is pending and it still has the hash and revision
            // this write builds on. A NULL hash needs IS to match, as for the first presentation
            // of a bundle.
            const int reserved = sql_step("failed to reserve presentation coordination", [&] {
                SQLite::Statement q(
                    db,
                    "UPDATE presentation_coordination SET pending_operation_id = ?1, "
                    "updated_at_unix_ms = max(updated_at_unix_ms, ?2) WHERE singleton = 1 AND "
                    "pending_operation_id IS NULL AND observed_hash IS ?3 AND presentation_revision = ?4");
                q.bind(1, pending.operation_id.str());
                q.bind(2, t);
                sql::bind_opt(q, 3, pending.expected_hash);
                if (!sql::fits_i64(current_revision))
                    throw std::runtime_error("presentation revision exceeds SQLite range");
                q.bind(4, sql::i64(current_revision));
                return q.exec();
            });
            // The throw also takes back the two inserts above, so a lost reservation leaves no
            // open operation behind.
            if (reserved != 1) throw Err::conflict("presentation coordination changed while preparing the write");
            write_step("presentation-write:preparing");
            // The turning point of the write: before it a failure leaves the old state, after it
            // the pending operation is on record.
            sql::exec(db, "COMMIT", "failed to commit presentation write preparation");
        } catch (...) {
            sql::rollback_quietly(db);
            throw;
        }
    } catch (...) {
        // A commit that reported a failure after all became durable leaves a pending write that names
        // the stage: the recovery needs it then.
        if (!prepared_after_all(db, pending.operation_id)) ::unlink(staged.c_str());
        throw;
    }
    write_step("presentation-write:prepared");
    // From here nothing is undone: the recovery finishes what a failure leaves.
    ensure_staged_presentation_matches(staged, pending);
    // The stage was checked one line earlier and the live file is checked here, both directly
    // before the rename, because the rename itself compares nothing.
    ensure_presentation_matches_expected(root, pending);
    publish_staged_presentation(root, pending.staged_file_name);
    write_step("presentation-write:published");
    return finalize_presentation_write(db, root, pending, now);
}

// --- the entry points ------------------------------------------------------------------------------

StructuredPresentationCommit StructuredFolderStore::write_folder_header(uint64_t expected_presentation_revision,
                                                                        bool file_hidden, bool page_hidden,
                                                                        uint64_t now) {
    // Sets the two header flags and keeps the rest of the document as found on disk. The time is
    // checked before the lock is taken; the lock then lasts to the end of the method, covering
    // recovery, comparison and publication.
    check_timestamp(now);
    BundleWriteLock lock(root_);
    CurrentPresentation cur = current_for_write(*this, recovery_notices_, expected_presentation_revision, now);
    // Compared with the document after reconciliation, so flags that an outside edit has already
    // set this way cause no write and no new revision.
    if (cur.document.folder_header.file_hidden == file_hidden && cur.document.folder_header.page_hidden == page_hidden)
        return unchanged(cur);
    StructuredPresentationDocument next = cur.document;
    next.folder_header.file_hidden = file_hidden;
    next.folder_header.page_hidden = page_hidden;
    return publish_updated_presentation(db_, root_, cur.revision, cur.hash, std::move(next), now);
}

// Replaces the whole document, but not its version and revision, which the store assigns itself.
StructuredPresentationCommit StructuredFolderStore::replace_authored_presentation(
    uint64_t expected_presentation_revision, StructuredPresentationDocument document, uint64_t now) {
    check_timestamp(now);
    BundleWriteLock lock(root_);
    CurrentPresentation cur = current_for_write(*this, recovery_notices_, expected_presentation_revision, now);
    // Both numbers are set before the comparison so that they cannot count as a change. A caller's
    // document that says revision 3 while the file is at 8 is compared as 8, and published as 9 if
    // its content differs.
    document.document_version = 1;
    document.presentation_revision = cur.revision;
    // Comparing the encoded texts tests what would be written, so differences that the encoding
    // does not show cause no commit.
    if (encode_presentation_document(document) == encode_presentation_document(cur.document)) return unchanged(cur);
    return publish_updated_presentation(db_, root_, cur.revision, cur.hash, std::move(document), now);
}

// Settles the pending write alone. If it ends up superseded, the live file is not adopted here but
// by the next reconciliation, whether called directly, by a write or on opening.
void StructuredFolderStore::recover_pending_presentation_write(uint64_t now) {
    BundleWriteLock lock(root_);
    recover_pending_presentation(db_, root_, now, recovery_notices_);
}

// Throws Conflict while a write is pending, so recovery has to run first.
void StructuredFolderStore::reconcile_external_presentation(uint64_t now) {
    BundleWriteLock lock(root_);
    reconcile_presentation(db_, root_, now);
}

// Reads the file without lock or database. A write of this store replaces the file by a rename, so
// its new text does not show up half written.
LoadedStructuredPresentation StructuredFolderStore::load_presentation() const { return load_presentation_at(root_); }

}  // namespace korvel::folder_store::structured
