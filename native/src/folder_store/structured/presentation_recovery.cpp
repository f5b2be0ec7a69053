/*
 * Brings database and disk back together after an interrupted write or an outside edit. Recovery
 * compares the hash of the live file with the two hashes in the pending checkpoint and then
 * finalizes, publishes the stage, or supersedes the write. Reconciliation comes after it, since it
 * refuses to run while an operation is pending; it takes over whatever readable state the file now
 * has. Opening a bundle runs both under one lock, and then clears leftover stages and settles
 * member notes. File work is made durable before the database commit that relies on it, so a crash
 * in between leaves a state that the next run can sort out.
 */
#include "folder_store/structured/presentation_recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/member_notes.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/structured/sql_util.hpp"

namespace korvel::folder_store::structured {

namespace fs = std::filesystem;
using Err = StructuredFolderStoreError;

namespace {

// "{date}-{time}" of a time in milliseconds, local time.
std::string stamp(uint64_t now) {
    // Whole seconds are enough for a name: 1,999 ms gives second 1. Two copies within one second
    // get the same stamp, which the numbering in keep_copy resolves.
    const std::time_t secs = static_cast<std::time_t>(now / 1000);
    std::tm local{};
    ::localtime_r(&secs, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
    return text;
}

// Writes `bytes` to "presentation.{what}-{stamp}.json" in the bundle (with "-2", "-3" … when that
// name is taken), flushed; the path written.
fs::path keep_copy(const fs::path& root, std::string_view what, uint64_t now, std::string_view bytes) {
    const std::string base = fmt::format("presentation.{}-{}", what, stamp(now));
    // The first name carries no number, the second ends in "-2". Names up to "-1000" are tried; if
    // that one is taken as well, the EEXIST is thrown like other failures, so the loop ends.
    for (int n = 1;; ++n) {
        const fs::path p = root / (n == 1 ? base + ".json" : fmt::format("{}-{}.json", base, n));
        auto failure = write_new_file(p, bytes);
        if (!failure) return p;
        if (failure->step == "create" && failure->error == EEXIST && n < 1000) continue;
        // A failure after "create" means that this call made the file, so the partial copy is
        // removed. When the creation itself failed, the name may belong to an earlier copy and
        // must stay.
        if (failure->step != "create") ::unlink(p.c_str());
        throw Err::io("failed to keep a copy of Structured Folder presentation", std::strerror(failure->error));
    }
}

// Why a pending write cannot be finished as its journal describes it.
enum class Interruption {
    LiveChanged,     // the live file is neither the text the write found nor the one it published
    StageMissing,    // the live file is the old text, and the staged new text is gone
    StageAltered,    // the live file is the old text, and the staged text is not the one recorded
    LiveNotRegular,  // the live file was replaced by a link or another entry that is not a file
};

// Another program changed the bundle's files while the write was under way. Both texts are kept
// beside the live file as dated copies (an entry that is not a regular file is not followed), the
// write is closed as superseded, and the caller's reconciliation then adopts what is live: the other
// program's version, or an isolated presentation when the live entry is not a regular file.
void supersede_pending_write(SQLite::Database& db, const fs::path& root, const PendingPresentationWrite& pending,
                             uint64_t now, std::vector<std::string>& notices, Interruption why) {
    int error = 0;
    // No text together with error 0 is a normal outcome here: it means there is nothing to copy
    // for that side, and the optional paths below stay empty.
    const auto live = read_regular_file(root / kPresentationFileName, error);
    if (error) throw Err::io("failed to read Structured Folder presentation", std::strerror(error));
    const fs::path staged = root / pending.staged_file_name;
    const auto stage = read_regular_file(staged, error);
    if (error) throw Err::io("failed to read Structured Folder file", std::strerror(error));

    // The copies come before the transaction. If closing the operation fails later, both texts are
    // already kept and the operation is still pending, so the next recovery comes back here and
    // makes further copies under free names.
    std::optional<fs::path> live_copy, stage_copy;
    if (live) live_copy = keep_copy(root, "outside-edit", now, *live);
    if (stage) stage_copy = keep_copy(root, "unsaved-write", now, *stage);
    // The names of the copies must be durable before the database calls the write superseded,
    // because after that no recovery would look for these texts again.
    sync_bundle_directory(root);
    write_step("presentation-rescue:copied");

    std::string diagnostic;
    switch (why) {
        case Interruption::LiveChanged:
            diagnostic = "superseded by an outside edit of presentation.json";
            break;
        case Interruption::StageMissing:
            diagnostic = "superseded: the staged presentation was deleted";
            break;
        case Interruption::StageAltered:
            diagnostic = "superseded: the staged presentation was altered";
            break;
        case Interruption::LiveNotRegular:
            diagnostic = "superseded: presentation.json was replaced by an entry that is not a regular file";
            break;
    }
    // The copies are recorded by file name alone, relative to the bundle, while the notices
    // further down give the full path for the user.
    if (live_copy) diagnostic += fmt::format("; outside edit kept as {}", live_copy->filename().string());
    if (stage_copy) diagnostic += fmt::format("; unsaved write kept as {}", stage_copy->filename().string());
    const int64_t t = sql::i64(now);
    begin_write(db, "failed to begin superseding presentation write");
    try {
        // A count other than 1 means the operation was not open any more, and the throw rolls the
        // whole closing back.
        const int closed = sql_step("failed to supersede presentation operation", [&] {
            return close_operation(db, pending.operation_id.str(), kPresentationWriteKind, "superseded", t);
        });
        if (closed != 1) throw Err::invalid_data("pending presentation operation is not unfinished");
        sql_step("failed to supersede presentation operation", [&] {
            SQLite::Statement q(db,
                                "UPDATE presentation_write_checkpoints SET diagnostic = ?1 WHERE operation_id = ?2");
            q.bind(1, diagnostic);
            q.bind(2, pending.operation_id.str());
            q.exec();
        });
        // Only the pending reference is cleared. The observed hash and the revision keep their old
        // values on purpose: their difference from the live file is what makes the following
        // reconciliation adopt it. The condition on the operation ID keeps a different pending
        // write from being released.
        const int released = sql_step("failed to release presentation coordination", [&] {
            SQLite::Statement q(
                db,
                "UPDATE presentation_coordination SET pending_operation_id = NULL, "
                "updated_at_unix_ms = max(updated_at_unix_ms, ?1) WHERE singleton = 1 AND pending_operation_id = ?2");
            q.bind(1, t);
            q.bind(2, pending.operation_id.str());
            return q.exec();
        });
        if (released != 1) throw Err::conflict("presentation operation is no longer the active pending write");
        sql::exec(db, "COMMIT", "failed to commit superseding presentation write");
    } catch (...) {
        sql::rollback_quietly(db);
        throw;
    }
    write_step("presentation-rescue:superseded");
    // The stage goes only after the commit and only if its text was copied. Removed earlier, it
    // would be missing for a retry after a failed commit; a stage without a copy is left where it
    // is.
    if (stage_copy) ::unlink(staged.c_str());

    const std::string live_path = (root / kPresentationFileName).string();
    // Gives a sentence with a leading space, or nothing, so that it can follow a finished sentence
    // in the formats below without leaving a gap.
    auto kept = [](const std::optional<fs::path>& copy, std::string_view what) {
        return copy ? fmt::format(" A copy of {} was kept: {}.", what, copy->string()) : std::string();
    };
    // Notices are added after the commit, so an attempt that threw earlier does not tell the user
    // about a change that was not recorded.
    switch (why) {
        case Interruption::LiveChanged: {
            std::string where;
            if (live_copy && stage_copy)
                where = fmt::format(
                    "Copies of both versions were kept: {} (the other program's) and {} (the change that was being "
                    "saved).",
                    live_copy->string(), stage_copy->string());
            else if (live_copy)
                where = fmt::format("A copy of the other program's version was kept: {}.", live_copy->string());
            else if (stage_copy)
                where = fmt::format(
                    "The other program deleted the file; a copy of the change that was being saved was kept: {}.",
                    stage_copy->string());
            else
                where = "No copy could be kept: both versions were gone.";
            notices.push_back(
                fmt::format("{} was changed by another program while Korvel was saving it. The other program's version "
                            "is now in use. {}",
                            live_path, where));
            break;
        }
        // The caller found the old text in the live file here, so its copy is described as the
        // previous version and not as the work of another program. The same holds for an altered
        // stage.
        case Interruption::StageMissing:
            notices.push_back(
                fmt::format("A change to {} could not be saved: another program deleted it before Korvel had saved it. "
                            "The previous "
                            "version is still in use.{}",
                            live_path, kept(live_copy, "the previous version")));
            break;
        case Interruption::StageAltered:
            notices.push_back(fmt::format(
                "A change to {} could not be saved: another program altered it before Korvel had saved it. The "
                "previous "
                "version is still in use.{}{}",
                live_path, kept(live_copy, "the previous version"), kept(stage_copy, "the altered change")));
            break;
        // Only the stage can have a copy worth naming, since the live entry is not followed.
        case Interruption::LiveNotRegular:
            notices.push_back(
                fmt::format("{} was replaced by something that is not a regular file while Korvel was saving it; it is "
                            "left as it is "
                            "and not used.{}",
                            live_path, kept(stage_copy, "the change that was being saved")));
            break;
    }
}

}  // namespace

// Checks the fixed head and tail and the exact length before cutting out the ID. For
// "presentation.json" the head has 32 characters, so a stage name has 32 + 36 + 4 = 72. The shape
// must stay in step with staged_file_name, or leftover stages would no longer be recognized.
bool is_stage_name(std::string_view name, std::string_view file_name, std::string* operation) {
    const std::string head = fmt::format(".{}.korvel-write-", file_name);
    constexpr std::string_view tail = ".tmp";
    if (!name.starts_with(head) || !name.ends_with(tail) || name.size() != head.size() + 36 + tail.size()) return false;
    const std::string_view id = name.substr(head.size(), 36);
    try {
        // Printing the parsed ID and comparing it rejects a spelling that parses but is not the
        // one the store writes.
        if (parse_uuid("staged operation ID", id).str() != id) return false;
    } catch (const Err&) {
        return false;
    }
    // Written only on success, so the caller's string is unchanged when the answer is false.
    if (operation) *operation = std::string(id);
    return true;
}

void remove_unnamed_stages(const fs::path& dir, const std::function<bool(std::string_view name)>& is_unnamed_stage) {
    std::error_code ec;
    std::vector<fs::path> stale;
    // With the error code, a directory that cannot be opened gives an empty walk instead of an
    // exception, and nothing is removed.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (!is_unnamed_stage(name)) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a link or a directory that bears a stage name stays.
        // Paths are collected first and unlinked after the walk, because changing a directory
        // during iteration leaves open which entries are seen.
        if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) stale.push_back(e.path());
    }
    for (const auto& p : stale) ::unlink(p.c_str());
    if (!stale.empty()) sync_bundle_directory(dir);
}

