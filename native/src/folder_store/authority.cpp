// The authority transitions of the folder store (transitions.hpp): the dispatcher, its five arms
// (promotion, storage conversion, removal of workspace data, forgetting, Open as Copy) and the profile
// bodies they call. Every arm runs with the folder store mutex and the transition lock held.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <tuple>

#include <SQLiteCpp/Statement.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/paths.hpp"
#include "folder_store/state.hpp"
#include "folder_store/store_sql.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/presentation_document.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/structured/value_sql.hpp"
#include "folder_store/transitions.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace korvel::folder_store {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace store_sql;
using namespace transitions;
namespace st = structured;

namespace {

constexpr std::string_view kTimeRange = "Folder transition timestamp exceeds SQLite range";

// lstat looks at the entry itself, so a dangling symbolic link counts as present. Destinations are
// tested with this, and such a link would be in the way there too.
bool exists_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Used for clean-up, where the error that led to it matters more: failures are dropped, and a path
// that does not exist is no error.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// The path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string lossy(const fs::path& p) {
    std::string s = p.string(), out;
    std::string_view rest = s;
    // One replacement is written for each bad byte, and the search resumes right after it. For the
    // bytes a, FF, b the offset is 1: "a" is copied, U+FFFD appended, and "b" is left for the next
    // round.
    while (auto at = utils::invalid_utf8_at(rest)) {
        out.append(rest.substr(0, *at));
        out.append("\xEF\xBF\xBD");
        rest.remove_prefix(*at + 1);
    }
    out.append(rest);
    return out;
}

std::string canonical_text(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::canonical(p, ec);
    // A path that cannot be resolved, for example because it is missing, is returned as given
    // rather than failing an operation that has already completed.
    return lossy(ec ? p : c);
}

// After a failed step: the row is marked "failed" and the step's error rethrown (the marking's error
// instead when marking fails).
[[noreturn]] void fail_operation(SQLite::Database& db, const std::string& op, uint64_t now, std::exception_ptr error) {
    // Control does not come back from here, so callers undo their changes on disk before they call
    // it.
    mark_folder_operation(db, op, "failed", "failed", now);
    std::rethrow_exception(error);
}

// Writes the folder, location and binding rows one after another and opens no transaction itself.
// The caller has to wrap it in one, or a failure halfway would leave a Folder without a location
// or binding.
void insert_folder_rows(SQLite::Database& db, const ResolvedFolderPath& resolved, const std::string& folder_id,
                        std::string_view kind, const std::string& locator, const std::string& generation,
                        const std::string& op, int64_t t) {
    // A Folder forgotten earlier (its row retired, its binding dropped) whose bundle comes back (a
    // portable folder on a drive plugged in again) is the same Folder: its row is revived under its id
    // rather than refused as a second one.
    SQLite::Statement revive(
        db,
        "UPDATE folders SET lifecycle = 'active', entity_revision = entity_revision + 1, "
        "updated_at_unix_ms = max(updated_at_unix_ms, ?2) WHERE folder_id = ?1 AND lifecycle = 'retired'");
    revive.bind(1, folder_id);
    revive.bind(2, t);
    // No changed row means that no retired Folder has this id, so a new one is inserted at
    // revision 1. A revived row keeps its creation time and moves its revision up by one, say from
    // 3 to 4; max() keeps its update time from going backwards when the clock was set back.
    if (revive.exec() == 0) {
        SQLite::Statement f(
            db,
            "INSERT INTO folders (folder_id, lifecycle, entity_revision, created_at_unix_ms, updated_at_unix_ms) "
            "VALUES (?1, 'active', 1, ?2, ?2)");
        f.bind(1, folder_id);
        f.bind(2, t);
        f.exec();
    }
    const PlatformIdentity id = folder_platform_identity(resolved.normalized_path);
    // A registered folder that is gone (kept, missing) may have left its device and inode to a new
    // directory made since: that evidence no longer names it and is dropped. A live directory seen at
    // another path (a bind mount) is refused in words.
    if (id.volume_id && id.platform_file_id) {
        // The holders are collected first and the query ends with its scope, so the updates below
        // do not change the table while a SELECT is still stepping through it.
        std::vector<std::pair<std::string, std::string>> holders;
        {
            SQLite::Statement q(
                db,
                "SELECT location_id, normalized_path FROM folder_locations WHERE location_state = 'current' "
                "AND volume_id = ?1 AND platform_file_id = ?2 AND folder_id <> ?3");
            q.bind(1, *id.volume_id);
            q.bind(2, *id.platform_file_id);
            q.bind(3, folder_id);
            while (q.executeStep()) holders.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
        }
        for (const auto& [location, path] : holders) {
            struct stat st {};
            // Evidence is dropped only when lstat says ENOENT. A path that exists keeps it, and so
            // does one that fails for another reason, such as missing permission, since that does
            // not prove the folder gone. A path with a NUL byte is skipped because c_str() would
            // cut it short and test a different path. errno is read straight after the failed
            // lstat.
            if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT) continue;
            SQLite::Statement u(
                db, "UPDATE folder_locations SET volume_id = NULL, platform_file_id = NULL WHERE location_id = ?1");
            u.bind(1, location);
            u.exec();
        }
    }
    // Has to follow the loop above: a device and inode still recorded for a vanished folder would
    // otherwise make this new directory look like a second path to it.
    refuse_second_path_of_registered_folder(db, folder_id, resolved.normalized_path, id);
    SQLite::Statement l(
        db,
        "INSERT INTO folder_locations (location_id, folder_id, normalized_path, display_path, volume_id, "
        "platform_file_id, location_state, availability, first_observed_at_unix_ms, last_observed_at_unix_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'current', 'available', ?7, ?7)");
    l.bind(1, new_uuid_v4());
    l.bind(2, folder_id);
    l.bind(3, resolved.normalized_path);
    l.bind(4, resolved.display_path);
    // bind with an index alone stores NULL, which is how a missing volume or file id is recorded.
    if (id.volume_id)
        l.bind(5, *id.volume_id);
    else
        l.bind(5);
    if (id.platform_file_id)
        l.bind(6, *id.platform_file_id);
    else
        l.bind(6);
    l.bind(7, t);
    l.exec();
    SQLite::Statement b(db,
                        "INSERT INTO folder_bindings (folder_id, authority_kind, bundle_locator, bundle_generation, "
                        "transition_operation_id) VALUES (?1, ?2, ?3, ?4, ?5)");
    b.bind(1, folder_id);
    b.bind(2, std::string(kind));
    b.bind(3, locator);
    b.bind(4, generation);
    b.bind(5, op);
    b.exec();
}

