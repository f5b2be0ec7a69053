/*
 * Finds registered workspaces whose folder is gone or whose bundle is not healthy, and removes
 * them. Preview and cleanup each build the same candidate list afresh, so the registry or disk may
 * change between the two calls. Each candidate either loses only its registration or has its
 * bundle data removed too. Cleanup goes on after a failed removal, collects the failures, and
 * refreshes the access runtime once at the end if anything was removed.
 */
#include "workspace_services/cleanup.hpp"

#include <sys/stat.h>

#include <functional>

#include "folder_store/state.hpp"
#include "folder_store/structured/store.hpp"
#include "folder_store/bindings.hpp"
#include "services/workspace/file_rows.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "workspace_access/workspace_access.hpp"
#include "workspace_services/lifecycle_ops.hpp"

namespace korvel::workspace_services::cleanup {

namespace fs = std::filesystem;

std::string_view health_text(WorkspaceBundleHealth health) {
    switch (health) {
        case WorkspaceBundleHealth::Healthy: return "healthy";
        case WorkspaceBundleHealth::MissingBundle: return "missing bundle";
        case WorkspaceBundleHealth::MissingSchema: return "missing schema";
        case WorkspaceBundleHealth::MissingDatabase: return "missing database";
        case WorkspaceBundleHealth::DatabaseError: return "database error";
    }
    // The switch has no default, so compilers that warn about unhandled enumerators can point out
    // a new health value. This line covers a value outside the enum.
    return "database error";
}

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
    // Set before the loop, so that a run without failures still gives an empty array and not a
    // missing key.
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

// Uses lstat, so a symbolic link counts as present even when its target is gone. Every lstat
// error, including a denied permission, reads as absent.
bool exists_no_follow(const fs::path& p) {
    struct stat sb {};
    return ::lstat(p.c_str(), &sb) == 0;
}

// A NUL inside the string would cut the path short at c_str and test some other folder. Unlike the
// check above, stat follows links, so a link to a directory counts as one.
bool is_existing_directory(const std::string& p) {
    struct stat sb {};
    return p.find('\0') == std::string::npos && ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// The descriptor of a registry row from profile.db alone (the binding says where the bundle is), so
// that a root that is gone still gives one.
WorkspaceDescriptor descriptor_of_row(folder_store::FolderStoreState& store, const folder_store::StructuredWorkspaceRow& row) {
    WorkspaceDescriptor d;
    d.workspace_id = row.folder_id;
    d.root_path = row.root_path;
    d.storage_mode = row.storage == folder_store::StorageKind::Local ? WorkspaceStorageMode::Local : WorkspaceStorageMode::Portable;
    d.storage_root = store.with_store([&](folder_store::FolderStore& s) -> std::string {
        const auto b = folder_store::read_folder_binding(s.profile.connection(), row.root_path);
        // Without a structured binding the bundle is taken to be .korvel under the root, so the
        // row still gets a storage root that can be inspected.
        const auto* sb = b ? std::get_if<folder_store::StructuredBinding>(&*b) : nullptr;
        const fs::path bundle = sb ? s.structured_bundle_root(row.root_path, *sb) : fs::path(row.root_path) / ".korvel";
        return services::workspace::types::lossy_utf8(bundle.native());
    });
    return d;
}

// Runs a removal of one workspace through the access runtime (its slot's locks, its cached connection
// closed first, the slot dropped after); before activation there is no open workspace to keep in step.
void remove_one(folder_store::FolderStoreState& store, const std::string& workspace_id, const std::function<void()>& op) {
    std::shared_ptr<workspace_access::WorkspaceAccess> access;
    try {
        access = store.workspace_access();
    } catch (const Error&) {
    }
    // Called outside the try, so an Error from `op` is not mistaken for a runtime that is not
    // there; it reaches the caller, which records it as a failure.
    if (access) access->remove_with_transition(workspace_id, op);
    else op();
}

}  // namespace

// Checks run from the outside in: the bundle, then its metadata.db, then full validation. The
// first problem found decides the answer, and an exception becomes DatabaseError instead of
// leaving the function, so one bad bundle does not stop a listing here.
WorkspaceBundleHealth inspect_workspace_bundle_health_from_descriptor(const WorkspaceDescriptor& descriptor) {
    try {
        const fs::path root(descriptor.storage_root);
        if (!exists_no_follow(root)) return WorkspaceBundleHealth::MissingBundle;
        if (!exists_no_follow(root / "metadata.db")) return WorkspaceBundleHealth::MissingDatabase;
        std::string message;
        try {
            const std::string id = folder_store::validate_structured_bundle_path(root).str();
            // A bundle that validates but carries another workspace's id is not healthy for this
            // row.
            return id == descriptor.workspace_id ? WorkspaceBundleHealth::Healthy : WorkspaceBundleHealth::DatabaseError;
        } catch (const std::exception& e) {
            message = e.what();
        }
        // The validator's failure is told apart by its message text, so these two phrases must
        // stay in step with the messages of `validate_structured_bundle_path`. A message with
        // neither phrase falls through to DatabaseError.
        if (message.find("schema.json") != std::string::npos) return WorkspaceBundleHealth::MissingSchema;
        if (message.find("application ID") != std::string::npos) return WorkspaceBundleHealth::MissingSchema;
        return WorkspaceBundleHealth::DatabaseError;
    } catch (...) {
        return WorkspaceBundleHealth::DatabaseError;
    }
}

// Inspects the disk again from the record's own fields; the `status` and `registry_only` stored in
// the record play no part.
WorkspaceBundleHealth inspect_workspace_bundle_health_from_record(const WorkspaceCleanupCandidate& record) {
    WorkspaceDescriptor d;
    d.workspace_id = record.workspace_id;
    d.root_path = record.root_path;
    d.storage_root = record.storage_root;
    d.storage_mode = record.storage_mode;
    return inspect_workspace_bundle_health_from_descriptor(d);
}

std::vector<WorkspaceCleanupCandidate> list_workspace_cleanup_candidates_with_folder_store(folder_store::FolderStoreState& store) {
    std::vector<WorkspaceCleanupCandidate> out;
    for (const auto& row : store.list_structured_workspaces()) {
        const WorkspaceDescriptor d = descriptor_of_row(store, row);
        WorkspaceCleanupCandidate c;
        c.workspace_id = d.workspace_id;
        c.root_path = d.root_path;
        c.storage_root = d.storage_root;
        c.storage_mode = d.storage_mode;
        // Status looks at the root folder alone and health at the bundle alone, so either can make
        // a candidate: a present folder with a missing bundle, or a missing folder whose local
        // bundle is still healthy.
        c.status = is_existing_directory(d.root_path) ? FolderRecordStatus::Active : FolderRecordStatus::Missing;
        const WorkspaceBundleHealth health = inspect_workspace_bundle_health_from_descriptor(d);
        if (health == WorkspaceBundleHealth::Healthy && c.status == FolderRecordStatus::Active) continue;
        // A portable workspace's bundle is the user's folder's own .korvel (it may have been copied in
        // from elsewhere): only the registration goes, the data stays where it is.
        c.registry_only = health == WorkspaceBundleHealth::MissingBundle || c.storage_mode == WorkspaceStorageMode::Portable;
        out.push_back(std::move(c));
    }
    return out;
}

WorkspaceCleanupPreview preview_missing_workspace_cleanup_with_folder_store(folder_store::FolderStoreState& store) {
    WorkspaceCleanupPreview p;
    for (const auto& c : list_workspace_cleanup_candidates_with_folder_store(store)) {
        ++p.candidate_count;
        // Each candidate raises exactly one of the two counters, so together they equal
        // `candidate_count`. A local workspace with a database error counts as a trash bundle, a
        // portable one as registry only.
        ++(c.registry_only ? p.registry_only_count : p.trash_bundle_count);
    }
    return p;
}

WorkspaceCleanupResult cleanup_missing_workspaces_with_folder_store(folder_store::FolderStoreState& store) {
    // The list is complete before the first removal, so removing rows does not disturb the loop.
    const auto candidates = list_workspace_cleanup_candidates_with_folder_store(store);
    WorkspaceCleanupResult r;
    for (const auto& c : candidates) {
        // The try is per candidate, so one failure does not keep the rest from being handled. The
        // counters rise only after the removal returns: with three candidates and one failure,
        // `removed_count` is 2 and `failures` holds one entry.
        try {
            if (c.registry_only) {
                remove_one(store, c.workspace_id, [&] { lifecycle::forget_workspace_by_id(store, c.workspace_id); });
                ++r.registry_only_count;
            } else {
                remove_one(store, c.workspace_id, [&] { lifecycle::remove_workspace_data_by_id(store, c.workspace_id); });
                ++r.trashed_bundle_count;
            }
            ++r.removed_count;
        } catch (const std::exception& e) {
            r.failures.push_back({c.workspace_id, c.root_path, e.what()});
        }
    }
    if (r.removed_count > 0) {
        try {
            // Fetching the runtime is inside the try as well, so a runtime that cannot be had is
            // logged and the result is still returned.
            store.workspace_access()->refresh_descriptors();
        } catch (const std::exception& e) {
            // The removals stand; the next refresh settles the runtime.
            log::warn("Workspace cleanup: refreshing the open workspaces failed: {}", e.what());
        }
    }
    return r;
}

}  // namespace korvel::workspace_services::cleanup
