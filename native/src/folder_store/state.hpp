#pragma once
// FolderStoreState: the one application-wide handle on the folder store (profile.db and what goes
// with it). Registered as shared state by service activation; commands receive it from the dispatcher.
//
// The operations below are what the directory runtime and the file operations use of it. Store
// failures throw korvel::Error (ProfileStoreError texts: a context phrase and the cause); the slot
// getters throw the plain "unavailable until Ready" texts.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "folder_store/bindings.hpp"
#include "folder_store/bundle_access.hpp"
#include "folder_store/paths.hpp"
#include "folder_store/presentation.hpp"
#include "folder_store/profile_globals.hpp"
#include "folder_store/profile_store.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/store.hpp"
#include "folder_store/transitions.hpp"

// The access runtime (folder_store/workspace_access/workspace_access.hpp) is only named here; the files that use
// it include it themselves, and it fills its slot (workspace_access::init_workspace_access). The store
// itself calls it only through BundleAccess.
namespace korvel::folder_store::workspace_access {
class WorkspaceAccess;
class MemberCatalogReconciler;
}  // namespace korvel::folder_store::workspace_access

namespace korvel::folder_store {

// A saved network share (the network_bookmarks table).
struct NetworkBookmarkRecord {
    std::string id;
    std::string host;
    std::string share;
    std::optional<uint16_t> port;
    std::string label;
    std::string canonical_url;
};

// What the profile store keeps while its mutex is held: the home folder, the in-memory observe
// counts and the profile database's one connection. Its methods run with the mutex held by the caller
// and call one another freely (bindings.cpp holds the read side of the registry).
struct FolderStore {
    std::filesystem::path home;
    std::map<std::string, uint64_t> observe_counts;
    ProfileStore profile;
    std::filesystem::path profile_db;  // where `profile` lives; its folder carries the transition lock

    // The current (revision, document) of a profile-configured Folder at path; nothing when the path
    // has no Folder or a Structured one.
    std::optional<std::pair<uint64_t, FolderPresentationDocument>> profile_configured_presentation(
        const std::string& path);
    // The snapshot of a folder; never creates a Folder. A Structured Folder's flags and revision come
    // from its bundle's presentation.json, read without opening its database.
    FolderSnapshot inspect_folder(const std::string& path);
    std::vector<std::string> list_structured_workspace_root_paths();
    // (folder id, normalized root path) of the same folders.
    std::vector<std::pair<std::string, std::string>> list_structured_workspace_roots_by_id();
    void set_root_availability(const std::string& root_path, bool available, uint64_t now_ms);

    // Portable: the folder's ".korvel"; local: the locator, under the home folder when relative.
    std::filesystem::path structured_bundle_root(const std::string& normalized_path, const StructuredBinding& b) const;
    // Opens the binding's bundle and checks that it is this Folder's (its Folder ID, then its store
    // generation); the open bundle goes to the caller.
    structured::StructuredFolderStore open_structured_binding(const std::string& normalized_path,
                                                              const StructuredBinding& b);
    // The registered Structured Folder at path, from profile.db alone; nothing for a path in a trash
    // folder, without a Folder or with an ordinary one.
    std::optional<StructuredWorkspaceBinding> resolve_structured_binding(const std::string& path);
    // The Structured Folder at path with its bundle opened and verified: a registered one, or a
    // ".korvel" bundle inside an unregistered folder (opened read-only). Nothing for a path in a trash
    // folder, an ordinary Folder, or no bundle; the home folder itself is never taken for a bundle.
    std::optional<ResolvedStructuredWorkspace> resolve_structured_workspace(const std::string& path);
    struct OpenedStructuredWorkspace {
        ResolvedStructuredWorkspace workspace;
        structured::StructuredFolderStore bundle;
    };
    // The same, handing over the opened bundle for further reads.
    std::optional<OpenedStructuredWorkspace> open_structured_workspace(const std::string& path);
    // The bundle's presentation.json as a JSON value (Invalid "Not a Structured Folder", or the
    // isolation reason of an unusable file).
    AuthoredPresentation load_authored_presentation(const std::string& path);
    // Every registered Structured Folder in root-path order, each bundle opened once.
    std::vector<StructuredWorkspaceRow> list_structured_workspaces();
    // "folderDisplay"."name" of a registered Structured Folder when not blank; no fallback.
    std::optional<std::string> structured_workspace_display_name(const std::string& path);
    // The members of the bundle at bundle_root (read-only unless it is a registered Folder's bundle).
    std::vector<structured::MemberRecord> list_structured_members(const std::filesystem::path& bundle_root);
    bool is_registered_bundle_root(const std::filesystem::path& bundle_root);
    // What the folder's ".korvel" holds, read-only.
    PortableWorkspaceInspection inspect_portable_workspace(const std::string& path);