// A profile-configured Folder whose current location is `normalized` (its registration survives a
// hidden header, for one) gives way to a bundle registered there: it is retired as forgetting retires
// a Folder, in the caller's transaction, so that the new current location does not meet it on the
// unique index.
void retire_configured_folder_at(SQLite::Database& db, const std::string& normalized, int64_t t) {
    sql_step("failed to retire the Configured Folder at the registered path", [&] {
        std::vector<std::string> ids;
        {
            // The query asks for the profile-configured kind, so a structured binding at the same
            // path is not retired here. The ids are read out before the loop because its
            // statements change the very tables this query joins.
            SQLite::Statement q(
                db,
                "SELECT f.folder_id FROM folder_locations l "
                "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                "JOIN folder_bindings b ON b.folder_id = f.folder_id AND b.authority_kind = 'profile-configured' "
                "WHERE l.normalized_path = ?1 AND l.location_state = 'current'");
            q.bind(1, normalized);
            while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
        }
        for (const auto& id : ids) {
            // The rows that hang on the Folder go first and the Folder row is retired last. The
            // location and the Folder are kept as history, so the id can be revived later by
            // insert_folder_rows.
            for (const char* sql :
                 {"DELETE FROM folder_presentations WHERE folder_id = ?1",
                  "DELETE FROM folder_bindings WHERE folder_id = ?1",
                  "UPDATE folder_locations SET location_state = 'history', "
                  "last_observed_at_unix_ms = max(last_observed_at_unix_ms, ?2) "
                  "WHERE folder_id = ?1 AND location_state = 'current'",
                  "UPDATE folders SET lifecycle = 'retired', updated_at_unix_ms = max(updated_at_unix_ms, ?2) "
                  "WHERE folder_id = ?1"}) {
                SQLite::Statement q(db, sql);
                q.bind(1, id);
                // The two DELETE statements have just ?1, and SQLiteCpp throws when an index is
                // out of range, so the time is bound only where the statement has a second
                // parameter.
                if (q.getBindParameterCount() > 1) q.bind(2, t);
                q.exec();
            }
        }
    });
}

// Fills the staged directory, gives it its final name and returns the revision of the presentation
// written into it. It removes nothing on failure: the error may come before or after the rename,
// so the caller clears both paths.
uint64_t build_local_bundle(const fs::path& staging, const fs::path& bundle, const std::string& folder_id,
                            const std::string& generation, uint64_t now,
                            const std::optional<FolderPresentationDocument>& profile_doc,
                            const std::optional<std::string>& display_name, const std::vector<json>& views) {
    const uint64_t revision = structured_mapped([&] {
        auto store = st::StructuredFolderStore::create(staging, st::Uuid::parse("Folder ID", folder_id),
                                                       st::Uuid::parse("store generation", generation), now);
        auto doc = st::StructuredPresentationDocument::from_json(
            seed_structured_presentation(profile_doc, display_name, views));
        return store.replace_authored_presentation(0, std::move(doc), now).presentation_revision;
    });  // the bundle's connection is closed before the directory moves
    transition_step("promote:built");
    // Staging and bundle are siblings, so the rename stays within one file system and the bundle
    // appears under its final name complete or not at all.
    if (::rename(staging.c_str(), bundle.c_str()) != 0)
        throw ProfileStoreError::io("failed to publish Structured Folder bundle", std::strerror(errno));
    // The new name is an entry of the parent directory, so it is the parent that is synced, before
    // the registry starts to name the bundle.
    st::sync_bundle_directory(bundle.parent_path());
    return revision;
}

// Another process on the same home tree (the browser capture, a start without the session bus) may
// still hold the database: its runtime closes connections that went unused for a few seconds, so the
// hold is tried again for a while before the conversion is refused in words.
std::unique_ptr<st::BundleCopyHold> hold_for_copy(const fs::path& source) {
    constexpr auto kPatience = std::chrono::seconds(12);
    // The steady clock keeps the wait at its length when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        try {
            return std::make_unique<st::BundleCopyHold>(source);
        } catch (const st::StructuredFolderStoreError& e) {
            const std::string why = e.what();
            // The cause is recognised by the words of the message. If the text thrown by
            // BundleCopyHold changes and has none of these words, a busy database fails at once
            // instead of being retried.
            const bool in_use = why.find("in use") != std::string::npos || why.find("locked") != std::string::npos ||
                                why.find("busy") != std::string::npos;
            if (!in_use) throw map_structured_error(e);
            // The deadline is tested after a failed attempt, so at least one attempt is made, and
            // a slow last one may end after the limit. With a pause of 200 ms, 12 seconds allow at
            // most about 60 attempts.
            if (std::chrono::steady_clock::now() >= deadline)
                throw ProfileStoreError::io("failed to settle Structured Folder journal before copying",
                                            "the workspace is in use by another Korvel window or the browser capture; "
                                            "close it there and try again");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The compatibility check comes before the open. The store is local to the lambda and is gone when
// the verified state is returned, so convert can then take its exclusive hold on the same bundle
// without meeting this connection.
st::VerifiedWorkspaceState open_and_verify(const fs::path& root) {
    return structured_mapped([&] {
        st::reject_incompatible_bundle(root);
        auto store = st::StructuredFolderStore::open(root);
        return store.verify();
    });
}

// A copy this store's own earlier conversion left at `to` (it crashed, or its clean-up failed): never
// the binding's bundle, so it may be replaced.
bool is_stale_conversion_copy(SQLite::Database& db, const std::string& folder_id, const fs::path& to) {
    // The journal has to show an unfinished or failed conversion of this Folder to this same path
    // that set out to copy ("copies" is 1). A row with "copies" 0 found a bundle already there, so
    // it proves nothing about who made it, and a completed conversion does not count either. The
    // path is compared as text with what convert writes under "to".
    return sql_step("failed to read Folder transition journal", [&] {
        SQLite::Statement q(
            db,
            "SELECT 1 FROM folder_operations WHERE kind = 'convert-storage' "
            "AND (terminal_state IS NULL OR terminal_state = 'failed') "
            "AND json_extract(payload_json, '$.folderId') = ?1 AND json_extract(payload_json, '$.to') = ?2 "
            "AND json_extract(checkpoint_json, '$.copies') = 1");
        q.bind(1, folder_id);
        q.bind(2, to.string());
        return q.executeStep();
    });
}

}  // namespace

// ---- bodies ----

