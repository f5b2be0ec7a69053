// The folder store handle: profile.db behind one mutex, the structured-root set behind its own
// read-write lock, and the two slots filled once when the application is ready.
#include "folder_store/state.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <map>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include <SQLiteCpp/Statement.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/paths.hpp"
#include "folder_store/registered_roots.hpp"
#include "folder_store/store_sql.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/structured/sql_util.hpp"
#include "folder_store/structured/statement_cache.hpp"
#include "utils/decode.hpp"
#include "utils/label_text.hpp"

namespace korvel::folder_store {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Four locks guard separate groups of fields, so that reading a root, a slot or the registry
// revision need not wait for a long operation on the store. Where the store mutex and roots_lock
// are both needed, the store is read first and the index locked afterwards; taking the store mutex
// while holding roots_lock could deadlock with a root lookup made from inside a store operation.
struct FolderStoreState::Impl {
    std::mutex mutex;
    // Handed by address to each Guard. While it is true, lock_store() throws instead of giving out
    // the store.
    bool poisoned = false;
    std::shared_ptr<FolderStore> store;

    // Covers the three pointers below. Callers copy a pointer out under it and use the object
    // after releasing it.
    mutable std::mutex slot_mutex;
    std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> access;
    std::shared_ptr<BundleAccess> bundles;  // the same registry, as this store calls it
    std::shared_ptr<folder_store::workspace_access::MemberCatalogReconciler> reconciler;

    // The registry's commit revision is read on a read-only connection of its own (see
    // registry_revision()), opened at first use, with its one query kept prepared (declared after the
    // connection, so that it is finalized first).
    std::filesystem::path profile_db;
    // Serializes the reader and its prepared query: the connection is opened with
    // SQLITE_OPEN_NOMUTEX, so SQLite itself does no locking for threads that share it.
    std::mutex revision_mutex;
    std::optional<SQLite::Database> revision_reader;
    std::optional<SQLite::Statement> revision_query;