    // A bundle the profile takes over (binding a portable bundle, opening a copy): converts its legacy
    // per-folder tags, rating and calendar properties into the global slots in one bundle transaction,
    // then imports its tag capsules into the profile's catalogue (profile_globals.cpp; the conversion is
    // structured/legacy_conversion.cpp).
    std::vector<profile_globals::TagCapsuleConflictRecord> prepare_structured_workspace(
        const std::filesystem::path& bundle_root, uint64_t now_ms);
    // Imports the capsules of an open bundle (profile_globals.cpp); writes nothing to the bundle.
    std::vector<profile_globals::TagCapsuleConflictRecord> sync_workspace_tag_capsules(
        structured::StructuredFolderStore& store, uint64_t now_ms);

    // --- authority transitions (authority.cpp; transitions.hpp for the journal and the lock) ---
    // Runs the arm of the intent on the folder at path with the transition lock held.
    AuthorityTransitionCommit commit_authority(const std::string& path, FolderAuthorityIntent intent, uint64_t now_ms);
    // Settles the unfinished operations when no other process is in a transition (at store opening).
    size_t recover_transitions(uint64_t now_ms);
    // The profile bodies of the arms, each one transaction that advances the profile revision.
    // A promotion switch of an existing Folder must change its one binding (Invalid otherwise).
    void switch_to_structured_local(const std::string& normalized_path, const std::string& display_path,
                                    const std::string& folder_id, const std::string& generation,
                                    const std::string& operation_id, uint64_t now_ms, bool clear_presentation);
    // A new Folder with its current location and a portable binding. A profile-configured Folder that
    // is current at the same path is retired in the same transaction.
    void register_structured_binding(const ResolvedFolderPath& resolved, const std::string& folder_id,
                                     const std::string& generation, const std::string& operation_id, uint64_t now_ms);
    AuthorityTransitionCommit bind_existing_portable(const ResolvedFolderPath& resolved, const std::string& folder_id,
                                                     const std::filesystem::path& bundle_dir, uint64_t now_ms);
    void update_structured_binding(const std::string& folder_id, const std::string& kind, const std::string& locator,
                                   const std::string& generation, const std::string& operation_id, uint64_t now_ms);
    // expected_kind: "*", "structured" or one exact kind. The bundle is left on disk.
    AuthorityTransitionCommit forget_workspace_by_id(const std::string& folder_id,
                                                     const std::optional<std::string>& root_path,
                                                     const std::string& expected_kind, uint64_t now_ms,
                                                     const TransitionRecheck& recheck = {});
};

class FolderStoreState {
public:
    // Opens the store at profile_db (created by the home-tree step of start-up) under home.
    static std::shared_ptr<FolderStoreState> open(const std::filesystem::path& home,
                                                  const std::filesystem::path& profile_db);
    // Creates data/, workspaces/ and data/profile.db under home when missing, then opens the store.
    static std::shared_ptr<FolderStoreState> open_or_create(const std::filesystem::path& home);

    // A copy of the cached set of Structured Folder root keys (rebuilt first when a refresh after a
    // transition failed); never fails (empty on a broken lock).
    std::set<std::string> structured_root_paths_snapshot() const;

    // In one transaction rewrites every current folder location equal to old_path or below it
    // ("old_path/…") to the same place below new_path, then refreshes the structured-root set.
    // With `Target::MayBeMissing` (a bulk rename taking its registrations through temporary names that
    // are gone once the files are in place), a missing new path is known by its key instead of failing.
    enum class Target { MustExist, MayBeMissing };
    void relocate_folder_path(const std::string& old_path, const std::string& new_path, std::int64_t now_ms,
                              Target target = Target::MustExist);