void FolderStore::switch_to_structured_local(const std::string& normalized_path, const std::string& display_path,
                                             const std::string& folder_id, const std::string& generation,
                                             const std::string& operation_id, uint64_t now, bool clear_presentation) {
    SQLite::Database& db = profile.connection();
    // Converted before the transaction begins, so a time outside the signed range fails with no
    // row touched.
    const int64_t t = checked_i64(now);
    // The locator is relative to the store's home. promote builds the same path as home /
    // "workspaces" / id, and the two have to stay in step or the binding would name a directory
    // that is not there.
    const std::string locator = "workspaces/" + folder_id;
    in_transaction(
        db, "failed to begin Structured Folder promotion switch", "failed to commit Structured Folder promotion switch",
        [&] {
            // promote sets the flag when the folder was profile-configured. Its document has by
            // then been used to seed the bundle, so from here on the bundle holds the
            // presentation.
            if (clear_presentation)
                sql_step("failed to clear profile presentation before promotion", [&] {
                    SQLite::Statement q(db, "DELETE FROM folder_presentations WHERE folder_id = ?1");
                    q.bind(1, folder_id);
                    q.exec();
                });
            // This finds a row in any lifecycle, retired ones included. A retired Folder therefore
            // takes the update branch, where the condition on active matches nothing and the
            // promotion is refused, instead of being revived by the insert branch.
            const bool exists = sql_step("failed to check Folder existence", [&] {
                SQLite::Statement q(db, "SELECT 1 FROM folders WHERE folder_id = ?1");
                q.bind(1, folder_id);
                return q.executeStep();
            });
            if (exists) {
                const int changed = sql_step("failed to switch promoted Structured Folder binding", [&] {
                    SQLite::Statement q(
                        db,
                        "UPDATE folder_bindings SET authority_kind = 'structured-local', bundle_locator = ?2, "
                        "bundle_generation = ?3, transition_operation_id = ?4 WHERE folder_id = ?1 "
                        "AND folder_id IN (SELECT folder_id FROM folders WHERE lifecycle = 'active')");
                    q.bind(1, folder_id);
                    q.bind(2, locator);
                    q.bind(3, generation);
                    q.bind(4, operation_id);
                    return q.exec();
                });
                // Throwing inside the transaction also undoes the deletion of the profile
                // presentation above.
                if (changed != 1)
                    throw ProfileStoreError::invalid(
                        fmt::format("Folder {} has no active registration to promote (it was forgotten)", folder_id));
            } else {
                sql_step("failed to materialize promoted Structured Folder", [&] {
                    insert_folder_rows(db, ResolvedFolderPath{normalized_path, display_path}, folder_id,
                                       "structured-local", locator, generation, operation_id, t);
                });
            }
            // Part of the same transaction, so the change set moves together with the binding it
            // announces.
            bump_profile_change_set(db, operation_id, folder_id, now);
        });
}

// Registers a bundle that lies in the folder itself, hence the fixed relative locator. Both
// bind_existing_portable and open_as_copy end here, the first with the id found in the bundle, the
// second with a newly made one.
void FolderStore::register_structured_binding(const ResolvedFolderPath& resolved, const std::string& folder_id,
                                              const std::string& generation, const std::string& operation_id,
                                              uint64_t now) {
    SQLite::Database& db = profile.connection();
    const int64_t t = checked_i64(now);
    in_transaction(db, "failed to begin Structured Folder registration",
                   "failed to commit Structured Folder registration", [&] {
                       // Comes first because the insert adds a current location for the same path.
                       // Both are in one transaction, so when the insert fails the Configured
                       // Folder is not left retired.
                       retire_configured_folder_at(db, resolved.normalized_path, t);
                       sql_step("failed to register Structured Folder binding", [&] {
                           insert_folder_rows(db, resolved, folder_id, "structured-portable", ".korvel", generation,
                                              operation_id, t);
                       });
                       bump_profile_change_set(db, operation_id, folder_id, now);
                   });
}

AuthorityTransitionCommit FolderStore::bind_existing_portable(const ResolvedFolderPath& resolved,
                                                              const std::string& folder_id, const fs::path& bundle_dir,
                                                              uint64_t now) {
    SQLite::Database& db = profile.connection();
    const std::string op = new_uuid_v4();
    // The bundle is verified and prepared before the journal row is written, so a damaged or
    // incompatible one is refused without leaving an operation behind.
    const std::string generation = open_and_verify(bundle_dir).store_generation.str();
    auto conflicts = prepare_structured_workspace(bundle_dir, now);
    // The row starts at "switching" because there is nothing to stage: the bundle already lies
    // where the binding will point.
    begin_folder_operation(db, op, "bind-portable", "switching", json{{"folderId", folder_id}}, folder_id, now);
    register_structured_binding(resolved, folder_id, generation, op, now);
    mark_folder_operation(db, op, "completed", "completed", now);
    return {resolved.normalized_path, lossy(bundle_dir), std::move(conflicts), folder_id, op, 0, false};
}

void FolderStore::update_structured_binding(const std::string& folder_id, const std::string& kind,
                                            const std::string& locator, const std::string& generation,
                                            const std::string& operation_id, uint64_t now) {
    SQLite::Database& db = profile.connection();
    // Called for its range check alone; the value is not needed, but a bad time has to fail before
    // the transaction opens.
    checked_i64(now);
    in_transaction(
        db, "failed to begin Structured Folder convert switch", "failed to commit Structured Folder convert switch",
        [&] {
            const int changed = sql_step("failed to update Structured Folder binding", [&] {
                SQLite::Statement q(
                    db,
                    "UPDATE folder_bindings SET authority_kind = ?2, bundle_locator = ?3, bundle_generation = ?4, "
                    "transition_operation_id = ?5 WHERE folder_id = ?1");
                q.bind(1, folder_id);
                q.bind(2, kind);
                q.bind(3, locator);
                q.bind(4, generation);
                q.bind(5, operation_id);
                return q.exec();
            });
            // The source is deleted once this commits: a binding that is no longer there must not let it go.
            if (changed != 1)
                throw ProfileStoreError::invalid(fmt::format("Folder {} has no binding to convert", folder_id));
            bump_profile_change_set(db, operation_id, folder_id, now);
        });
}