    mutable std::shared_mutex roots_lock;
    bool roots_poisoned = false;
    // Set when the refresh that follows a transition has failed. The next snapshot or lookup by id
    // then tries the refresh again. It is atomic because it is read before roots_lock is taken.
    std::atomic<bool> roots_stale{false};
    std::set<std::string> roots;
    // Folder id to the path as profile.db stores it. The set above holds normalize_root_key() of
    // the same paths, so an entry of one need not be spelled like its counterpart in the other.
    std::map<std::string, std::string> root_by_id;
};

namespace {

using namespace store_sql;

// A time before 1970 becomes 0. A bare cast would turn -1 into 18446744073709551615, far beyond
// what a signed SQLite integer holds.
uint64_t clamp_time(std::int64_t ms) { return ms < 0 ? 0 : static_cast<uint64_t>(ms); }

std::string_view trim_unicode(std::string_view s) { return trim_unicode_space(s); }

// One requested change to a folder's presentation. The kind decides which members count: views or
// change for saved views, layout_text for a column layout, mode and hidden for a header flag.
// Callers fill it by position, so the order of the members is part of its contract.
struct Intent {
    enum class Kind { SetSavedViews, SetColumnLayout, SetHeaderHidden } kind;
    json views = json::array();
    std::string layout_text;
    FolderHeaderMode mode = FolderHeaderMode::File;
    bool hidden = false;
    // For saved views: computes the new list from the stored one (and whether one was stored) inside
    // the write transaction, so the read and the write are one step.
    std::function<json(json, bool)> change;
};

// Empty when folderDefaults is missing or is not an object, or when it has no columnConfig. A
// columnConfig stored as JSON null is still a value, and so compares unequal to the empty result.
std::optional<json> stored_column_config(const FolderPresentationDocument& doc) {
    auto d = doc.extra.find("folderDefaults");
    if (d == doc.extra.end() || !d->is_object()) return std::nullopt;
    auto c = d->find("columnConfig");
    if (c == d->end()) return std::nullopt;
    return *c;
}

// A missing savedViews and one that is not an array both read as an empty list, so callers need no
// separate case for them.
json stored_views(const FolderPresentationDocument& doc) {
    auto v = doc.extra.find("savedViews");
    if (v == doc.extra.end() || !v->is_array()) return json::array();
    return *v;
}

// A Structured Folder's header flags, written into its bundle's presentation.json by the bundle's
// journaled write; profile.db is not touched.
std::optional<FolderCommit> commit_structured_as_found(FolderStore& store, const ResolvedFolderPath& resolved,
                                                       const StructuredBinding& sb,
                                                       std::optional<uint64_t> expected_revision, const Intent& intent,
                                                       uint64_t now) {
    // The bundle is opened for this one commit and closed when the function returns. Its lock
    // failures leave here as they are and are put into words by commit_structured().
    structured::StructuredFolderStore bundle = store.open_structured_binding(resolved.normalized_path, sb);
    structured::LoadedStructuredPresentation loaded;
    try {
        loaded = bundle.load_presentation();
    } catch (const structured::StructuredFolderStoreError& e) {
        throw map_structured_error(e);
    }
    // Of the three intents, a bundle takes only the header flags here. The test comes after the
    // load, so a bundle that cannot be read reports that first.
    if (intent.kind != Intent::Kind::SetHeaderHidden)
        throw ProfileStoreError::invalid("ordinary-directory presentation intents do not apply to Structured Folders");
    bool file = loaded.document.folder_header.file_hidden, page = loaded.document.folder_header.page_hidden;
    // Refers to the one flag the intent changes. The write below takes both flags, so the other
    // one goes back with the value just loaded.
    bool& flag = intent.mode == FolderHeaderMode::File ? file : page;
    if (flag == intent.hidden) return std::nullopt;
    const uint64_t current = loaded.document.presentation_revision;
    const uint64_t expected = expected_revision.value_or(current);
    // With revision 7 loaded, an expected 6 is a conflict. An absent expectation became 7 on the
    // line above and cannot conflict at this point.
    if (expected != current) throw ProfileStoreError::revision_conflict(expected, current);
    flag = intent.hidden;
    structured::StructuredPresentationCommit written;
    try {
        written = bundle.write_folder_header(expected, file, page, now);
    } catch (const structured::StructuredFolderStoreError& e) {
        throw map_structured_error(e);
    }
    // Without a format version there is no change set to announce, so the caller gets the same
    // empty answer as for a flag that was already set.
    if (!written.format_version) return std::nullopt;
    FolderChangeSet change;
    // The source is the bundle, with its own generation and its own commit count. Revision 12 of a
    // structured source says nothing about revision 12 of the profile, so consumers have to
    // compare revisions within one source.
    change.source_kind = "structured";
    change.source_id = written.folder_id.str();
    change.source_generation = written.store_generation.str();
    change.revision = written.commit_revision;
    change.format_version = *written.format_version;
    change.folder_id = written.folder_id.str();
    FolderSnapshot snap{
        written.folder_id.str(), resolved.normalized_path, sb.display_path, written.presentation_revision, file, page};
    return FolderCommit{std::move(snap), std::move(change)};
}

// The same, with a bundle that another write or another process's conversion holds answered as busy,
// as every other road of the workspace answers it, never as the raw lock failure.
std::optional<FolderCommit> commit_structured(FolderStore& store, const ResolvedFolderPath& resolved,
                                              const StructuredBinding& sb, std::optional<uint64_t> expected_revision,
                                              const Intent& intent, uint64_t now) {
    try {
        return commit_structured_as_found(store, resolved, sb, expected_revision, intent, now);
    } catch (const std::exception& e) {
        // The message is what tells a held bundle from other failures, since the catch takes any
        // standard exception. Everything else is passed on unchanged.
        if (structured::names_held_bundle(e.what())) throw Error(std::string(structured::kBundleInUseText));
        throw;
    }
}

// Commits one intent with an optimistic revision check (none when expected_revision is absent: the
// current revision is taken). Nothing when the intent changes nothing, tested before the revision.
// RevisionConflict when the expected revision is not the current one.
std::optional<FolderCommit> commit_folder(FolderStore& store, const std::string& path,
                                          std::optional<uint64_t> expected_revision, Intent intent, uint64_t now) {
    SQLite::Database& db = store.profile.connection();
    // Done before the transaction starts, so a path that cannot be resolved fails without taking
    // the database's write lock.
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    using Outcome = std::variant<std::optional<FolderCommit>, StructuredBinding>;
    // The binding is read inside the write transaction, so that the revision check and the write are
    // one step also against another process (the capture host) writing the same store. A Structured
    // Folder leaves the (empty) transaction and is committed in its bundle.
    Outcome outcome =
        in_transaction(db, "failed to begin Folder commit", "failed to commit Folder presentation", [&]() -> Outcome {
            const std::optional<FolderBinding> any = read_folder_binding(db, resolved.normalized_path);
            if (any && std::holds_alternative<StructuredBinding>(*any)) return std::get<StructuredBinding>(*any);
            // Null when the path has no Folder yet, which the code below treats as revision 0 with
            // a default document. It points into any, which therefore has to live to the end of
            // the lambda.
            const ConfiguredFolderRecord* binding = any ? &std::get<ConfiguredFolderRecord>(*any) : nullptr;
            auto flag_of = [&](const FolderPresentationDocument& d) {
                return intent.mode == FolderHeaderMode::File ? d.folder_header.file_hidden
                                                             : d.folder_header.page_hidden;
            };
            if (intent.change) {
                json stored = binding ? stored_views(binding->document) : json::array();
                // True only for a non-empty list: a path without a Folder, a Folder without saved
                // views and one with an empty list all look the same to the change function.
                const bool has = !stored.empty();
                intent.views = intent.change(std::move(stored), has);
            }

            std::optional<json> new_layout;
            // A layout that does not parse is kept here rather than thrown at once. It also keeps
            // the intent from counting as unchanged, so the revision check runs first: a caller
            // with a stale revision and a bad layout hears of the conflict, and one with the right
            // revision hears of the layout.
            std::optional<ProfileStoreError> layout_error;
            if (intent.kind == Intent::Kind::SetColumnLayout) {
                try {
                    new_layout = parse_column_config_json(intent.layout_text);
                } catch (const ProfileStoreError& e) {
                    layout_error = e;
                }
            }
            // Revision 0 stands for a folder without a presentation, so the first commit expects 0
            // and stores 1.
            const uint64_t current = binding ? binding->presentation_revision : 0;
            const uint64_t expected = expected_revision.value_or(current);
            if (binding) {
                bool unchanged = false;
                if (intent.kind == Intent::Kind::SetSavedViews)
                    unchanged = stored_views(binding->document) == intent.views;
                else if (intent.kind == Intent::Kind::SetHeaderHidden)
                    unchanged = flag_of(binding->document) == intent.hidden;
                else if (!layout_error)
                    unchanged = stored_column_config(binding->document) == new_layout;
                if (unchanged) return std::nullopt;
            } else {
                // A folder without a Folder has the defaults: asking for them changes nothing, whatever the
                // expected revision says.
                const bool sets_nothing = intent.kind == Intent::Kind::SetSavedViews ? intent.views.empty()
                                          : intent.kind == Intent::Kind::SetHeaderHidden
                                              ? !intent.hidden
                                              : (!layout_error && !new_layout);
                // An empty view list, hidden = false or a layout of "[]" on an unregistered path
                // ends here, so no Folder is created merely to record defaults.
                if (sets_nothing) return std::nullopt;
            }
            // With revision 4 stored, an expected 3 throws, and so does an expected 5. Both
            // numbers go into the error so that the caller can reload and try again.
            if (expected != current) throw ProfileStoreError::revision_conflict(expected, current);

            {
                // Has to come before the cast to int64_t below, because the time is bound to
                // SQLite as a signed integer.
                check_time(now, "Folder commit timestamp exceeds SQLite range");
                // Starts from the stored document, so the header flag, views or defaults that this
                // intent does not touch are written back with the rest of extra.
                FolderPresentationDocument doc = binding ? binding->document : FolderPresentationDocument{};
                // A new id is made only for a path without a Folder. It is needed already for the
                // check against other registrations, before any row exists.
                const std::string folder_id = binding ? binding->folder_id : new_uuid_v4();
                const uint64_t entity_revision = binding ? binding->entity_revision : 0;

                if (intent.kind == Intent::Kind::SetHeaderHidden) {
                    (intent.mode == FolderHeaderMode::File ? doc.folder_header.file_hidden
                                                           : doc.folder_header.page_hidden) = intent.hidden;
                } else if (intent.kind == Intent::Kind::SetSavedViews) {
                    // An empty list removes the key instead of storing []. stored_views() reads
                    // both as empty, so later comparisons come out the same.
                    if (intent.views.empty())
                        doc.extra.erase("savedViews");
                    else
                        doc.extra["savedViews"] = intent.views;
                } else {
                    if (layout_error) throw *layout_error;
                    auto d = doc.extra.find("folderDefaults");
                    if (!new_layout) {
                        // Clearing the layout also drops folderDefaults once nothing else is in
                        // it: with columnConfig alone the whole object goes, with a second member
                        // that member stays. A folderDefaults of another type has no columnConfig
                        // to remove and is left as it is.
                        if (d != doc.extra.end() && d->is_object()) {
                            d->erase("columnConfig");
                            if (d->empty()) doc.extra.erase("folderDefaults");
                        }
                    } else {
                        if (d == doc.extra.end())
                            doc.extra["folderDefaults"] = json::object();
                        else if (!d->is_object())
                            throw ProfileStoreError::invalid("folderDefaults must be an object");
                        // Replaces columnConfig alone and keeps its neighbours. The object has to
                        // exist as one by now, since indexing a JSON array or string by key
                        // throws.
                        doc.extra["folderDefaults"]["columnConfig"] = *new_layout;
                    }
                }

                // Adding 1 to the largest value would wrap to 0, which here means that there is no
                // presentation at all.
                if (current == std::numeric_limits<uint64_t>::max())
                    throw ProfileStoreError::invalid("presentation revision overflow");
                if (entity_revision == std::numeric_limits<uint64_t>::max())
                    throw ProfileStoreError::invalid("Folder revision overflow");
                const uint64_t revision = current + 1;
                doc.presentation_revision = revision;
                const uint64_t commit_revision = sql_step("failed to read profile commit revision", [&] {
                    SQLite::Statement q(db, "SELECT commit_revision FROM profile_state WHERE singleton = 1");
                    // The schema gives profile_state one row. Without it there is no revision to
                    // advance, so the commit fails rather than starting a count of its own.
                    if (!q.executeStep()) throw std::runtime_error("Query did not return any rows");
                    return opt_count(q.getColumn(0)).value();
                });
                // The next value is stored as a signed integer, so a count that has already
                // reached the limit is refused, not only one beyond it.
                if (commit_revision >= kMaxSqliteTime)
                    throw ProfileStoreError::invalid("profile commit revision overflow");
                const auto now_i = static_cast<int64_t>(now);

                if (binding) {
                    // max() keeps the time from running backwards: with 5000 stored and a clock
                    // that now says 4000, the row keeps 5000. This also upholds the table's rule
                    // that the update time is not before the creation time.
                    sql_step("failed to advance Folder revision", [&] {
                        SQLite::Statement q(
                            db,
                            "UPDATE folders SET entity_revision = ?1, updated_at_unix_ms = max(updated_at_unix_ms, ?2) "
                            "WHERE folder_id = ?3");
                        q.bind(1, static_cast<int64_t>(entity_revision + 1));
                        q.bind(2, now_i);
                        q.bind(3, folder_id);
                        q.exec();
                    });
                } else {
                    // The directory another Folder is registered for, seen at a second path (a bind mount): the
                    // registered Folder is the directory's one, and this path gets none of its own.
                    const PlatformIdentity identity = folder_platform_identity(resolved.normalized_path);
                    refuse_second_path_of_registered_folder(db, folder_id, resolved.normalized_path, identity, false);
                    // The order follows the schema: location and binding both refer to the folders
                    // row, and the presentation written further down is rejected by a trigger
                    // unless a 'profile-configured' binding is already there. developer_hidden is
                    // left to its default of 0.
                    sql_step("failed to materialize Configured Folder", [&] {
                        SQLite::Statement f(
                            db,
                            "INSERT INTO folders (folder_id, lifecycle, entity_revision, created_at_unix_ms, "
                            "updated_at_unix_ms) VALUES (?1, 'active', 1, ?2, ?2)");
                        f.bind(1, folder_id);
                        f.bind(2, now_i);
                        f.exec();
                        SQLite::Statement l(
                            db,
                            "INSERT INTO folder_locations (location_id, folder_id, normalized_path, display_path, "
                            "volume_id, platform_file_id, location_state, availability, first_observed_at_unix_ms, "
                            "last_observed_at_unix_ms) VALUES (?1, ?2, ?3, ?4, ?6, ?7, 'current', 'available', ?5, "
                            "?5)");
                        l.bind(1, new_uuid_v4());
                        l.bind(2, folder_id);
                        l.bind(3, resolved.normalized_path);
                        l.bind(4, resolved.display_path);
                        // Parameter 5 fills both the first and the last observation, so a new
                        // location meets the check that the last is not before the first.
                        l.bind(5, now_i);
                        // The directory's identity, so that the same directory seen at another path (a bind
                        // mount) meets this Folder rather than getting a second one.
                        if (identity.volume_id)
                            l.bind(6, *identity.volume_id);
                        else
                            l.bind(6);
                        // bind() with an index alone stores NULL. The unique index on live
                        // identities skips a row that lacks either half, so such a folder is told
                        // apart by its path alone.
                        if (identity.platform_file_id)
                            l.bind(7, *identity.platform_file_id);
                        else
                            l.bind(7);
                        l.exec();
                        SQLite::Statement b(db,
                                            "INSERT INTO folder_bindings (folder_id, authority_kind) VALUES (?1, "
                                            "'profile-configured')");
                        b.bind(1, folder_id);
                        b.exec();
                    });
                }
                // Built only now, when the edit and the new presentation revision are both in the
                // document.
                const std::string text = doc.to_text();
                // The table holds one row per folder: the first commit inserts it and later ones
                // take the conflict branch. The triggers on this table check the binding in both
                // cases.
                sql_step("failed to write Folder presentation", [&] {
                    SQLite::Statement q(
                        db,
                        "INSERT INTO folder_presentations (folder_id, presentation_revision, format_version, "
                        "presentation_json, updated_at_unix_ms) VALUES (?1, ?2, 1, ?3, ?4) "
                        "ON CONFLICT (folder_id) DO UPDATE SET presentation_revision = excluded.presentation_revision, "
                        "format_version = excluded.format_version, presentation_json = excluded.presentation_json, "
                        "updated_at_unix_ms = max(updated_at_unix_ms, excluded.updated_at_unix_ms)");
                    q.bind(1, folder_id);
                    q.bind(2, static_cast<int64_t>(revision));
                    q.bind(3, text);
                    q.bind(4, now_i);
                    q.exec();
                });
                // Done in the same transaction as the presentation, so the two counts move
                // together or not at all. For example, presentation revision 3 becomes 4 while the
                // profile's commit revision goes from 41 to 42. This is the number that
                // registry_revision() reports.
                sql_step("failed to advance profile revision", [&] {
                    SQLite::Statement q(db,
                                        "UPDATE profile_state SET commit_revision = ?1, updated_at_unix_ms = "
                                        "max(updated_at_unix_ms, ?2) "
                                        "WHERE singleton = 1");
                    q.bind(1, static_cast<int64_t>(commit_revision + 1));
                    q.bind(2, now_i);
                    q.exec();
                });
                FolderChangeSet change;
                // Read inside the transaction, so that identity, generation and the new revision
                // describe one and the same state of the store.
                sql_step("failed to read profile Change Set identity", [&] {
                    SQLite::Statement q(db,
                                        "SELECT profile_id, store_generation FROM profile_state WHERE singleton = 1");
                    if (!q.executeStep()) throw std::runtime_error("Query did not return any rows");
                    change.source_id = opt_text(q.getColumn(0)).value();
                    change.source_generation = opt_text(q.getColumn(1)).value();
                });
                change.source_id = parse_uuid("profile ID", change.source_id);
                change.source_generation = parse_uuid("profile store generation", change.source_generation);
                change.source_kind = "profile";
                change.revision = commit_revision + 1;
                change.format_version = 1;
                change.folder_id = folder_id;
                // A registered Folder keeps the display path it was stored with, even if the
                // caller spelled the path differently. A new one takes the spelling just resolved.
                FolderSnapshot snap{
                    folder_id, resolved.normalized_path,      binding ? binding->display_path : resolved.display_path,
                    revision,  doc.folder_header.file_hidden, doc.folder_header.page_hidden};
                return std::optional<FolderCommit>(FolderCommit{std::move(snap), std::move(change)});
            }
        });
    // The profile transaction has ended by now, so it is not held open while the bundle is
    // written. The lambda returned before touching the intent, which is therefore passed on as it
    // was received.
    if (const auto* sb = std::get_if<StructuredBinding>(&outcome))
        return commit_structured(store, resolved, *sb, expected_revision, intent, now);
    return std::get<std::optional<FolderCommit>>(std::move(outcome));
}

// Commits with the current revision as the expected one. The revision is read inside the commit's
// own write transaction, so no other writer can move it in between and no retry is needed.
void commit_ordinary_intent(FolderStore& store, const std::string& path, Intent intent, uint64_t now) {
    // The commit is dropped, so callers cannot tell a write from an unchanged value. On a
    // Structured Folder the call ends in the error that ordinary-directory intents do not apply,
    // since only saved views and column layouts come this way.
    commit_folder(store, path, std::nullopt, std::move(intent), now);
}

// One directory seen at two canonical paths (a bind mount) has one device and inode: a Folder that
// would move onto the directory another Folder's current location already names is refused in words,
// before the unique index on live identities answers with a constraint failure.
}  // namespace

// Only reads: it either returns or throws. A row with the same identity is not proof enough, since
// a file system may give a deleted directory's inode to a new one, so the recorded path is looked
// at again on disk. If it still has that identity, the two paths are one directory. If not, the
// record is stale and refuse_stale decides.
void refuse_second_path_of_registered_folder(SQLite::Database& db, const std::string& folder_id,
                                             const std::string& normalized, const PlatformIdentity& id,
                                             bool refuse_stale) {
    // With only half an identity, or none, there is nothing to compare, and the folder is let
    // through.
    if (!id.volume_id || !id.platform_file_id) return;
    auto other = sql_step("failed to read Folder locations for relocation", [&]() -> std::optional<std::string> {
        SQLite::Statement q(db,
                            "SELECT normalized_path FROM folder_locations WHERE location_state = 'current' "
                            "AND volume_id = ?1 AND platform_file_id = ?2 AND folder_id <> ?3");
        q.bind(1, *id.volume_id);
        q.bind(2, *id.platform_file_id);
        // Leaves out the folder's own row: a directory that was renamed usually keeps its inode
        // and would otherwise be refused because of its own earlier record.
        q.bind(3, folder_id);
        // One row is enough, since the schema allows a complete identity on one current location
        // only.
        if (!q.executeStep()) return std::nullopt;
        return opt_text(q.getColumn(0)).value();
    });
    if (!other) return;
    const PlatformIdentity there = folder_platform_identity(*other);
    if (there.volume_id == id.volume_id && there.platform_file_id == id.platform_file_id)
        throw ProfileStoreError::invalid(fmt::format(
            "{} is the folder already registered at {}: one folder seen at two paths (as through a bind mount) "
            "cannot hold two registrations",
            excerpt(normalized), excerpt(*other)));
    // The recorded path now has another identity, or none. Callers that pass false go on from
    // here; the others ask the user to settle the stale registration first.
    if (!refuse_stale) return;
    throw ProfileStoreError::invalid(
        fmt::format("{} has the file identity still recorded for the registered folder {}, which is no longer there; "
                    "locate or forget that folder first",
                    excerpt(normalized), excerpt(*other)));
}

namespace {

// Blank text means an empty list, which on commit clears the stored views. Other text has to be a
// JSON array; what its elements contain is not checked here.
json parse_saved_views(const std::string& text) {
    if (trim_unicode(text).empty()) return json::array();
    json v;
    try {
        v = decode::parse(text);
    } catch (const decode::DecodeError& e) {
        throw ProfileStoreError::invalid(fmt::format("invalid saved views JSON: {}", e.what()));
    }
    if (!v.is_array())
        throw ProfileStoreError::invalid(
            fmt::format("invalid saved views JSON: invalid type: {}, expected a sequence", decode::describe(v)));
    return v;
}

// Empty for an unregistered path, for a Structured Folder and for a Folder without views alike, so
// the caller gets either a non-empty array as text or nothing.
std::optional<std::string> saved_views_text(FolderStore& store, const std::string& path) {
    auto p = store.profile_configured_presentation(path);
    if (!p) return std::nullopt;
    json views = stored_views(p->second);
    if (views.empty()) return std::nullopt;
    return views.dump();
}

// Roots that normalize to the same key become one entry, so the result can be smaller than the
// input.
std::set<std::string> root_keys(const std::vector<std::string>& roots) {
    std::set<std::string> out;
    for (const auto& r : roots) out.insert(normalize_root_key(r));
    return out;
}

// Reads by position, so the SELECT that feeds it has to name id, host, share, port, label and
// canonical_url in that order. A NULL port leaves the field empty. The mask changes nothing for
// the range 1 to 65535 that the table accepts.
NetworkBookmarkRecord bookmark_row(SQLite::Statement& q) {
    NetworkBookmarkRecord r;
    r.id = q.getColumn(0).getString();
    r.host = q.getColumn(1).getString();
    r.share = q.getColumn(2).getString();
    if (!q.getColumn(3).isNull()) r.port = static_cast<uint16_t>(q.getColumn(3).getInt64() & 0xFFFF);
    r.label = q.getColumn(4).getString();
    r.canonical_url = q.getColumn(5).getString();
    return r;
}

// No port is written as NULL, which bookmark_row() reads back as empty. Writing 0 for it would
// fail the table's range check.
void bind_port(SQLite::Statement& q, int index, const std::optional<uint16_t>& port) {
    if (port)
        q.bind(index, static_cast<int64_t>(*port));
    else
        q.bind(index);
}

}  // namespace

// Empty means that no layout is wanted, which blank text, null and [] all express; surrounding
// white space does not matter. Other text is returned as parsed, whatever its JSON type, and text
// that does not parse is refused.
std::optional<json> parse_column_config_json(const std::string& text) {
    const std::string_view t = trim_unicode(text);
    if (t.empty() || t == "null" || t == "[]") return std::nullopt;
    try {
        return decode::parse(t);
    } catch (const decode::DecodeError& e) {
        throw ProfileStoreError::invalid(fmt::format("invalid column layout JSON: {}", e.what()));
    }
}

// ---- FolderStore: the caller holds the mutex ----

std::optional<std::pair<uint64_t, FolderPresentationDocument>> FolderStore::profile_configured_presentation(
    const std::string& path) {
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    auto b = read_folder_binding(profile.connection(), resolved.normalized_path);
    if (!b) return std::nullopt;
    // A Structured Folder has its presentation in its bundle, so it is answered here like a path
    // that is not registered.
    const auto* c = std::get_if<ConfiguredFolderRecord>(&*b);
    if (!c) return std::nullopt;
    return std::make_pair(c->presentation_revision, c->document);
}

std::vector<std::pair<std::string, std::string>> FolderStore::list_structured_workspace_roots_by_id() {
    SQLite::Database& db = profile.connection();
    // Optional only so that preparing the statement can happen inside sql_step() with a message of
    // its own, while the statement outlives that call.
    std::optional<SQLite::Statement> q;
    sql_step("failed to prepare Structured Folder path listing", [&] {
        q.emplace(db,
                  "SELECT f.folder_id, l.normalized_path FROM folder_locations l "
                  "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                  "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                  "AND b.authority_kind IN ('structured-local', 'structured-portable') "
                  "WHERE l.location_state = 'current' ORDER BY l.normalized_path");
    });
    std::vector<std::pair<std::string, std::string>> out;
    // Stepping and decoding are wrapped separately, so an error says whether the query or the
    // content of a row failed.
    while (sql_step("failed to list Structured Folder paths", [&] { return q->executeStep(); }))
        out.emplace_back(
            sql_step("failed to decode Structured Folder paths", [&] { return q->getColumn(0).getString(); }),
            sql_step("failed to decode Structured Folder paths", [&] { return opt_text(q->getColumn(1)).value(); }));
    return out;
}

// The same joins and filter as list_structured_workspace_roots_by_id(), without the id. The two
// feed the two halves of the root index, so a change to which folders count has to be made in
// both.
std::vector<std::string> FolderStore::list_structured_workspace_root_paths() {
    SQLite::Database& db = profile.connection();
    std::optional<SQLite::Statement> q;
    sql_step("failed to prepare Structured Folder path listing", [&] {
        q.emplace(db,
                  "SELECT l.normalized_path FROM folder_locations l "
                  "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                  "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                  "AND b.authority_kind IN ('structured-local', 'structured-portable') "
                  "WHERE l.location_state = 'current' ORDER BY l.normalized_path");
    });
    std::vector<std::string> out;
    while (sql_step("failed to list Structured Folder paths", [&] { return q->executeStep(); }))
        out.push_back(
            sql_step("failed to decode Structured Folder paths", [&] { return opt_text(q->getColumn(0)).value(); }));
    return out;
}

void FolderStore::set_root_availability(const std::string& root_path, bool available, uint64_t now) {
    // An unavailable root may be absent from the disk, so its key is built without requiring that
    // the path exists.
    const std::string key = path_key_allow_missing(root_path);
    check_time(now, "Folder availability timestamp exceeds SQLite range");
    SQLite::Database& db = profile.connection();
    in_transaction(
        db, "failed to begin Folder availability transition", "failed to commit Folder availability transition", [&] {
            // Rows that already have the wanted availability are left out, so reporting the same
            // state twice changes nothing the second time. Only the root's own location is
            // matched, not folders beneath it.
            const int changed = sql_step("failed to update Folder availability", [&] {
                SQLite::Statement q(db,
                                    "UPDATE folder_locations SET availability = ?1, "
                                    "last_observed_at_unix_ms = max(last_observed_at_unix_ms, ?2) "
                                    "WHERE normalized_path = ?3 AND location_state = 'current' AND availability <> ?1");
                q.bind(1, available ? "available" : "unavailable");
                q.bind(2, static_cast<int64_t>(now));
                q.bind(3, key);
                return q.exec();
            });
            // The revision moves only for a real change; otherwise each repeated report would look
            // like news to whoever watches the registry revision.
            if (changed > 0)
                sql_step("failed to advance Folder availability revision", [&] {
                    SQLite::Statement q(db,
                                        "UPDATE profile_state SET commit_revision = commit_revision + 1, "
                                        "updated_at_unix_ms = max(updated_at_unix_ms, ?1) WHERE singleton = 1");
                    q.bind(1, static_cast<int64_t>(now));
                    q.exec();
                });
        });
}

// ---- FolderStoreState ----

FolderStoreState::Guard FolderStoreState::lock_store() {
    // The flag is read under the mutex, and the lock then moves into the Guard, so the store
    // pointer is covered for as long as the Guard lives. If the call throws, the lock is released
    // on the way out.
    std::unique_lock lock(impl_->mutex);
    if (impl_->poisoned) throw ProfileStoreError::invalid("Folder Store lock is poisoned");
    return Guard{std::move(lock), &impl_->poisoned, impl_->store.get()};
}

std::shared_ptr<FolderStoreState> FolderStoreState::open(const fs::path& home, const fs::path& profile_db) {
    auto impl = std::make_shared<Impl>();
    impl->store = std::make_shared<FolderStore>(FolderStore{home, {}, ProfileStore::open(profile_db), profile_db});
    impl->profile_db = profile_db;
    // Has to run before the roots are read, because settling an interrupted transition can change
    // which folders are structured and where they are.
    impl->store->recover_transitions(structured::current_unix_ms());
    // The index is filled without its lock: no other thread can reach this object before the
    // lookup below is installed.
    impl->roots = root_keys(impl->store->list_structured_workspace_root_paths());
    for (auto& [id, root] : impl->store->list_structured_workspace_roots_by_id())
        impl->root_by_id[id] = std::move(root);
    // Relation targets of other workspaces take their roots from this index (never from what a
    // stored display snapshot says).
    std::weak_ptr<Impl> weak = impl;
    // The lookup sits in a process-wide slot, so it holds the state weakly: a strong pointer would
    // keep the database open after the last user has gone. From then on it answers that no root is
    // known. Opening another store replaces it.
    set_registered_root_lookup([weak](const std::string& id) -> std::optional<std::string> {
        const auto impl = weak.lock();
        if (!impl) return std::nullopt;
        // Takes the index lock and not the store mutex, so the lookup can be made from inside a
        // store operation without deadlock.
        std::shared_lock lock(impl->roots_lock);
        if (impl->roots_poisoned) return std::nullopt;
        const auto it = impl->root_by_id.find(id);
        if (it == impl->root_by_id.end()) return std::nullopt;
        return it->second;
    });
    return std::make_shared<FolderStoreState>(impl);
}

std::shared_ptr<FolderStoreState> FolderStoreState::open_or_create(const fs::path& home) {
    std::error_code ec;
    // Directories that exist already are no error, so this runs on each start. Both have to be
    // there before the database is created or a local bundle is placed.
    fs::create_directories(home / "data", ec);
    if (ec) throw ProfileStoreError::io("failed to create Korvel data directory", ec.message());
    fs::create_directories(home / "workspaces", ec);
    if (ec) throw ProfileStoreError::io("failed to create local Structured Folder root", ec.message());
    const fs::path db = home / "data" / "profile.db";
    struct stat st {};
    // stat() follows links, so a link to a regular file counts as an existing store. Anything else
    // at the path, or nothing, leads to creation.
    if (::stat(db.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        try {
            create_profile_store_in_place(db, ProfileSeed::fresh());
        } catch (const ProfileStoreError& e) {
            // Another process (the application or the capture host) made it first: open theirs.
            if (e.kind() != ProfileStoreError::Kind::AlreadyExists) throw;
        }
    }
    return open(home, db);
}

// Returns a copy, so the caller holds no lock while using it. A stale index is refreshed first; if
// that fails again, the roots known before are returned rather than an error.
std::set<std::string> FolderStoreState::structured_root_paths_snapshot() const {
    if (impl_->roots_stale.load()) const_cast<FolderStoreState*>(this)->refresh_after_transition();
    std::shared_lock lock(impl_->roots_lock);
    if (impl_->roots_poisoned) return {};
    return impl_->roots;
}

// Reads both lists through the store before locking the index, so readers wait only while the
// contents are swapped. Unlike refresh_after_transition(), it lets errors out to the caller.
void FolderStoreState::refresh_structured_roots() {
    auto keys = root_keys(with_store([](FolderStore& s) { return s.list_structured_workspace_root_paths(); }));
    auto by_id = with_store([](FolderStore& s) { return s.list_structured_workspace_roots_by_id(); });
    std::unique_lock lock(impl_->roots_lock);
    if (impl_->roots_poisoned) throw ProfileStoreError::invalid("Structured root index is poisoned");
    impl_->roots = std::move(keys);
    // Cleared before refilling, since assigning alone would leave the ids of forgotten workspaces
    // behind.
    impl_->root_by_id.clear();
    for (auto& [id, root] : by_id) impl_->root_by_id[id] = std::move(root);
    // Reached only when both halves have been replaced. A refresh that throws earlier leaves the
    // flag as it was.
    impl_->roots_stale = false;
}

// The index lists active Structured Folders with a current location, so an id that belongs to an
// ordinary Folder is as unknown here as one that does not exist.
std::optional<std::string> FolderStoreState::structured_root_for_id(const std::string& folder_id) const {
    if (impl_->roots_stale.load()) const_cast<FolderStoreState*>(this)->refresh_after_transition();
    std::shared_lock lock(impl_->roots_lock);
    if (impl_->roots_poisoned) return std::nullopt;
    const auto it = impl_->root_by_id.find(folder_id);
    if (it == impl_->root_by_id.end()) return std::nullopt;
    return it->second;
}

// Runs when a transition is already committed. An error here must not make that look as if it had
// failed, so it is swallowed and the index is marked for another try at the next lookup.
void FolderStoreState::refresh_after_transition() noexcept {
    try {
        transitions::transition_step("roots:refresh");
        refresh_structured_roots();
    } catch (...) {
        impl_->roots_stale = true;
    }
}

AuthorityTransitionCommit FolderStoreState::commit_authority(const std::string& path, FolderAuthorityIntent intent,
                                                             uint64_t now_ms) {
    // A storage conversion copies the bundle directory, which cannot be settled while a connection
    // holds its database: the access runtime keeps the workspace's cached connection closed for the
    // length of the conversion, then takes the descriptor the registry records afterwards.
    std::unique_ptr<BundleAccess::StorageHold> hold;
    if (std::holds_alternative<FolderAuthorityIntent::ConvertStorage>(intent.value)) {
        std::shared_ptr<BundleAccess> bundles;
        {
            // The pointer is copied and the slot released at once, because getting the hold below
            // may take time and other threads need the slot meanwhile.
            std::lock_guard lock(impl_->slot_mutex);
            bundles = impl_->bundles;
        }
        // Before the access runtime is installed there is no cached connection of its own to
        // close, and the conversion goes ahead without a hold.
        if (bundles) hold = bundles->hold_bundle_for_storage_move(path);
    }
    AuthorityTransitionCommit commit =
        with_store([&](FolderStore& s) { return s.commit_authority(path, std::move(intent), now_ms); });
    refresh_after_transition();
    // Reached only after a successful commit and with the roots refreshed. If the commit throws,
    // the hold is destroyed without finish().
    if (hold) hold->finish();
    return commit;
}

// Goes through the store's commit_authority() with a promotion intent, as a general authority
// change does. No storage hold is taken, since only a conversion moves an existing bundle. The
// result is a selection of the commit's fields.
CreatedStructuredWorkspace FolderStoreState::create_structured_local_with_id(
    const std::string& path, const std::optional<std::string>& display_name, std::vector<json> saved_views,
    const std::optional<std::string>& folder_id, uint64_t now_ms) {
    FolderAuthorityIntent intent{
        FolderAuthorityIntent::PromoteStructuredLocal{std::move(saved_views), display_name, folder_id}};
    AuthorityTransitionCommit c =
        with_store([&](FolderStore& s) { return s.commit_authority(path, std::move(intent), now_ms); });
    refresh_after_transition();
    return {c.root_path, c.storage_root, c.folder_id, c.presentation_revision, c.local};
}

std::vector<std::string> FolderStoreState::list_structured_workspace_root_paths() {
    return with_store([](FolderStore& s) { return s.list_structured_workspace_root_paths(); });
}

ProfileState FolderStoreState::profile_state() {
    return with_store([](FolderStore& s) { return ProfileStore::state(s.profile.connection()); });
}

// Polls until the transition lock can be had, every 20 ms for up to 15 seconds, which is about 750
// tries. The lock obtained is a temporary and is given up at once: the aim is to wait, not to own
// it. A timeout returns like a success, so callers must not take the return as proof that no
// transition is running.
void FolderStoreState::await_folder_transitions() {
    const fs::path profile_db = impl_->profile_db;
    if (profile_db.empty()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    try {
        while (!transitions::TransitionLock::try_acquire(profile_db) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } catch (const std::exception&) {
        // A profile directory that cannot be opened holds no transition to wait for.
    }
}

// Answers from the separate reader where possible, so frequent polling does not queue behind the
// store mutex. If the reader fails, or the value is missing, negative or not an integer, the
// store's own connection is asked instead, and that call may wait and may throw.
uint64_t FolderStoreState::registry_revision() {
    Impl& impl = *impl_;
    if (!impl.profile_db.empty()) {
        std::lock_guard lock(impl.revision_mutex);
        try {
            // profile.db is WAL: this read never waits for a writer, in this process or another. The
            // file is the one the store's own connection opened (a link is followed as there).
            if (!impl.revision_reader) {
                impl.revision_reader.emplace(impl.profile_db.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
                // Waits up to five seconds for a lock it does meet, instead of failing at once.
                sqlite3_busy_timeout(impl.revision_reader->getHandle(), 5000);
                impl.revision_query.emplace(*impl.revision_reader,
                                            "SELECT commit_revision FROM profile_state WHERE singleton = 1");
            }
            SQLite::Statement& q = *impl.revision_query;
            // Reset after the row is read, so that no read transaction stays open between calls.
            std::optional<uint64_t> revision;
            if (q.executeStep() && q.getColumn(0).getType() == SQLITE_INTEGER && q.getColumn(0).getInt64() >= 0)
                revision = static_cast<uint64_t>(q.getColumn(0).getInt64());
            q.reset();
            if (revision) return *revision;
        } catch (const std::exception&) {
            // Opened again next time.
            impl.revision_query.reset();
            impl.revision_reader.reset();
        }
    }
    // No reader of its own (the file could not be opened or read): the store's connection.
    return profile_state().commit_revision;
}

FolderSnapshot FolderStoreState::inspect_folder(const std::string& path) {
    return with_store([&](FolderStore& s) { return s.inspect_folder(path); });
}

// Moves the current locations at the old path and beneath it to the new one, all in one
// transaction, so a refusal for one folder leaves the others where they were. History rows are not
// rewritten. The early returns leave only the lambda: the root index is refreshed in those cases
// too.
void FolderStoreState::relocate_folder_path(const std::string& old_path, const std::string& new_path,
                                            std::int64_t now_ms, Target target_kind) {
    const uint64_t now = clamp_time(now_ms);
    with_store([&](FolderStore& s) {
        // The directory has usually been moved already, so its old path need not exist any more.
        const std::string old_key = path_key_allow_missing(old_path);
        // A plain file that was moved (file operations offer every moved item) cannot have a Folder
        // at or under it: nothing to rewrite, where a directory is required for a real relocation.
        struct stat st {};
        // c_str() ends at the first NUL byte, so for a path that contains one, stat() would have
        // looked at a shorter path. Such a path is not skipped here but goes on to be resolved.
        if (::stat(new_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && new_path.find('\0') == std::string::npos)
            return;
        struct stat missing {};
        // lstat() does not follow links, so a dangling link counts as present. Only ENOENT counts
        // as missing; a permission error, for example, still goes through resolving and is
        // reported there.
        const bool known_by_key = target_kind == Target::MayBeMissing && ::lstat(new_path.c_str(), &missing) != 0 &&
                                  errno == ENOENT && new_path.find('\0') == std::string::npos;
        // A missing target cannot be resolved on disk, so the computed key serves as both its
        // normalized and its display path.
        const ResolvedFolderPath target =
            known_by_key ? ResolvedFolderPath{path_key_allow_missing(new_path), path_key_allow_missing(new_path)}
                         : resolve_folder_path(new_path);
        if (target.normalized_path == old_key) return;
        check_time(now, "Folder relocate timestamp exceeds SQLite range");
        SQLite::Database& db = s.profile.connection();
        in_transaction(db, "failed to begin Folder path relocation", "failed to commit Folder path relocation", [&] {
            struct Row {
                std::string location_id, folder_id, normalized, display;
            };
            // Filled completely before the first UPDATE, because changing rows that an open SELECT
            // is still walking could make it skip some or meet them twice.
            std::vector<Row> rows;
            std::optional<SQLite::Statement> q;
            sql_step("failed to prepare Folder path relocation", [&] {
                // Byte comparison: the prefix test is substr(), so no character of the key is a wildcard.
                q.emplace(db,
                          "SELECT location_id, folder_id, normalized_path, display_path FROM folder_locations "
                          "WHERE location_state = 'current' AND (normalized_path = ?1 OR "
                          "substr(normalized_path, 1, length(?2)) = ?2)");
            });
            sql_step("failed to read Folder locations for relocation", [&] {
                q->bind(1, old_key);
                // The added slash stops the prefix at a directory boundary: for /a/x the row
                // /a/x/sub matches and /a/xy does not. The folder itself is matched by the first
                // parameter.
                q->bind(2, old_key + "/");
            });
            sql_step("failed to decode Folder locations for relocation", [&] {
                while (q->executeStep())
                    rows.push_back(Row{q->getColumn(0).getString(), q->getColumn(1).getString(),
                                       q->getColumn(2).getString(), q->getColumn(3).getString()});
            });
            for (const Row& r : rows) {
                // The query selected only rows at or under the old key, so the rewrite applies and
                // the result can be used without a test. Moving /a/x to /b/y turns /a/x/sub into
                // /b/y/sub.
                const std::string normalized = *rewrite_path_prefix(r.normalized, old_key, target.normalized_path);
                // The display path may be spelled differently from the key and then does not start
                // with it. In that case the new normalized path is shown instead.
                const std::string display =
                    rewrite_path_prefix(r.display, old_key, target.display_path).value_or(normalized);
                const PlatformIdentity id = folder_platform_identity(normalized);
                // Comes before the UPDATE, so a second registration of one directory is refused in
                // words that name both paths.
                refuse_second_path_of_registered_folder(db, r.folder_id, normalized, id);
                sql_step("failed to rewrite Folder location path", [&] {
                    SQLite::Statement u(
                        db,
                        "UPDATE folder_locations SET normalized_path = ?1, display_path = ?2, "
                        "volume_id = coalesce(?3, volume_id), platform_file_id = coalesce(?4, platform_file_id), "
                        "last_observed_at_unix_ms = max(last_observed_at_unix_ms, ?5) "
                        "WHERE location_id = ?6 AND location_state = 'current' AND folder_id = ?7");
                    u.bind(1, normalized);
                    u.bind(2, display);
                    // An unknown half is bound as NULL, and coalesce() in the statement then keeps
                    // the identity recorded before. A target that is missing for now therefore
                    // does not lose its identity.
                    if (id.volume_id)
                        u.bind(3, *id.volume_id);
                    else
                        u.bind(3);
                    if (id.platform_file_id)
                        u.bind(4, *id.platform_file_id);
                    else
                        u.bind(4);
                    u.bind(5, static_cast<int64_t>(now));
                    u.bind(6, r.location_id);
                    u.bind(7, r.folder_id);
                    u.exec();
                });
            }
        });
    });
    // Outside the store call, because refreshing locks the store again and its mutex is not
    // recursive. An error here reaches the caller although the move is already committed.
    refresh_structured_roots();
}

// Lets the bundle checks run without the store lock, before a caller opens the same bundles under
// it. It is only preparation: failures are dropped, and the operation that follows reports its
// own. Without a list of roots it takes all registered Structured Folders.
void FolderStoreState::check_bundles_ahead(std::optional<std::vector<std::string>> roots) noexcept {
    std::vector<fs::path> bundles;
    try {
        with_store([&](FolderStore& s) {
            if (!roots) roots = s.list_structured_workspace_root_paths();
            for (const auto& root : *roots) {
                // One try per root, so a workspace that cannot be resolved does not keep the
                // others from being checked.
                try {
                    if (auto b = s.resolve_structured_binding(root);
                        b && !structured::bundle_checked_ahead(b->bundle_root))
                        bundles.push_back(b->bundle_root);
                } catch (const std::exception&) {}
            }
        });
    } catch (...) {
        // The store itself could not be used. The caller's next step will meet the same error and
        // report it.
        return;
    }
    // Bundles checked already cost a stat each above; helpers start only for those still to check.
    if (bundles.empty()) return;
    if (bundles.size() == 1) return structured::check_bundle_ahead(bundles.front());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // fetch_add() hands each index to one thread only, so no bundle is checked twice, and a
        // thread that is done early takes the next one.
        for (size_t i; (i = next.fetch_add(1)) < bundles.size();) structured::check_bundle_ahead(bundles[i]);
    };
    std::vector<std::thread> helpers;
    try {
        // At most three helpers beside the calling thread: two bundles start one helper, six start
        // three. If a thread cannot be created, the ones already running and this thread share the
        // work.
        for (size_t n = 1; n < std::min<size_t>(bundles.size(), 4); ++n) helpers.emplace_back(work);
    } catch (...) {}
    work();
    // Needed on every way out, since the helpers use local variables of this call, and destroying
    // a thread that was not joined ends the process.
    for (auto& t : helpers) t.join();
}

std::vector<StructuredWorkspaceRow> FolderStoreState::list_structured_workspaces() {
    // Comes before the store is locked for the listing, which then finds the bundles already
    // checked where that was possible.
    check_bundles_ahead();
    return with_store([](FolderStore& s) { return s.list_structured_workspaces(); });
}

std::optional<StructuredWorkspaceBinding> FolderStoreState::resolve_structured_binding(const std::string& path) {
    return with_store([&](FolderStore& s) { return s.resolve_structured_binding(path); });
}

std::optional<ResolvedStructuredWorkspace> FolderStoreState::resolve_structured_workspace(const std::string& path) {
    check_bundles_ahead(std::vector<std::string>{path});
    return with_store([&](FolderStore& s) { return s.resolve_structured_workspace(path); });
}

AuthoredPresentation FolderStoreState::load_authored_presentation(const std::string& path) {
    check_bundles_ahead(std::vector<std::string>{path});
    try {
        return with_store([&](FolderStore& s) { return s.load_authored_presentation(path); });
    } catch (const Error& e) {
        // Gives the same busy answer as commit_structured(), so reading and writing a held bundle
        // look alike to the user.
        if (structured::names_held_bundle(e.what())) throw Error(std::string(structured::kBundleInUseText));
        throw;
    }
}

std::optional<std::string> FolderStoreState::structured_workspace_display_name(const std::string& path) {
    check_bundles_ahead(std::vector<std::string>{path});
    return with_store([&](FolderStore& s) { return s.structured_workspace_display_name(path); });
}

std::vector<structured::MemberRecord> FolderStoreState::list_structured_members(const fs::path& bundle_root) {
    return with_store([&](FolderStore& s) { return s.list_structured_members(bundle_root); });
}

PortableWorkspaceInspection FolderStoreState::inspect_portable_workspace(const std::string& path) {
    return with_store([&](FolderStore& s) { return s.inspect_portable_workspace(path); });
}

bool FolderStoreState::developer_hidden(const std::string& folder_id_text) {
    return with_store([&](FolderStore& s) {
        const std::string folder_id = parse_uuid("Folder ID", folder_id_text);
        return sql_step("failed to read developer_hidden", [&] {
            SQLite::Statement q(s.profile.connection(), "SELECT developer_hidden FROM folders WHERE folder_id = ?1");
            q.bind(1, folder_id);
            // An unknown id is an error and not false, so a mistyped id cannot pass for a visible
            // folder.
            if (!q.executeStep()) throw std::runtime_error("Query returned no rows");
            if (q.getColumn(0).getType() != SQLITE_INTEGER) throw std::runtime_error("expected an integer");
            return q.getColumn(0).getInt64() != 0;
        });
    });
}

// Changes the flag and the row's update time only. Neither the folder's entity revision nor the
// profile's commit revision moves, so registry_revision() does not show it.
void FolderStoreState::set_developer_hidden(const std::string& folder_id_text, bool hidden, uint64_t now) {
    with_store([&](FolderStore& s) {
        const std::string folder_id = parse_uuid("Folder ID", folder_id_text);
        check_time(now, "developer_hidden timestamp exceeds SQLite range");
        const int changed = sql_step("failed to update developer_hidden", [&] {
            SQLite::Statement q(
                s.profile.connection(),
                "UPDATE folders SET developer_hidden = ?1, updated_at_unix_ms = max(updated_at_unix_ms, ?2) "
                "WHERE folder_id = ?3");
            q.bind(1, hidden ? 1 : 0);
            q.bind(2, static_cast<int64_t>(now));
            q.bind(3, folder_id);
            return q.exec();
        });
        // SQLite counts the rows that matched, even if the value was the same, so 0 means that the
        // id does not exist and not that the flag was already set.
        if (changed == 0) throw ProfileStoreError::invalid(fmt::format("Folder {} not found", folder_id));
    });
}

// Works in three steps: the profile's part under the store lock, the bundle's part without it,
// then the count under the lock again. Counting comes last, so an observation that fails leaves no
// count behind that somebody would have to release.
FolderStoreState::ObservedFolder FolderStoreState::observe(const std::string& folder_id_text) {
    ObservedFolder out;
    std::optional<StructuredWorkspaceBinding> binding;
    // The profile's part, under the lock.
    with_store([&](FolderStore& s) {
        SQLite::Database& db = s.profile.connection();
        out.folder_id = parse_uuid("Folder ID", folder_id_text);
        auto location = sql_step(
            "failed to resolve Folder current location", [&]() -> std::optional<std::pair<std::string, std::string>> {
                SQLite::Statement q(db,
                                    "SELECT l.normalized_path, l.display_path FROM folder_locations l "
                                    "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                                    "WHERE l.folder_id = ?1 AND l.location_state = 'current'");
                q.bind(1, out.folder_id);
                if (!q.executeStep()) return std::nullopt;
                return std::make_pair(opt_text(q.getColumn(0)).value(), opt_text(q.getColumn(1)).value());
            });
        // A retired folder and one without a current location both end here, since the query asks
        // for an active folder.
        if (!location)
            throw ProfileStoreError::invalid(fmt::format("Folder {} has no current location", out.folder_id));
        out.normalized_path = location->first;
        out.display_path = location->second;
        out.folder = s.inspect_folder(out.normalized_path);
        out.profile_revision = ProfileStore::state(db).commit_revision;
        // Copied out of the lambda, so the bundle can be read after the store lock is gone. Empty
        // for an ordinary Folder, which then has no members or bundle revision to report.
        binding = s.resolve_structured_binding(out.normalized_path);
    });
    // The bundle's part, without the folder store's lock, on the workspace's cached connection.
    if (binding) {
        std::shared_ptr<BundleAccess> bundles;
        try {
            // Held only to copy the pointer. The object stays alive through that copy while the
            // bundle is being read.
            std::lock_guard lock(impl_->slot_mutex);
            if (!impl_->bundles) throw Error("Workspace access is unavailable until Ready");
            bundles = impl_->bundles;
        } catch (const Error& e) {
            throw ProfileStoreError::invalid(e.what());
        }
        try {
            // Revision and members are read in one call on the workspace's connection. The profile
            // revision was taken earlier, under another lock, so the two numbers belong to two
            // separate readings.
            bundles->read_bundle(out.folder_id, [&](SQLite::Database& db) {
                SQLite::Statement q(db, "SELECT commit_revision FROM workspace_state WHERE singleton = 1");
                if (!q.executeStep()) throw std::runtime_error("missing workspace_state singleton");
                out.structured_revision = structured::sql::u64(q.getColumn(0));
                out.members = structured::domain::list_members(db);
            });
        } catch (const ProfileStoreError&) {
            throw;
        } catch (const std::exception& e) {
            throw ProfileStoreError::invalid(e.what());
        }
        out.storage_root = binding->bundle_root;
    }
    with_store([&](FolderStore& s) {
        // Indexing creates a missing entry at 0, so the first observer gets 1. At the largest
        // value the count stays put instead of wrapping to 0.
        uint64_t& count = s.observe_counts[out.folder_id];
        if (count < std::numeric_limits<uint64_t>::max()) ++count;
        out.observe_refcount = count;
    });
    return out;
}

// Undoes one observe(). A count of 3 becomes 2, and a count of 1 removes the entry, so the map
// holds no zeros. Releasing a folder that nobody observes does nothing.
void FolderStoreState::release_observe(const std::string& folder_id_text) {
    with_store([&](FolderStore& s) {
        const std::string folder_id = parse_uuid("Folder ID", folder_id_text);
        auto it = s.observe_counts.find(folder_id);
        if (it == s.observe_counts.end()) return;
        if (it->second <= 1)
            s.observe_counts.erase(it);
        else
            --it->second;
    });
}

AuthorityTransitionCommit FolderStoreState::forget_workspace_by_id(const std::string& folder_id_text,
                                                                   std::int64_t now_ms,
                                                                   const TransitionRecheck& recheck) {
    AuthorityTransitionCommit commit = with_store([&](FolderStore& s) {
        // Held until the workspace is forgotten, so no other process runs a transition meanwhile.
        // It is taken inside the store lock, the same order as in folders_in_running_transition();
        // the reverse order in one place could deadlock.
        transitions::TransitionLock lock(s.profile_db);
        return s.forget_workspace_by_id(folder_id_text, std::nullopt, "structured", clamp_time(now_ms), recheck);
    });
    refresh_after_transition();
    return commit;
}

std::set<std::string> FolderStoreState::folders_in_running_transition() {
    return with_store([&](FolderStore& s) {
        std::set<std::string> ids;
        // Getting the lock shows that nobody is running a transition at this moment. Operations
        // still open in the journal are then leftovers rather than work in progress, and the
        // answer is empty.
        if (auto idle = transitions::TransitionLock::try_acquire(s.profile_db)) return ids;
        sql_step("failed to read Folder transition journal", [&] {
            SQLite::Statement q(
                s.profile.connection(),
                "SELECT json_extract(payload_json, '$.folderId'), json_extract(payload_json, '$.oldFolderId') "
                "FROM folder_operations WHERE terminal_state IS NULL");
            // An operation can name a new and an old folder. json_extract() gives NULL for a
            // member that is absent, so only text values are taken, and the set merges repeated
            // ids.
            while (q.executeStep())
                for (int i = 0; i < 2; ++i)
                    if (q.getColumn(i).getType() == SQLITE_TEXT) ids.insert(q.getColumn(i).getString());
        });
        return ids;
    });
}

// Throws until init_workspace_access() has run, so callers do not have to test for null. The
// returned pointer keeps the object alive without the lock.
std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> FolderStoreState::workspace_access() const {
    std::lock_guard lock(impl_->slot_mutex);
    if (!impl_->access) throw Error("Workspace access is unavailable until Ready");
    return impl_->access;
}

std::shared_ptr<folder_store::workspace_access::MemberCatalogReconciler> FolderStoreState::member_catalog_reconciler()
    const {
    std::lock_guard lock(impl_->slot_mutex);
    if (!impl_->reconciler) throw Error("Member catalog reconciler is unavailable until Ready");
    return impl_->reconciler;
}

// Fills both pointers once; later calls do nothing. The factory runs under slot_mutex, so it must
// not call workspace_access() or another method that takes that mutex. If it throws, the slots
// stay empty and a later call can try again.
void FolderStoreState::init_workspace_access(const std::function<AccessSlot()>& make) {
    std::lock_guard lock(impl_->slot_mutex);
    if (impl_->access) return;
    AccessSlot slot = make();
    impl_->access = std::move(slot.access);
    impl_->bundles = std::move(slot.bundles);
}

void FolderStoreState::init_member_catalog_reconciler(
    const std::function<std::shared_ptr<folder_store::workspace_access::MemberCatalogReconciler>()>& make) {
    std::lock_guard lock(impl_->slot_mutex);
    // The reconciler can only be made after the access runtime, so the two calls have an order.
    // The factory runs under the same mutex and has to get at the runtime by other means than
    // workspace_access().
    if (!impl_->access) throw Error("Workspace access is unavailable until Ready");
    if (!impl_->reconciler) impl_->reconciler = make();
}

void FolderStoreState::set_root_availability(const std::string& root_path, bool available, std::int64_t now_ms) {
    with_store([&](FolderStore& s) { s.set_root_availability(root_path, available, clamp_time(now_ms)); });
}

std::optional<FolderCommit> FolderStoreState::commit_folder(const std::string& path, uint64_t expected_revision,
                                                            FolderHeaderMode mode, bool hidden, uint64_t now) {
    check_bundles_ahead(std::vector<std::string>{path});
    return with_store([&](FolderStore& s) {
        // Filled by position: kind, views, layout text, mode, hidden and change. Only mode and
        // hidden matter for this kind.
        Intent intent{Intent::Kind::SetHeaderHidden, json::array(), {}, mode, hidden, {}};
        return folder_store::commit_folder(s, path, expected_revision, std::move(intent), now);
    });
}

std::optional<FolderCommit> FolderStoreState::commit_folder(const std::string& path, uint64_t expected_revision,
                                                            FolderPresentationIntent intent, uint64_t now) {
    // Starts out as a header intent, so the first branch sets only mode and flag, while the other
    // two also replace the kind.
    Intent in{Intent::Kind::SetHeaderHidden, json::array(), {}, FolderHeaderMode::File, false, {}};
    if (auto* h = std::get_if<FolderPresentationIntent::SetHeaderHidden>(&intent.value)) {
        in.mode = h->mode;
        in.hidden = h->hidden;
    } else if (auto* v = std::get_if<FolderPresentationIntent::SetSavedViews>(&intent.value)) {
        in.kind = Intent::Kind::SetSavedViews;
        for (auto& e : v->views) in.views.push_back(std::move(e));
    } else {
        // Last of the three alternatives. std::get() would throw for a fourth, so adding one to
        // the variant needs a branch of its own before this.
        in.kind = Intent::Kind::SetColumnLayout;
        in.layout_text = std::move(std::get<FolderPresentationIntent::SetColumnLayout>(intent.value).layout);
    }
    // Done before the store is locked, as the folder may turn out to be structured and its bundle
    // would then be opened under the lock.
    check_bundles_ahead(std::vector<std::string>{path});
    return with_store(
        [&](FolderStore& s) { return folder_store::commit_folder(s, path, expected_revision, std::move(in), now); });
}

std::optional<std::string> FolderStoreState::ordinary_saved_views_json(const std::string& path) {
    return with_store([&](FolderStore& s) { return saved_views_text(s, path); });
}

void FolderStoreState::set_ordinary_saved_views_json(const std::string& path, const std::string& views_json,
                                                     uint64_t now) {
    with_store([&](FolderStore& s) {
        // The text is parsed before the commit begins, so malformed JSON is reported without a
        // write transaction. Blank text gives an empty list and clears the stored views.
        Intent intent{Intent::Kind::SetSavedViews, parse_saved_views(views_json), {}};
        commit_ordinary_intent(s, path, intent, now);
    });
}

// The change function runs inside the write transaction with the store locked. It should be short
// and must not call back into this object, whose mutex is not recursive. It gets the stored list
// and whether that had entries; returning an empty list removes the stored one, and returning the
// same list writes nothing.
void FolderStoreState::update_ordinary_saved_views(const std::string& path, uint64_t now,
                                                   const std::function<json(json, bool)>& change) {
    with_store([&](FolderStore& s) {
        Intent intent{Intent::Kind::SetSavedViews, json::array(), {}, FolderHeaderMode::File, false, change};
        commit_ordinary_intent(s, path, std::move(intent), now);
    });
}

// Empty for a path without a Folder, for a Structured Folder and for a Folder without a stored
// layout.
std::optional<std::string> FolderStoreState::ordinary_column_layout_json(const std::string& path) {
    return with_store([&](FolderStore& s) -> std::optional<std::string> {
        auto p = s.profile_configured_presentation(path);
        if (!p) return std::nullopt;
        auto c = stored_column_config(p->second);
        if (!c) return std::nullopt;
        return c->dump();
    });
}

void FolderStoreState::set_ordinary_column_layout_json(const std::string& path, const std::string& layout_json,
                                                       uint64_t now) {
    (void)parse_column_config_json(layout_json);
    // The layout was parsed once already, so bad text is refused before the store is locked. The
    // commit gets the text and parses it again, because there an empty layout has to be told from
    // a bad one.
    with_store([&](FolderStore& s) {
        Intent intent{Intent::Kind::SetColumnLayout, json::array(), layout_json};
        commit_ordinary_intent(s, path, intent, now);
    });
}

std::vector<profile_globals::GlobalTagRecord> FolderStoreState::list_global_tags(bool include_retired) {
    return with_store([&](FolderStore& s) {
        structured::StatementCache::Scope kept(s.profile.statements());
        return profile_globals::list_global_tags(s.profile.connection(), include_retired);
    });
}

profile_globals::GlobalTagRecord FolderStoreState::upsert_global_tag(const profile_globals::GlobalTagWrite& tag,
                                                                     uint64_t now) {
    // A tag's label is a one-line label: bounded and printable (utils/label_text.hpp).
    utils::check_label_text(tag.label, "Tag label");
    return with_store(
        [&](FolderStore& s) { return profile_globals::upsert_global_tag(s.profile.connection(), tag, now); });
}

void FolderStoreState::retire_global_tag(const std::string& tag_id, uint64_t now) {
    with_store([&](FolderStore& s) { profile_globals::retire_global_tag(s.profile.connection(), tag_id, now); });
}

std::vector<NetworkBookmarkRecord> FolderStoreState::list_network_bookmarks() {
    return with_store([](FolderStore& s) {
        SQLite::Database& db = s.profile.connection();
        std::optional<SQLite::Statement> q;
        sql_step("failed to prepare network bookmark list", [&] {
            // NOCASE folds ASCII letters only: "alpha" comes before "Beta", while accented letters
            // are ordered by their bytes.
            q.emplace(db,
                      "SELECT id, host, share, port, label, canonical_url FROM network_bookmarks "
                      "ORDER BY label COLLATE NOCASE");
        });
        std::vector<NetworkBookmarkRecord> out;
        while (sql_step("failed to list network bookmarks", [&] { return q->executeStep(); }))
            out.push_back(sql_step("failed to decode network bookmarks", [&] { return bookmark_row(*q); }));
        return out;
    });
}

// The URL decides, not the id. If bookmark a already has the URL and a record with id b arrives, a
// is updated, keeps its id and creation time, and is returned with the new host, share, port and
// label. Callers therefore have to go on with the id they get back.
NetworkBookmarkRecord FolderStoreState::upsert_network_bookmark(const NetworkBookmarkRecord& record, uint64_t now) {
    return with_store([&](FolderStore& s) {
        check_time(now, "bookmark timestamp exceeds SQLite range");
        SQLite::Database& db = s.profile.connection();
        auto existing = sql_step("failed to look up network bookmark", [&]() -> std::optional<std::string> {
            SQLite::Statement q(db, "SELECT id FROM network_bookmarks WHERE canonical_url = ?1");
            q.bind(1, record.canonical_url);
            if (!q.executeStep()) return std::nullopt;
            return q.getColumn(0).getString();
        });
        const auto now_i = static_cast<int64_t>(now);
        if (!existing) {
            sql_step("failed to insert network bookmark", [&] {
                SQLite::Statement q(db,
                                    "INSERT INTO network_bookmarks (id, host, share, port, label, canonical_url, "
                                    "created_at_unix_ms, updated_at_unix_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
                q.bind(1, record.id);
                q.bind(2, record.host);
                q.bind(3, record.share);
                bind_port(q, 4, record.port);
                q.bind(5, record.label);
                q.bind(6, record.canonical_url);
                // Parameter 7 fills both times, so a new bookmark starts with equal creation and
                // update times.
                q.bind(7, now_i);
                q.exec();
            });
            return record;
        }
        sql_step("failed to update network bookmark", [&] {
            SQLite::Statement q(db,
                                "UPDATE network_bookmarks SET host = ?1, share = ?2, port = ?3, label = ?4, "
                                "updated_at_unix_ms = ?5 WHERE id = ?6");
            q.bind(1, record.host);
            q.bind(2, record.share);
            bind_port(q, 3, record.port);
            q.bind(4, record.label);
            q.bind(5, now_i);
            q.bind(6, *existing);
            q.exec();
        });
        NetworkBookmarkRecord out = record;
        // The caller's id was not stored, so the answer carries the one the row has had all along.
        out.id = *existing;
        return out;
    });
}

void FolderStoreState::rename_network_bookmark(const std::string& id, const std::string& label, uint64_t now) {
    with_store([&](FolderStore& s) {
        check_time(now, "bookmark timestamp exceeds SQLite range");
        const int changed = sql_step("failed to rename network bookmark", [&] {
            SQLite::Statement q(s.profile.connection(),
                                "UPDATE network_bookmarks SET label = ?1, updated_at_unix_ms = ?2 WHERE id = ?3");
            q.bind(1, label);
            q.bind(2, static_cast<int64_t>(now));
            q.bind(3, id);
            return q.exec();
        });
        // The update matches by id alone, so 0 rows means that there is no such bookmark. Setting
        // the label it already has counts as a change and succeeds.
        if (changed == 0) throw ProfileStoreError::invalid("Network bookmark not found");
    });
}

void FolderStoreState::delete_network_bookmark(const std::string& id) {
    with_store([&](FolderStore& s) {
        const int changed = sql_step("failed to delete network bookmark", [&] {
            SQLite::Statement q(s.profile.connection(), "DELETE FROM network_bookmarks WHERE id = ?1");
            q.bind(1, id);
            return q.exec();
        });
        // Deleting the same bookmark twice is an error the second time, so a caller can tell that
        // its list is out of date.
        if (changed == 0) throw ProfileStoreError::invalid("Network bookmark not found");
    });
}

}  // namespace korvel::folder_store