    // Every registered Structured Folder in root-path order, each bundle opened and verified once; a
    // root that cannot be reached is reported in its row, the others are listed all the same.
    std::vector<StructuredWorkspaceRow> list_structured_workspaces();
    // Forgetting one Structured Folder by Folder id (its bundle stays on disk). A recheck is asked under
    // the transition lock; when it answers false nothing changes and the commit is `skipped`.
    AuthorityTransitionCommit forget_workspace_by_id(const std::string& folder_id, std::int64_t now_ms,
                                                     const TransitionRecheck& recheck = {});
    // The Folders an unfinished transition names while another holder (this process's other thread, or
    // another process) has the transition lock: they are busy, whatever their bundle looks like now.
    // Empty when the lock is free.
    std::set<std::string> folders_in_running_transition();

    // An authority transition under the lock, then the structured-root set refreshed. A transition
    // that committed is returned even when the refresh fails: the set is then marked stale and rebuilt
    // at its next use.
    AuthorityTransitionCommit commit_authority(const std::string& path, FolderAuthorityIntent intent, uint64_t now_ms);
    // Makes the folder a local Workspace Folder.
    CreatedStructuredWorkspace create_structured_local_with_id(const std::string& path,
                                                               const std::optional<std::string>& display_name,
                                                               std::vector<nlohmann::json> saved_views,
                                                               const std::optional<std::string>& folder_id,
                                                               uint64_t now_ms);

    // The whole-file checks of the registered bundles of these roots (all registered ones when none is
    // named), side by side, before work that opens them takes the mutex (structured::check_bundle_ahead):
    // the first check of a bundle after a start then holds nothing another folder's work needs. The
    // opening still verifies and reports. Never throws.
    void check_bundles_ahead(std::optional<std::vector<std::string>> roots = std::nullopt) noexcept;

    // The read side of the registry under the lock (FolderStore above for what each does); the ones
    // that open a bundle check it ahead first.
    std::optional<StructuredWorkspaceBinding> resolve_structured_binding(const std::string& path);
    std::optional<ResolvedStructuredWorkspace> resolve_structured_workspace(const std::string& path);
    AuthoredPresentation load_authored_presentation(const std::string& path);
    std::optional<std::string> structured_workspace_display_name(const std::string& path);
    std::vector<structured::MemberRecord> list_structured_members(const std::filesystem::path& bundle_root);
    PortableWorkspaceInspection inspect_portable_workspace(const std::string& path);

    // The developer-hidden flag of a Folder of any lifecycle (Sqlite "failed to read developer_hidden"
    // also for an unknown id); setting it moves no revision (Invalid "Folder {} not found").
    bool developer_hidden(const std::string& folder_id);
    void set_developer_hidden(const std::string& folder_id, bool hidden, uint64_t now_ms);

    // The two slots filled once at activation ("Ready").
    std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> workspace_access()
        const;  // "Workspace access is unavailable until Ready"
    std::shared_ptr<folder_store::workspace_access::MemberCatalogReconciler> member_catalog_reconciler()
        const;  // "Member catalog reconciler is unavailable until Ready"
    // Filled once, under the slots' lock, by the access runtime: `make` runs only while the slot is
    // empty and answers the registry twice, as itself and as what this store calls (the same object).
    struct AccessSlot {
        std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> access;
        std::shared_ptr<BundleAccess> bundles;
    };
    void init_workspace_access(const std::function<AccessSlot()>& make);
    void init_member_catalog_reconciler(
        const std::function<std::shared_ptr<folder_store::workspace_access::MemberCatalogReconciler>()>& make);

    // Records whether a Structured Folder root is reachable, stamped with now_ms.
    void set_root_availability(const std::string& root_path, bool available, std::int64_t now_ms);

    // The state row (profile id, generation, revisions).
    ProfileState profile_state();
    // The state row's commit revision, read on a connection of its own: it never waits for the
    // store's lock, so that a workspace's reads and writes, which ask for it at every access, wait
    // for no other workspace and no other subsystem's folder store work.
    uint64_t registry_revision();
    // Waits, up to 15 s and without the store's lock, while a Folder transition of any process on this
    // home tree holds the transition lock; returns at once when none does.
    void await_folder_transitions();
    // Rebuilds the structured-root set from the database ("Structured root index is poisoned").
    void refresh_structured_roots();
    // The current root of the registered Structured Folder with that id, from the root index; nothing
    // when no registered folder has it.
    std::optional<std::string> structured_root_for_id(const std::string& folder_id) const;
    std::vector<std::string> list_structured_workspace_root_paths();
    // The snapshot of a folder; never creates a Folder.
    FolderSnapshot inspect_folder(const std::string& path);
    // Hides or shows the file or page header of an ordinary folder, with an optimistic revision check
    // (RevisionConflict "Folder presentation revision conflict: expected {}, current {}"). The first
    // change of a folder creates its Folder. Nothing when the flag already has that value.
    // A Structured Folder's header flags are written into its bundle's presentation.json.
    std::optional<FolderCommit> commit_folder(const std::string& path, uint64_t expected_revision,
                                              FolderHeaderMode mode, bool hidden, uint64_t now_ms);
    // The same for any intent: saved views and column layouts apply to ordinary folders only.
    std::optional<FolderCommit> commit_folder(const std::string& path, uint64_t expected_revision,
                                              FolderPresentationIntent intent, uint64_t now_ms);