// Forgetting changes registry rows and leaves the bundle's files alone, so a portable folder can
// be registered again later under the same id. The Folder is named by id, which lets a caller
// forget one whose path it does not know; root_path merely sets the path reported back.
AuthorityTransitionCommit FolderStore::forget_workspace_by_id(const std::string& folder_id_text,
                                                              const std::optional<std::string>& root_path,
                                                              const std::string& expected_kind, uint64_t now,
                                                              const TransitionRecheck& recheck) {
    SQLite::Database& db = profile.connection();
    const std::string folder_id = parse_uuid("Folder ID", folder_id_text);
    // The joins demand an active Folder, a current location and a binding together. A Folder
    // lacking one of them, such as one already forgotten, is reported as not found.
    auto row = sql_step("failed to resolve Folder ID for Forget Workspace",
                        [&]() -> std::optional<std::pair<std::string, std::string>> {
                            SQLite::Statement q(
                                db,
                                "SELECT b.authority_kind, l.normalized_path FROM folder_bindings b "
                                "JOIN folders f ON f.folder_id = b.folder_id AND f.lifecycle = 'active' "
                                "JOIN folder_locations l ON l.folder_id = f.folder_id AND l.location_state = 'current' "
                                "WHERE b.folder_id = ?1");
                            q.bind(1, folder_id);
                            if (!q.executeStep()) return std::nullopt;
                            return std::make_pair(q.getColumn(0).getString(), q.getColumn(1).getString());
                        });
    if (!row) throw ProfileStoreError::invalid("Folder registration not found");
    const std::string& kind = row->first;
    const bool structured = kind == "structured-local" || kind == "structured-portable";
    // "*" and "structured" accept both storage kinds, because the structured test stands beside
    // this one. A concrete kind has to match exactly: "structured-local" refuses a binding that
    // has become "structured-portable" since the caller looked.
    const bool matches = expected_kind == "*" || expected_kind == "structured" || expected_kind == kind;
    if (!structured || !matches)
        throw ProfileStoreError::invalid("Forget Workspace requires a Structured Folder binding");
    // The binding is read again just before the change and shown to the caller's check. A refusal,
    // or a binding that is gone or no longer structured, returns with skipped set and the nil id
    // as operation, before a journal row exists.
    if (recheck) {
        const auto binding = read_folder_binding(db, row->second);
        const auto* sb = binding ? std::get_if<StructuredBinding>(&*binding) : nullptr;
        const bool wanted =
            sb && recheck(RecheckedFolder{folder_id, row->second, structured_bundle_root(row->second, *sb),
                                          sb->storage == StorageKind::Local ? WorkspaceStorageMode::Local
                                                                            : WorkspaceStorageMode::Portable});
        if (!wanted) {
            AuthorityTransitionCommit kept{
                row->second, "", {}, folder_id, std::string(kNilUuid), 0, kind == "structured-local"};
            kept.skipped = true;
            return kept;
        }
    }
    const std::string op = new_uuid_v4();
    begin_folder_operation(db, op, "forget-workspace", "switching", json{{"folderId", folder_id}}, folder_id, now);
    const int64_t t = checked_i64(now);
    in_transaction(db, "failed to begin Forget Workspace", "failed to commit Forget Workspace", [&] {
        // Losing the old presentation row is optional: an error here is dropped and the Folder is
        // still forgotten. The steps after it are not optional, and an error in one of them ends
        // the whole transaction.
        try {
            SQLite::Statement q(db, "DELETE FROM folder_presentations WHERE folder_id = ?1");
            q.bind(1, folder_id);
            q.exec();
        } catch (const std::exception&) {}
        sql_step("failed to drop Folder binding", [&] {
            SQLite::Statement q(db, "DELETE FROM folder_bindings WHERE folder_id = ?1");
            q.bind(1, folder_id);
            q.exec();
        });
        // The location is kept as history instead of being deleted, and no longer counts as
        // current for its path, so another Folder can be registered there.
        sql_step("failed to archive Folder location", [&] {
            SQLite::Statement q(db,
                                "UPDATE folder_locations SET location_state = 'history', "
                                "last_observed_at_unix_ms = max(last_observed_at_unix_ms, ?2) "
                                "WHERE folder_id = ?1 AND location_state = 'current'");
            q.bind(1, folder_id);
            q.bind(2, t);
            q.exec();
        });
        // The row stays so that the id remains known; insert_folder_rows looks for exactly this
        // state when the bundle comes back.
        sql_step("failed to retire Folder record", [&] {
            SQLite::Statement q(
                db,
                "UPDATE folders SET lifecycle = 'retired', updated_at_unix_ms = max(updated_at_unix_ms, ?2) "
                "WHERE folder_id = ?1");
            q.bind(1, folder_id);
            q.bind(2, t);
            q.exec();
        });
        bump_profile_change_set(db, op, folder_id, now);
    });
    mark_folder_operation(db, op, "completed", "completed", now);
    return {root_path.value_or(row->second), "", {}, folder_id, op, 0, kind == "structured-local"};
}

// ---- arms ----

