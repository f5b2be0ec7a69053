/*
 * Finds registered workspaces whose folder or bundle is gone or damaged, and takes them out of the
 * registry. The listing turns registry rows into descriptors, asks for the health of each bundle
 * and keeps the rows that fail as candidates; the preview only counts them, while the cleanup
 * passes them one by one to a lifecycle operation. The verdict is reached twice: first for the
 * listing, without the transition lock, then in a recheck callback handed to that operation. Both
 * places derive the health and the kind of removal by the same rule, so a change to one has to be
 * made in the other.
 */
#include "services/workspace_access_ops/cleanup.hpp"

#include <sys/stat.h>

#include <functional>
#include <set>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/store.hpp"
#include "folder_store/bindings.hpp"
#include "services/workspace/file_rows.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/lifecycle_ops.hpp"

namespace korvel::services::workspace_access_ops::cleanup {

using services::workspace::FolderRecordStatus;
using services::workspace::WorkspaceDescriptor;
using services::workspace::WorkspaceStorageMode;
namespace lifecycle = services::workspace::lifecycle;

namespace fs = std::filesystem;

std::string_view health_text(WorkspaceBundleHealth health) {
    switch (health) {
        case WorkspaceBundleHealth::Healthy:
            return "healthy";
        case WorkspaceBundleHealth::MissingBundle:
            return "missing bundle";
        case WorkspaceBundleHealth::MissingSchema:
            return "missing schema";
        case WorkspaceBundleHealth::MissingDatabase:
            return "missing database";
        case WorkspaceBundleHealth::DatabaseError:
            return "database error";
        case WorkspaceBundleHealth::Busy:
            return "busy";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can point out an enumerator added without a text.
    return "database error";
}

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// output.
nlohmann::ordered_json to_json(const WorkspaceCleanupPreview& p) {
    nlohmann::ordered_json j;
    j["candidateCount"] = p.candidate_count;
    j["trashBundleCount"] = p.trash_bundle_count;
    j["registryOnlyCount"] = p.registry_only_count;
    return j;
}

nlohmann::ordered_json to_json(const WorkspaceCleanupResult& r) {
    nlohmann::ordered_json j;
    j["removedCount"] = r.removed_count;
    j["trashedBundleCount"] = r.trashed_bundle_count;
    j["registryOnlyCount"] = r.registry_only_count;
    // Set before the loop so that a run without failures still yields an empty array instead of
    // leaving the key out.
    j["failures"] = nlohmann::ordered_json::array();
    for (const auto& f : r.failures) {
        nlohmann::ordered_json e;
        e["workspaceId"] = f.workspace_id;
        e["rootPath"] = f.root_path;
        e["error"] = f.error;
        j["failures"].push_back(std::move(e));
    }
    return j;
}

namespace {

// lstat looks at the name itself, so a symlink whose target is gone still counts as present. Any
// lstat error gives false, not just a missing name.
bool exists_no_follow(const fs::path& p) {
    struct stat sb {};
    return ::lstat(p.c_str(), &sb) == 0;
}

bool is_existing_directory(const std::string& p) {
    struct stat sb {};
    // c_str() ends at the first NUL, so without the find a string holding "/a", a NUL and "b"
    // would be tested as "/a". stat follows symlinks: a link to a directory counts as a directory.
    return p.find('\0') == std::string::npos && ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The descriptor of a registry row from profile.db alone (the binding says where the bundle is), so
// that a root that is gone still gives one.
WorkspaceDescriptor descriptor_of_row(folder_store::FolderStoreState& store,
                                      const folder_store::StructuredWorkspaceRow& row) {
    WorkspaceDescriptor d;
    d.workspace_id = row.folder_id;
    d.root_path = row.root_path;
    // Anything but Local is treated as Portable, which later means that the data is left in place.
    d.storage_mode =
        row.storage == folder_store::StorageKind::Local ? WorkspaceStorageMode::Local : WorkspaceStorageMode::Portable;
    d.storage_root = store.with_store([&](folder_store::FolderStore& s) -> std::string {
        // The bundle's place comes from the binding if it is a structured one. With no binding, or
        // one of another kind, the folder's own .korvel is assumed, and the health check then
        // finds out whether anything is there.
        const auto b = folder_store::read_folder_binding(s.profile.connection(), row.root_path);
        const auto* sb = b ? std::get_if<folder_store::StructuredBinding>(&*b) : nullptr;
        const fs::path bundle = sb ? s.structured_bundle_root(row.root_path, *sb) : fs::path(row.root_path) / ".korvel";
        return services::workspace::types::lossy_utf8(bundle.native());
    });
    return d;
}

// Runs a removal of one workspace through the access runtime (its slot's locks, its cached connection
// closed first, the slot dropped after); before activation there is no open workspace to keep in step.
void remove_one(folder_store::FolderStoreState& store, const std::string& workspace_id,
                const std::function<void()>& op) {
    // Stays null when workspace_access() throws Error, and the operation then runs directly. Other
    // exception types are not caught here and reach the caller.
    std::shared_ptr<folder_store::workspace_access::WorkspaceAccess> access;
    try {
        access = store.workspace_access();
    } catch (const Error&) {}
    if (access)
        access->remove_with_transition(workspace_id, op);
    else
        op();
}

}  // namespace

// The checks go from cheap to costly: names on disk, then the write lock, then full validation.
// The order also decides the answer, since a bundle without metadata.db is reported as
// MissingDatabase even while its lock is held.
WorkspaceBundleHealth inspect_workspace_bundle_health_from_descriptor(const WorkspaceDescriptor& descriptor) {
    try {
        const fs::path root(descriptor.storage_root);
        if (!exists_no_follow(root)) return WorkspaceBundleHealth::MissingBundle;
        if (!exists_no_follow(root / "metadata.db")) return WorkspaceBundleHealth::MissingDatabase;
        // Another write holds the bundle (a conversion in another process, the capture host): it is in
        // use, not damaged, and it is not waited for.
        if (folder_store::structured::bundle_write_lock_is_held(root)) return WorkspaceBundleHealth::Busy;
        // Declared outside the inner try because the refusal is sorted by its text after the
        // handler has ended.
        std::string message;
        try {
            const std::string id = folder_store::validate_structured_bundle_path(root).str();
            // A bundle that validates can still belong to another workspace. If the row says A and
            // the bundle at that place says B, the result is DatabaseError, not Healthy.
            return id == descriptor.workspace_id ? WorkspaceBundleHealth::Healthy
                                                 : WorkspaceBundleHealth::DatabaseError;
        } catch (const std::exception& e) {
            message = e.what();
        }
        // The lock may be taken between the probe above and the validation, so a refusal for that
        // cause is also read as Busy. It is tested before the other texts so that a bundle in use
        // does not become a candidate.
        if (message.find(folder_store::structured::kBundleHeldCause) != std::string::npos)
            return WorkspaceBundleHealth::Busy;
        // These matches depend on the wording of the validation errors: if a text no longer holds
        // "schema.json" or "application ID", the same refusal falls through to DatabaseError.
        if (message.find("schema.json") != std::string::npos) return WorkspaceBundleHealth::MissingSchema;
        if (message.find("application ID") != std::string::npos) return WorkspaceBundleHealth::MissingSchema;
        return WorkspaceBundleHealth::DatabaseError;
    } catch (...) {
        // Catches whatever the inner handler does not cover, such as a throw from the lock probe
        // or while building the path, so the listing can go on to the next row.
        return WorkspaceBundleHealth::DatabaseError;
    }
}

// Uses only the four fields that describe the workspace; the record's status and registry_only
// have no influence on the result.
WorkspaceBundleHealth inspect_workspace_bundle_health_from_record(const WorkspaceCleanupCandidate& record) {
    WorkspaceDescriptor d;
    d.workspace_id = record.workspace_id;
    d.root_path = record.root_path;
    d.storage_root = record.storage_root;
    d.storage_mode = record.storage_mode;
    return inspect_workspace_bundle_health_from_descriptor(d);
}

std::vector<WorkspaceCleanupCandidate> list_workspace_cleanup_candidates_with_folder_store(
    folder_store::FolderStoreState& store) {
    std::vector<WorkspaceCleanupCandidate> out;
    // A workspace that a transition of another holder is changing is busy: its bundle may be half
    // copied or set aside for a moment, which is no damage.
    const std::set<std::string> in_transition = store.folders_in_running_transition();
    for (const auto& row : store.list_structured_workspaces()) {
        if (row.busy || in_transition.contains(row.folder_id)) continue;
        const WorkspaceDescriptor d = descriptor_of_row(store, row);
        WorkspaceCleanupCandidate c;
        c.workspace_id = d.workspace_id;
        c.root_path = d.root_path;
        c.storage_root = d.storage_root;
        c.storage_mode = d.storage_mode;
        c.status = is_existing_directory(d.root_path) ? FolderRecordStatus::Active : FolderRecordStatus::Missing;
        const WorkspaceBundleHealth health = inspect_workspace_bundle_health_from_descriptor(d);
        if (health == WorkspaceBundleHealth::Busy) continue;
        // Both conditions are needed to be left out. A healthy bundle whose root is gone stays a
        // candidate, and so does a damaged bundle under an existing root.
        if (health == WorkspaceBundleHealth::Healthy && c.status == FolderRecordStatus::Active) continue;
        // A portable workspace's bundle is the user's folder's own .korvel (it may have been copied in
        // from elsewhere): only the registration goes, the data stays where it is.
        c.registry_only =
            health == WorkspaceBundleHealth::MissingBundle || c.storage_mode == WorkspaceStorageMode::Portable;
        out.push_back(std::move(c));
    }
    return out;
}

WorkspaceCleanupPreview preview_missing_workspace_cleanup_with_folder_store(folder_store::FolderStoreState& store) {
    WorkspaceCleanupPreview p;
    for (const auto& c : list_workspace_cleanup_candidates_with_folder_store(store)) {
        ++p.candidate_count;
        // The conditional yields a reference to one of the two counters, so they add up to
        // candidate_count: three candidates of which one is registry-only give 3, 1 and 2.
        ++(c.registry_only ? p.registry_only_count : p.trash_bundle_count);
    }
    return p;
}

namespace {

// Compares a listed candidate with the state read under the transition lock. True means that the
// removal chosen from the list still fits; every difference in id, mode, health or kind gives
// false, and the workspace is kept.
bool still_a_candidate(const WorkspaceCleanupCandidate& c, const folder_store::RecheckedFolder& now) {
    if (now.folder_id != c.workspace_id) return false;
    const WorkspaceStorageMode mode = now.storage == folder_store::WorkspaceStorageMode::Local
                                          ? WorkspaceStorageMode::Local
                                          : WorkspaceStorageMode::Portable;
    if (mode != c.storage_mode) return false;
    WorkspaceDescriptor d;
    d.workspace_id = now.folder_id;
    d.root_path = now.root_path;
    // The health is taken at the bundle root found now, not at the listed storage_root, since the
    // bundle may have moved in between.
    d.storage_root = services::workspace::types::lossy_utf8(now.bundle_root.native());
    d.storage_mode = mode;
    const WorkspaceBundleHealth health = inspect_workspace_bundle_health_from_descriptor(d);
    if (health == WorkspaceBundleHealth::Busy) return false;
    if (health == WorkspaceBundleHealth::Healthy && is_existing_directory(now.root_path)) return false;
    const bool registry_only = health == WorkspaceBundleHealth::MissingBundle || mode == WorkspaceStorageMode::Portable;
    // The kind must match as well. A workspace listed with no bundle was to be forgotten only; if
    // a damaged Local bundle is there now, registry_only turns from true to false and the
    // candidate is refused until a new listing.
    return registry_only == c.registry_only;
}

}  // namespace

// Takes the candidates in the given order, each in its own try, so a failure is recorded with its
// id and root and the loop goes on.
WorkspaceCleanupResult cleanup_workspace_candidates(folder_store::FolderStoreState& store,
                                                    const std::vector<WorkspaceCleanupCandidate>& candidates) {
    WorkspaceCleanupResult r;
    for (const auto& c : candidates) {
        try {
            // Decided again once the transition lock is held: what was damaged or gone when the list was
            // made may be whole by now (a conversion that finished meanwhile), and is then left alone.
            const folder_store::TransitionRecheck recheck = [&c](const folder_store::RecheckedFolder& now) {
                return still_a_candidate(c, now);
            };
            // The operation passed to remove_one returns nothing, so the lifecycle call reports
            // through this captured flag. False means that nothing was removed and no counter
            // moves.
            bool done = false;
            if (c.registry_only)
                remove_one(store, c.workspace_id,
                           [&] { done = lifecycle::forget_workspace_by_id(store, c.workspace_id, recheck); });
            else
                remove_one(store, c.workspace_id,
                           [&] { done = lifecycle::remove_workspace_data_by_id(store, c.workspace_id, recheck); });
            if (!done) {
                log::info("Workspace cleanup: {} is no longer missing or damaged; left as it is", c.workspace_id);
                continue;
            }
            ++(c.registry_only ? r.registry_only_count : r.trashed_bundle_count);
            // Counted only after the removal has returned, so removed_count is the sum of the two
            // kinds and failures are not part of it.
            ++r.removed_count;
        } catch (const std::exception& e) {
            r.failures.push_back({c.workspace_id, c.root_path, e.what()});
        }
    }
    // With nothing removed there is no change for the runtime to pick up. If the runtime cannot be
    // obtained, the throw ends in the handler below and the result is still returned.
    if (r.removed_count > 0) {
        try {
            store.workspace_access()->refresh_descriptors();
        } catch (const std::exception& e) {
            // The removals stand; the next refresh settles the runtime.
            log::warn("Workspace cleanup: refreshing the open workspaces failed: {}", e.what());
        }
    }
    return r;
}

// The listing runs to its end before the first removal, so if it throws, nothing has been changed.
WorkspaceCleanupResult cleanup_missing_workspaces_with_folder_store(folder_store::FolderStoreState& store) {
    return cleanup_workspace_candidates(store, list_workspace_cleanup_candidates_with_folder_store(store));
}

}  // namespace korvel::services::workspace_access_ops::cleanup