    // Takes one observation of a registered Folder and answers its full state; `release_observe` gives
    // one back (an id without observations changes nothing). Counts live in memory only and change
    // only when the whole observation succeeded. A Structured Folder's bundle is read after the lock
    // is released ("Workspace access is unavailable until Ready" before start-up has finished).
    struct ObservedFolder {
        std::string folder_id;
        std::string normalized_path;
        std::string display_path;
        FolderSnapshot folder;
        std::optional<std::filesystem::path> storage_root;  // Structured Folders
        std::optional<uint64_t> structured_revision;
        uint64_t profile_revision = 0;
        std::vector<structured::MemberRecord> members;
        uint64_t observe_refcount = 0;
    };
    ObservedFolder observe(const std::string& folder_id);
    void release_observe(const std::string& folder_id);

    // Ordinary folders: the saved views ("savedViews") and the column layout ("folderDefaults" →
    // "columnConfig") of the folder's presentation, as JSON text.
    std::optional<std::string> ordinary_saved_views_json(const std::string& path);
    void set_ordinary_saved_views_json(const std::string& path, const std::string& views_json, uint64_t now_ms);
    std::optional<std::string> ordinary_column_layout_json(const std::string& path);
    void set_ordinary_column_layout_json(const std::string& path, const std::string& layout_json, uint64_t now_ms);
    // Read-modify-write of the saved-view list in one hold of the store's lock (so that two windows
    // changing the same folder keep both changes). `change` gets the current list (empty when none
    // is stored) and whether one was stored, and returns the new list.
    void update_ordinary_saved_views(const std::string& path, uint64_t now_ms,
                                     const std::function<nlohmann::json(nlohmann::json list, bool stored)>& change);

    // The profile's tag catalogue (profile_globals.hpp).
    std::vector<profile_globals::GlobalTagRecord> list_global_tags(bool include_retired);
    profile_globals::GlobalTagRecord upsert_global_tag(const profile_globals::GlobalTagWrite& tag, uint64_t now_ms);
    void retire_global_tag(const std::string& tag_id, uint64_t now_ms);

    // Network bookmarks.
    std::vector<NetworkBookmarkRecord> list_network_bookmarks();
    NetworkBookmarkRecord upsert_network_bookmark(const NetworkBookmarkRecord& record, uint64_t now_ms);
    void rename_network_bookmark(const std::string& id, const std::string& label, uint64_t now_ms);
    void delete_network_bookmark(const std::string& id);

    // Runs f on the store under its mutex ("Folder Store lock is poisoned" once an abnormal failure
    // broke it).
    template <typename F>
    auto with_store(F&& f) -> decltype(f(std::declval<FolderStore&>()));

    struct Impl;
    explicit FolderStoreState(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    // A reference that does not keep the store alive (the workspace access runtime, which the store
    // owns, holds one).
    std::weak_ptr<Impl> downgrade() const { return impl_; }

private:
    // Refreshes the root set after a committed transition; a failure marks the set stale.
    void refresh_after_transition() noexcept;
    struct Guard;
    Guard lock_store();
    std::shared_ptr<Impl> impl_;
};

// Parses a column layout text: empty, "null" or "[]" (after trimming) mean no layout; anything else
// must be one JSON value (Invalid "invalid column layout JSON: {}").
std::optional<nlohmann::json> parse_column_config_json(const std::string& text);

struct FolderStoreState::Guard {
    std::unique_lock<std::mutex> lock;
    bool* poisoned;
    FolderStore* store;
};

template <typename F>
auto FolderStoreState::with_store(F&& f) -> decltype(f(std::declval<FolderStore&>())) {
    Guard g = lock_store();
    try {
        return f(*g.store);
    } catch (const Error&) {
        throw;
    } catch (...) {
        *g.poisoned = true;
        throw;
    }
}

}  // namespace korvel::folder_store