namespace {

// The bundle is built and published first and the registry switched second. A crash in between
// leaves at most directories that no binding names, together with a journal row that is still
// open, and the folder's earlier binding stays valid.
AuthorityTransitionCommit promote(FolderStore& s, const std::string& path,
                                  FolderAuthorityIntent::PromoteStructuredLocal in, uint64_t now) {
    SQLite::Database& db = s.profile.connection();
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    if (path_is_in_trash(resolved.normalized_path))
        throw ProfileStoreError::invalid("A folder in the system Trash cannot become a Workspace Folder");
    const auto binding = read_folder_binding(db, resolved.normalized_path);
    std::string folder_id;
    std::optional<FolderPresentationDocument> profile_doc;
    bool clear = false;
    if (binding && std::holds_alternative<StructuredBinding>(*binding))
        throw ProfileStoreError::invalid("Directory is already a Structured Folder");
    if (binding) {
        const auto& c = std::get<ConfiguredFolderRecord>(*binding);
        folder_id = c.folder_id;
        // A caller may pass the id it expects, but it cannot give an already registered folder
        // another one. Left out, the registered id is used.
        if (in.folder_id && parse_uuid("Folder ID", *in.folder_id) != folder_id)
            throw ProfileStoreError::invalid("Cannot override Folder ID of an existing Configured Folder");
        // The profile's document goes along to seed the new bundle; the flag then has the
        // profile's own row deleted in the switch.
        profile_doc = c.document;
        clear = true;
    } else {
        folder_id = in.folder_id ? parse_uuid("Folder ID", *in.folder_id) : new_uuid_v4();
    }
    const std::string op = new_uuid_v4(), generation = new_uuid_v4();
    const fs::path storage_root = s.home / "workspaces";
    std::error_code ec;
    fs::create_directories(storage_root, ec);
    if (ec) throw ProfileStoreError::io("failed to create Structured Folder storage root", ec.message());
    const fs::path bundle = storage_root / folder_id;
    // This refusal is also what makes the clean-up below correct: after it, whatever lies at the
    // bundle path was put there by this run and may be removed on failure.
    if (exists_entry(bundle)) throw ProfileStoreError::already_exists(bundle.string());
    // A sibling of the bundle, so that publishing is a plain rename. The second id keeps it apart
    // from a staging directory that an earlier attempt left behind.
    const fs::path staging = storage_root / fmt::format(".{}.tmp-{}", folder_id, new_uuid_v4());
    // Written before the first directory is made. The checkpoint names both paths this operation
    // can leave on disk, so they are known even when the process dies right afterwards.
    begin_folder_operation(db, op, "promote-structured-local", "staged",
                           json{{"bundleLocator", "workspaces/" + folder_id},
                                {"folderId", folder_id},
                                {"rootPath", resolved.normalized_path}},
                           folder_id, now, json{{"bundle", bundle.string()}, {"staging", staging.string()}});
    transition_step("promote:staged");
    // mkdir, unlike create_directories, fails when the entry exists, so a directory with foreign
    // content is not built upon. The mode is narrowed by the process umask.
    if (::mkdir(staging.c_str(), 0777) != 0)
        throw ProfileStoreError::io("failed to create staged Structured Folder bundle", std::strerror(errno));
    uint64_t revision = 0;
    try {
        revision = build_local_bundle(staging, bundle, folder_id, generation, now, profile_doc, in.display_name,
                                      in.saved_views);
    } catch (...) {
        // The failure may lie before or after the rename, so both names are cleared; the one that
        // does not exist costs nothing.
        remove_tree(staging);
        remove_tree(bundle);
        fail_operation(db, op, now, std::current_exception());
    }
    transition_step("promote:published");
    // The phase moves on once the bundle is in place and before the binding changes, so an open
    // row tells which of the two steps was reached.
    advance_folder_operation(db, op, "switching", now);
    transition_step("promote:switching");
    try {
        s.switch_to_structured_local(resolved.normalized_path, resolved.display_path, folder_id, generation, op, now,
                                     clear);
    } catch (...) {
        // The switch is one transaction, so after its failure no binding names the new bundle and
        // it can go.
        remove_tree(bundle);
        fail_operation(db, op, now, std::current_exception());
    }
    transition_step("promote:switched");
    // For a folder not registered before, the Folder row exists only since the switch, so the
    // operation is linked to it here.
    link_folder_operation(db, op, folder_id);
    mark_folder_operation(db, op, "completed", "completed", now);
    return {resolved.normalized_path, canonical_text(bundle), {}, folder_id, op, revision, true};
}

// Moves a bundle between the home tree and the folder itself in four steps: copy it to a staging
// name beside the destination and publish it, set the source aside by a rename, switch the
// binding, delete the source. Until the binding has switched, the old bundle is complete and can
// be renamed back.
AuthorityTransitionCommit convert(FolderStore& s, const std::string& path, WorkspaceStorageMode target, uint64_t now) {
    SQLite::Database& db = s.profile.connection();
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    const auto binding = read_folder_binding(db, resolved.normalized_path);
    const auto* sb = binding ? std::get_if<StructuredBinding>(&*binding) : nullptr;
    if (!sb) throw ProfileStoreError::invalid("Only a Structured Folder can convert storage");
    const bool to_local = target == WorkspaceStorageMode::Local;
    const fs::path source = s.structured_bundle_root(resolved.normalized_path, *sb);
    // Already stored as asked: answered with the nil operation id and without a journal row, so
    // repeating a conversion is harmless.
    if ((sb->storage == StorageKind::Local) == to_local)
        return {resolved.normalized_path, lossy(source), {}, sb->folder_id, std::string(kNilUuid), 0, to_local};
    const std::string op = new_uuid_v4();
    // Besides proving the source readable, this state is the measure for a bundle found at the
    // destination: its id, generation and commit revision are compared further down.
    const st::VerifiedWorkspaceState source_state = open_and_verify(source);
    if (source_state.folder_id.str() != sb->folder_id)
        throw ProfileStoreError::invalid("Structured Folder binding disagrees with bundle identity");
    const std::string authority = to_local ? "structured-local" : "structured-portable";
    const std::string locator = to_local ? "workspaces/" + sb->folder_id : ".korvel";
    const fs::path dest =
        to_local ? s.home / "workspaces" / sb->folder_id : fs::path(resolved.normalized_path) / ".korvel";
    if (to_local) {
        std::error_code ec;
        fs::create_directories(s.home / "workspaces", ec);
        if (ec) throw ProfileStoreError::io("failed to prepare local Structured Folder root", ec.message());
    }
    if (!dest.has_parent_path()) throw ProfileStoreError::invalid("Structured Folder destination has no parent");
    if (!source.has_parent_path()) throw ProfileStoreError::invalid("Structured Folder source has no parent");
    // Each temporary name is a sibling of the path it stands in for. The home tree and the folder
    // may lie on different file systems; the copy crosses between them, and the renames stay
    // within one directory.
    const fs::path staging = sibling_name(dest, "stage", new_uuid_v4());
    const fs::path retired = sibling_name(source, "retired", new_uuid_v4());
    // A copy an earlier conversion of this folder left at the destination is ours, not the user's: it is
    // replaced by a fresh copy rather than adopted over the newer bundle.
    bool stale = exists_entry(dest) && is_stale_conversion_copy(db, sb->folder_id, dest);
    // Three cases: nothing at the destination gives true; a leftover of our own conversion gives
    // true and is replaced; any other bundle gives false and is adopted, provided it proves equal
    // to the source.
    const bool copies = !exists_entry(dest) || stale;
    // "copies" is recorded before the disk is touched. If this run dies after publishing, the next
    // one finds the row through is_stale_conversion_copy and knows the copy for its own.
    begin_folder_operation(
        db, op, "convert-storage", "staged",
        json{{"authority", authority}, {"folderId", sb->folder_id}, {"from", source.string()}, {"to", dest.string()}},
        sb->folder_id, now, json{{"copies", copies}, {"retired", retired.string()}, {"staging", staging.string()}});
    transition_step("convert:staged");
    // Nothing writes the source bundle while it is copied and set aside: its write lock keeps out the
    // presentation and note writes and new openings, and the database's own exclusive lock, held until
    // the binding names the new bundle, keeps out every connection already open (a commit that waited
    // for it then finds its file moved and follows the registry to the new bundle).
    std::optional<st::BundleWriteLock> source_lock;
    // Declared after the write lock, so when an exception unwinds both, the database hold is
    // released first and the lock last, the same order as in the successful ending below.
    std::unique_ptr<st::BundleCopyHold> source_hold;
    try {
        source_lock.emplace(source);
        source_hold = hold_for_copy(source);
    } catch (const st::StructuredFolderStoreError& e) {
        fail_operation(db, op, now, std::make_exception_ptr(map_structured_error(e)));
    } catch (...) {
        fail_operation(db, op, now, std::current_exception());
    }
    // Tells later failure paths whether the destination was made by this run. An adopted bundle
    // was there before and is left in place.
    bool created = false;
    if (copies) {
        std::error_code ec;
        fs::create_directories(dest.parent_path(), ec);
        if (ec) throw ProfileStoreError::io("failed to prepare Structured Folder destination", ec.message());
        try {
            // An old copy is removed only now, with the source locked and held, so a conversion
            // refused because the workspace is busy has deleted nothing.
            if (stale) remove_tree(dest);
            copy_bundle_tree(source, staging, *source_hold);
            // Checked on the staged copy, so one that cannot be used does not reach the final
            // name.
            structured_mapped([&] { st::reject_incompatible_bundle(staging); });
            transition_step("convert:copied");
            if (::rename(staging.c_str(), dest.c_str()) != 0)
                throw ProfileStoreError::io("failed to publish converted Structured Folder bundle",
                                            std::strerror(errno));
        } catch (...) {
            // The rename is the last step of the try block, so on failure nothing has been
            // published and staging is all there is to remove.
            remove_tree(staging);
            fail_operation(db, op, now, std::current_exception());
        }
        created = true;
        transition_step("convert:published");
    } else {
        // Adoption skips the copy, so the bundle found has to stand in for the source completely.
        // If the source is at commit revision 42 and this one at 41, the conversion is refused and
        // both stay where they are.
        const st::VerifiedWorkspaceState there = open_and_verify(dest);
        if (there.folder_id != source_state.folder_id) {
            mark_folder_operation(db, op, "failed", "failed", now);
            throw ProfileStoreError::invalid(
                "Cannot adopt an existing Structured Folder bundle with a different Folder ID");
        }
        // Both copies carry the same generation; only equal commit revisions show that the one found
        // holds everything the current bundle holds.
        if (there.commit_revision != source_state.commit_revision ||
            there.store_generation != source_state.store_generation) {
            mark_folder_operation(db, op, "failed", "failed", now);
            throw ProfileStoreError::invalid(
                fmt::format("Cannot adopt the Structured Folder bundle at {}: it is at commit revision {}, the current "
                            "bundle at {}; "
                            "move it aside to convert",
                            lossy(dest), there.commit_revision, source_state.commit_revision));
        }
    }
    try {
        transition_step("convert:retiring");
        // Set aside rather than deleted: the old path stops resolving at once, yet the data can be
        // put back while the binding has not switched.
        if (::rename(source.c_str(), retired.c_str()) != 0)
            throw ProfileStoreError::io("failed to retire previous Structured Folder bundle", std::strerror(errno));
    } catch (...) {
        // The binding still names the source, which has not moved, so just the copy made by this
        // run is dropped.
        if (created) remove_tree(dest);
        fail_operation(db, op, now, std::current_exception());
    }
    transition_step("convert:retired");
    advance_folder_operation(db, op, "switching", now);
    transition_step("convert:switching");
    // On failure the old binding still counts, so the source gets its name back before the new
    // copy is removed. The generation is passed on unchanged because the copy carries the same one
    // as its source.
    try {
        s.update_structured_binding(sb->folder_id, authority, locator, sb->bundle_generation, op, now);
    } catch (...) {
        ::rename(retired.c_str(), source.c_str());
        if (created) remove_tree(dest);
        fail_operation(db, op, now, std::current_exception());
    }
    transition_step("convert:switched");
    // The registry now names the new bundle, so connections that waited may go on. The two are
    // released in the reverse of the order they were taken in, and before the retired tree is
    // deleted.
    source_hold.reset();
    source_lock.reset();
    // The binding no longer refers to this directory, so a failed deletion costs disk space and
    // does not undo the conversion.
    remove_tree(retired);
    mark_folder_operation(db, op, "completed", "completed", now);
    return {resolved.normalized_path, canonical_text(dest), {}, sb->folder_id, op, 0, to_local};
}

// Turns a Structured Folder back into a profile-configured one and deletes its bundle. The
// registry switch commits before the first file goes, so a failed transaction leaves the workspace
// data whole and still bound.
AuthorityTransitionCommit remove_workspace_data(FolderStore& s, const std::string& path,
                                                const TransitionRecheck& recheck, uint64_t now) {
    SQLite::Database& db = s.profile.connection();
    // Found by its current location, also when the folder itself is gone (a workspace on a drive that
    // is no longer there still has its data in the home tree to dispose of).
    const std::string key = path_key_allow_missing(path);
    const auto binding = read_folder_binding(db, key);
    const auto* sb = binding ? std::get_if<StructuredBinding>(&*binding) : nullptr;
    if (!sb) throw ProfileStoreError::invalid("Remove Workspace Data requires a Structured Folder");
    const std::string op = new_uuid_v4();
    const fs::path bundle = s.structured_bundle_root(key, *sb);
    // The caller's check sees the id, path, bundle and storage mode as they are now. If it
    // refuses, the result has skipped set and nothing has been written, neither to the journal nor
    // to disk.
    if (recheck && !recheck(RecheckedFolder{sb->folder_id, key, bundle,
                                            sb->storage == StorageKind::Local ? WorkspaceStorageMode::Local
                                                                              : WorkspaceStorageMode::Portable})) {
        AuthorityTransitionCommit kept{
            key, lossy(bundle), {}, sb->folder_id, std::string(kNilUuid), 0, sb->storage == StorageKind::Local};
        kept.skipped = true;
        return kept;
    }
    // The header flags the ordinary folder keeps come from the bundle's presentation; a bundle that no
    // longer opens (its metadata.db gone or damaged) is removed all the same, with default flags.
    json presentation = json::object();
    uint64_t revision = 0;
    try {
        // Both values are assigned together once loading has succeeded; a failure leaves the empty
        // object and revision 0 set above. The store lives inside the lambda, so it is closed
        // before the bundle is renamed.
        std::tie(presentation, revision) = structured_mapped([&] {
            auto store = st::StructuredFolderStore::open(bundle);
            auto loaded = store.load_presentation();
            return std::make_pair(json(loaded.document.to_json()),
                                  static_cast<uint64_t>(loaded.document.presentation_revision));
        });
    } catch (const std::exception& e) {
        log::warn("Remove Workspace Data: the bundle at {} does not open ({}); its presentation is not kept",
                  bundle.string(), e.what());
    }
    // A sibling of the bundle, recorded in the checkpoint before use, so a tree left under this
    // name can be traced to its operation.
    const fs::path retired = sibling_name(bundle, "retired", new_uuid_v4());
    begin_folder_operation(db, op, "remove-workspace-data", "staged",
                           json{{"bundle", bundle.string()}, {"folderId", sb->folder_id}}, sb->folder_id, now,
                           json{{"retired", retired.string()}});
    FolderPresentationDocument doc = profile_presentation_from_structured(presentation);
    const int64_t t = checked_i64(now);
    in_transaction(
        db, "failed to begin Remove Workspace Data switch", "failed to commit Remove Workspace Data switch", [&] {
            // The binding row is kept and changes its kind, so the folder keeps its id. Locator
            // and generation become NULL because there is no bundle left to name.
            sql_step("failed to demote Structured Folder binding", [&] {
                SQLite::Statement q(
                    db,
                    "UPDATE folder_bindings SET authority_kind = 'profile-configured', bundle_locator = NULL, "
                    "bundle_generation = NULL, transition_operation_id = ?2 WHERE folder_id = ?1");
                q.bind(1, sb->folder_id);
                q.bind(2, op);
                // Throwing here stops the run before the deletion below: data must not go when no
                // binding was there to demote.
                if (q.exec() != 1) throw std::runtime_error("the Folder has no binding");
            });
            std::string text;
            // Encoding happens within the transaction, so a document that cannot be written as
            // text also takes back the demotion.
            try {
                text = doc.to_text();
            } catch (const std::exception& e) {
                throw ProfileStoreError::invalid(fmt::format("failed to encode demoted presentation: {}", e.what()));
            }
            sql_step("failed to restore profile presentation after demotion", [&] {
                transition_step("remove:demoted");
                SQLite::Statement q(
                    db,
                    "INSERT INTO folder_presentations (folder_id, presentation_revision, format_version, "
                    "presentation_json, updated_at_unix_ms) VALUES (?1, ?2, 1, ?3, ?4)");
                q.bind(1, sb->folder_id);
                q.bind(2, static_cast<int64_t>(doc.presentation_revision));
                q.bind(3, text);
                q.bind(4, t);
                q.exec();
            });
            bump_profile_change_set(db, op, sb->folder_id, now);
        });
    transition_step("remove:switched");
    // The rename takes the bundle off its name in one step, and the slower deletion then works on
    // the retired name. An interruption halfway leaves a partly deleted tree there and not at the
    // path where a bundle is looked for.
    if (exists_entry(bundle) && ::rename(bundle.c_str(), retired.c_str()) == 0) remove_tree(retired);
    // Reached with the bundle still present when the rename failed; it is then deleted in place.
    if (exists_entry(bundle)) remove_tree(bundle);
    mark_folder_operation(db, op, "completed", "completed", now);
    return {key, "", {}, sb->folder_id, op, revision, true};
}

// Resolves a path to a Folder and leaves the work to forget_workspace_by_id. The key may belong to
// a folder that no longer exists on disk, so a workspace can be forgotten after its directory is
// gone.
AuthorityTransitionCommit forget(FolderStore& s, const std::string& path, uint64_t now) {
    SQLite::Database& db = s.profile.connection();
    const std::string key = path_key_allow_missing(path);
    auto row = sql_step(
        "failed to resolve Folder for Forget Workspace", [&]() -> std::optional<std::pair<std::string, std::string>> {
            SQLite::Statement q(db,
                                "SELECT f.folder_id, b.authority_kind FROM folder_locations l "
                                "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                                "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                                "WHERE l.normalized_path = ?1 AND l.location_state = 'current'");
            q.bind(1, key);
            if (!q.executeStep()) return std::nullopt;
            return std::make_pair(q.getColumn(0).getString(), q.getColumn(1).getString());
        });
    if (!row) throw ProfileStoreError::invalid("Folder registration not found");
    const std::string id = parse_uuid("Folder ID", row->first);
    // The kind just read is passed as the expected one, so it matches itself and the remaining
    // test is whether it is structured at all: a profile-configured folder is refused there.
    return s.forget_workspace_by_id(id, key, row->second, now);
}

// The portable folder holding the bundle of `folder_id` was moved or renamed outside the app: its
// registration at `holder` is missing (nothing there any more) and recorded this very directory (the
// same device and inode). The registration is pointed at the new path, keeping its id and data;
// false (nothing changed) otherwise.
bool registration_moved_here(SQLite::Database& db, const std::string& folder_id, const std::string& holder,
                             const ResolvedFolderPath& resolved, uint64_t now) {
    // The decision is made before the transaction, and a registration that has not moved leaves
    // the database as it was.
    if (!registration_moved_to(db, folder_id, holder, resolved.normalized_path)) return false;
    const int64_t t = checked_i64(now);
    // Path, display path and availability change in a single row, so there is no intermediate
    // state to recover and no journal row is written; the change set carries the nil operation id
    // instead.
    in_transaction(db, "failed to begin Folder path relocation", "failed to commit Folder path relocation", [&] {
        sql_step("failed to rewrite Folder location path", [&] {
            SQLite::Statement u(
                db,
                "UPDATE folder_locations SET normalized_path = ?2, display_path = ?3, availability = 'available', "
                "last_observed_at_unix_ms = max(last_observed_at_unix_ms, ?4) "
                "WHERE folder_id = ?1 AND location_state = 'current'");
            u.bind(1, folder_id);
            u.bind(2, resolved.normalized_path);
            u.bind(3, resolved.display_path);
            u.bind(4, t);
            u.exec();
        });
        bump_profile_change_set(db, std::string(kNilUuid), folder_id, now);
    });
    return true;
}

// Looks up who holds the id found in the bundle and chooses from that. Held by this same path as
// portable, it is answered as it stands; held by nobody, it is registered under its own id; held
// by a path this folder was moved from, that registration follows; held by another folder, this
// one is a copy and gets an identity of its own.
AuthorityTransitionCommit open_as_copy(FolderStore& s, const std::string& path, uint64_t now) {
    SQLite::Database& db = s.profile.connection();
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    const fs::path bundle = fs::path(resolved.normalized_path) / ".korvel";
    struct stat stb {};
    // lstat judges the entry itself, so a symbolic link named .korvel is refused even when it
    // leads to a directory.
    if (::lstat(bundle.c_str(), &stb) != 0 || !S_ISDIR(stb.st_mode))
        throw ProfileStoreError::invalid("Open as Copy requires a portable .korvel bundle");
    // The store stays open until the function returns, because the tag capsules and both identity
    // forks below use it.
    auto store = structured_mapped([&] {
        st::reject_incompatible_bundle(bundle);
        return st::StructuredFolderStore::open(bundle);
    });
    // Keeps the id and generation from before a fork; they are what the bundle is set back to when
    // registering the copy fails.
    const st::VerifiedWorkspaceState recorded = structured_mapped([&] { return store.verify(); });
    const std::string old_id = recorded.folder_id.str();
    auto holder = sql_step("failed to detect Folder ID collision", [&]() -> std::optional<std::string> {
        SQLite::Statement q(db,
                            "SELECT l.normalized_path FROM folder_bindings b "
                            "JOIN folders f ON f.folder_id = b.folder_id AND f.lifecycle = 'active' "
                            "JOIN folder_locations l ON l.folder_id = f.folder_id AND l.location_state = 'current' "
                            "WHERE b.folder_id = ?1");
        q.bind(1, old_id);
        if (!q.executeStep()) return std::nullopt;
        return q.getColumn(0).getString();
    });
    if (holder && *holder == resolved.normalized_path) {
        // Already this folder's own portable registration (the interface opens a portable folder this
        // way each time it loads it): answered as it stands, without registering it a second time.
        const auto kind = sql_step("failed to detect Folder ID collision", [&]() -> std::optional<std::string> {
            SQLite::Statement q(db, "SELECT authority_kind FROM folder_bindings WHERE folder_id = ?1");
            q.bind(1, old_id);
            if (!q.executeStep()) return std::nullopt;
            return q.getColumn(0).getString();
        });
        if (kind == "structured-portable")
            return {resolved.normalized_path,
                    lossy(bundle),
                    s.sync_workspace_tag_capsules(store, now),
                    old_id,
                    std::string(kNilUuid),
                    0,
                    false};
    }
    // With no active holder, the bundle keeps the id it carries. If that Folder had been
    // forgotten, registering it revives the old row.
    if (!holder || *holder == resolved.normalized_path) return s.bind_existing_portable(resolved, old_id, bundle, now);
    // Tested before forking because a moved folder and a copied one look alike so far: in both,
    // the id is registered at another path. Forking a moved folder would give it a new id and
    // leave its registration behind at the old path.
    if (registration_moved_here(db, old_id, *holder, resolved, now)) {
        transition_step("open-as-copy:relocated");
        return {resolved.normalized_path,
                lossy(bundle),
                s.sync_workspace_tag_capsules(store, now),
                old_id,
                std::string(kNilUuid),
                0,
                false};
    }
    const std::string new_id = new_uuid_v4(), new_generation = new_uuid_v4(), op = new_uuid_v4();
    // The old id and generation go into the journal before the fork overwrites them in the bundle,
    // so they can still be found if the process dies in between.
    begin_folder_operation(db, op, "open-as-copy", "staged", json{{"newFolderId", new_id}, {"oldFolderId", old_id}},
                           new_id, now,
                           json{{"bundle", bundle.string()}, {"oldGeneration", recorded.store_generation.str()}});
    transition_step("open-as-copy:staged");
    // The bundle takes its new identity before it is registered, so the registry does not get a
    // binding whose id disagrees with the bundle it names. The folder that was copied from keeps
    // its own id and registration.
    fork_workspace_identity(store.connection(), bundle, new_id, new_generation);
    transition_step("open-as-copy:forked");
    auto conflicts = s.prepare_structured_workspace(bundle, now);
    try {
        transition_step("open-as-copy:registering");
        s.register_structured_binding(resolved, new_id, new_generation, op, now);
    } catch (...) {
        // The old identity is written back so that a bundle that could not be registered looks as
        // it did before and the attempt can be repeated. If this fails too, its error is dropped
        // and the registration's error is the one reported.
        try {
            fork_workspace_identity(store.connection(), bundle, old_id, recorded.store_generation.str());
        } catch (const std::exception&) {}
        fail_operation(db, op, now, std::current_exception());
    }
    mark_folder_operation(db, op, "completed", "completed", now);
    return {resolved.normalized_path, lossy(bundle), std::move(conflicts), new_id, op, 0, false};
}

}  // namespace