// Reads the pending operation, checks that its record is consistent, and then lets the live hash
// decide. With old text A and new text B: live B needs only the database part, live A with stage B
// is published, and live A without that stage, or a live file that is missing or holds C, is
// superseded.
void recover_pending_presentation(SQLite::Database& db, const fs::path& root, uint64_t now,
                                  std::vector<std::string>& notices) {
    const auto pending_text = sql_step("failed to read pending presentation operation", [&] {
        SQLite::Statement q(db, "SELECT pending_operation_id FROM presentation_coordination WHERE singleton = 1");
        if (!q.executeStep()) throw Err::invalid_data("missing presentation_coordination singleton");
        return sql::opt_text(q.getColumn(0));
    });
    if (!pending_text) return;
    PendingPresentationWrite pending;
    pending.operation_id = parse_uuid("pending presentation operation ID", *pending_text);
    struct Row {
        std::string kind;
        std::optional<std::string> terminal;
    };
    // The join gives no row when either the operation or its checkpoint is missing. The lambda
    // fills `pending` as a side effect and returns just the two values that are tested next.
    const auto row = sql_step("failed to load pending presentation checkpoint", [&]() -> std::optional<Row> {
        SQLite::Statement q(
            db,
            "SELECT o.kind, o.terminal_state, c.expected_hash, c.target_hash, c.target_presentation_revision, "
            "c.staged_file_name FROM workspace_operations o "
            "JOIN presentation_write_checkpoints c ON c.operation_id = o.operation_id WHERE o.operation_id = ?1");
        q.bind(1, *pending_text);
        if (!q.executeStep()) return std::nullopt;
        Row r{sql::text(q.getColumn(0)), sql::opt_text(q.getColumn(1))};
        pending.expected_hash = sql::opt_text(q.getColumn(2));
        pending.target_hash = sql::text(q.getColumn(3));
        pending.target_presentation_revision = sql::u64(q.getColumn(4));
        pending.staged_file_name = sql::text(q.getColumn(5));
        return r;
    });
    if (!row) throw Err::invalid_data("pending presentation operation is missing its checkpoint");
    // A terminal state means the operation was already closed, which contradicts its being named
    // as pending.
    if (row->kind != kPresentationWriteKind || row->terminal)
        throw Err::invalid_data("pending presentation operation is not resumable");
    // This name is joined to the root and later renamed or unlinked, so only the name derived from
    // the operation ID is accepted, not whatever the row contains.
    if (pending.staged_file_name != staged_file_name(kPresentationFileName, pending.operation_id))
        throw Err::invalid_data("pending presentation operation has an unexpected staged file name");
    check_timestamp(now);

    std::optional<std::string> live;
    try {
        live = regular_file_hash(root / kPresentationFileName, "presentation.json");
    } catch (const Err& e) {
        // InvalidData here means that the live entry is not a regular file. Other errors say
        // nothing about what is there, so they go to the caller and the operation stays pending.
        if (e.kind() != Err::Kind::InvalidData) throw;
        supersede_pending_write(db, root, pending, now, notices, Interruption::LiveNotRegular);
        return;
    }
    // The rename had already happened, so the stage is gone and only the database has to catch up.
    // That is why this test comes before the stage is looked at.
    if (live && *live == pending.target_hash) {
        finalize_presentation_write(db, root, pending, now);
        return;
    }
    // Two empty values are equal too: when the write was to create the first presentation.json, no
    // expected hash was recorded and the file is still absent.
    if (live == pending.expected_hash) {
        // A stage that is not a regular file (a directory, a link) is refused as before.
        const auto stage = regular_file_hash(root / pending.staged_file_name, "pending presentation stage");
        if (!stage || *stage != pending.target_hash) {
            supersede_pending_write(db, root, pending, now, notices,
                                    stage ? Interruption::StageAltered : Interruption::StageMissing);
            return;
        }
        // Both files are hashed once more just before the rename, since the rename replaces
        // whatever then bears the live name. A change noticed here throws and leaves the operation
        // pending for the next recovery.
        ensure_staged_presentation_matches(root / pending.staged_file_name, pending);
        ensure_presentation_matches_expected(root, pending);
        publish_staged_presentation(root, pending.staged_file_name, "presentation-recovery:renamed");
        finalize_presentation_write(db, root, pending, now);
        return;
    }
    supersede_pending_write(db, root, pending, now, notices, Interruption::LiveChanged);
}

// Adopts the live file by comparing it with the coordination row and updating that row and the
// commit revision in one transaction. An unusable file returns before the database is read, so the
// row keeps the last state that was readable.
void reconcile_presentation(SQLite::Database& db, const fs::path& root, uint64_t now) {
    PresentationFile f = inspect_presentation_file(root);
    if (f.invalid()) return;
    // These defaults stand for a missing file: a deleted presentation.json is adopted as no hash
    // and revision 0.
    std::optional<std::string> live_hash;
    uint64_t live_revision = 0;
    if (auto* p = f.present()) {
        live_hash = p->hash;
        live_revision = p->document.presentation_revision;
    }
    struct Row {
        std::optional<std::string> hash;
        uint64_t revision;
        std::optional<std::string> pending;
    };
    const Row row = sql_step("failed to read presentation coordination state", [&] {
        SQLite::Statement q(
            db,
            "SELECT observed_hash, presentation_revision, pending_operation_id FROM presentation_coordination "
            "WHERE singleton = 1");
        if (!q.executeStep()) throw Err::invalid_data("missing presentation_coordination singleton");
        return Row{sql::opt_text(q.getColumn(0)), sql::u64(q.getColumn(1)), sql::opt_text(q.getColumn(2))};
    });
    if (row.pending) throw Err::conflict("cannot reconcile presentation while a write is pending");
    // The hash alone would reveal an edit that kept its revision number. The revision is compared
    // as well, so a row with the right hash but another number is also corrected.
    if (row.hash == live_hash && row.revision == live_revision) return;
    check_timestamp(now);
    const int64_t t = sql::i64(now);
    begin_write(db, "failed to begin external presentation reconciliation");
    try {
        // The row was read outside the transaction, so the update repeats the values seen then and
        // changes nothing if one of them moved. IS is needed for the hash because it matches NULL
        // with NULL, which "=" does not.
        const int changed = sql_step("failed to reconcile external presentation coordination", [&] {
            SQLite::Statement q(db,
                                "UPDATE presentation_coordination SET observed_hash = ?1, presentation_revision = ?2, "
                                "updated_at_unix_ms = max(updated_at_unix_ms, ?3) WHERE singleton = 1 AND "
                                "pending_operation_id IS NULL AND observed_hash IS ?4 AND presentation_revision = ?5");
            sql::bind_opt(q, 1, live_hash);
            if (!sql::fits_i64(live_revision)) throw std::runtime_error("presentation revision exceeds SQLite range");
            q.bind(2, sql::i64(live_revision));
            q.bind(3, t);
            sql::bind_opt(q, 4, row.hash);
            q.bind(5, sql::i64(row.revision));
            return q.exec();
        });
        if (changed != 1) throw Err::conflict("presentation write began while reconciling an external edit");
        const uint64_t revision = sql_step("failed to read Structured Folder revision for external presentation", [&] {
            SQLite::Statement q(db, "SELECT folder_id, commit_revision FROM workspace_state WHERE singleton = 1");
            if (!q.executeStep()) throw std::runtime_error("missing workspace_state singleton");
            (void)parse_uuid("Folder ID", sql::text(q.getColumn(0)));
            return sql::u64(q.getColumn(1));
        });
        // An outside edit counts as one commit: revision 41 becomes 42. It shares the transaction
        // with the adoption, so neither can be stored without the other.
        sql_step("failed to advance Workspace revision for external presentation", [&] {
            if (!sql::fits_i64(revision + 1)) throw std::runtime_error("commit revision exceeds SQLite range");
            SQLite::Statement q(db,
                                "UPDATE workspace_state SET commit_revision = ?1, "
                                "updated_at_unix_ms = max(updated_at_unix_ms, ?2) WHERE singleton = 1");
            q.bind(1, sql::i64(revision + 1));
            q.bind(2, t);
            q.exec();
        });
        write_step("presentation-reconcile:adopting");
        sql::exec(db, "COMMIT", "failed to commit external presentation reconciliation");
    } catch (...) {
        sql::rollback_quietly(db);
        throw;
    }
}

// The lock covers the whole sequence. Recovery must come before reconciliation, which throws
// Conflict on a pending write, and both come before the cleanup, which takes stages of the
// presentation for leftovers without asking the database.
void recover_bundle_on_open(SQLite::Database& db, const fs::path& root, std::vector<std::string>& notices) {
    BundleWriteLock lock(root);
    recover_pending_presentation(db, root, current_unix_ms(), notices);
    reconcile_presentation(db, root, current_unix_ms());
    // Stages of writes that were killed or failed before their preparation committed: no operation
    // names them, and no write is under way while the lock is held.
    remove_unnamed_stages(root,
                          [](std::string_view name) { return is_stage_name(name, kPresentationFileName, nullptr); });
    // Notes are settled as far as the bundle lets them be (it may sit on a read-only volume): what
    // cannot be settled now is settled by the member's next note write, which reports a failure.
    try {
        // A store error in the first call also skips the removal of note stages, which then waits
        // for a later opening. Exceptions of other types are not caught here and make the opening
        // fail.
        recover_member_note_writes(db, root, current_unix_ms(), std::nullopt);
        remove_unnamed_note_stages(db, root);
    } catch (const StructuredFolderStoreError&) {}
}

}  // namespace korvel::folder_store::structured