AuthorityTransitionCommit FolderStore::commit_authority(const std::string& path, FolderAuthorityIntent intent,
                                                        uint64_t now) {
    // Taken before the dispatch and held until the chosen arm has returned or thrown, so the
    // checks an arm makes and the changes that rest on them fall under one lock.
    TransitionLock lock(profile_db);
    return std::visit(
        [&](auto&& in) -> AuthorityTransitionCommit {
            using T = std::decay_t<decltype(in)>;
            // The promotion input is moved since that arm takes it by value. The final else
            // catches whatever is left: an alternative added to the intent without a branch of its
            // own would be run as Open as Copy.
            if constexpr (std::is_same_v<T, FolderAuthorityIntent::PromoteStructuredLocal>)
                return promote(*this, path, std::move(in), now);
            else if constexpr (std::is_same_v<T, FolderAuthorityIntent::ConvertStorage>)
                return convert(*this, path, in.target, now);
            else if constexpr (std::is_same_v<T, FolderAuthorityIntent::RemoveWorkspaceData>)
                return remove_workspace_data(*this, path, in.recheck, now);
            else if constexpr (std::is_same_v<T, FolderAuthorityIntent::ForgetWorkspace>)
                return forget(*this, path, now);
            else
                return open_as_copy(*this, path, now);
        },
        std::move(intent.value));
}

// Takes up operations that an earlier run left unfinished. Zero can mean that nothing was
// recovered, that another process holds the lock, or that recovery failed, so callers cannot tell
// these apart by the count.
size_t FolderStore::recover_transitions(uint64_t now) {
    try {
        // Tries the lock without waiting, so opening a store is not held up by a long conversion
        // elsewhere. Once obtained, it is kept until recovery returns, and no new transition can
        // start among the rows being recovered.
        auto lock = TransitionLock::try_acquire(profile_db);
        if (!lock) return 0;  // a transition is running in another process: its rows are its own
        return recover_folder_operations(profile.connection(), home, now);
    } catch (const std::exception&) {
        return 0;  // the rows stay for the next opening; the store itself is usable
    }
}

}  // namespace korvel::folder_store
