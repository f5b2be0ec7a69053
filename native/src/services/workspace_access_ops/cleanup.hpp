#pragma once
// Registered workspaces that lost their folder or their bundle: the health of one bundle, the
// workspaces a cleanup would take out of the registry, the preview of what it would do, and the
// cleanup itself (forgetting the registration where no bundle is left or the bundle is a portable
// folder's own, removing the workspace's data otherwise).
//
// The candidates come from the registry's rows, so one workspace that cannot be reached (its root
// gone, a drive unplugged, a bundle that does not verify) is a candidate of its own and never stops
// the listing of the others. Removals go by id: a workspace whose root is gone is still found.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace_access_ops::cleanup {

using services::workspace::FolderRecordStatus;
using services::workspace::WorkspaceDescriptor;
using services::workspace::WorkspaceStorageMode;

// Busy: another write holds the bundle (another Korvel process's conversion, the browser capture); it
// is in use, never damaged, and never a candidate.
enum class WorkspaceBundleHealth { Healthy, MissingBundle, MissingSchema, MissingDatabase, DatabaseError, Busy };
// "healthy", "missing bundle", "missing schema", "missing database", "database error", "busy"
std::string_view health_text(WorkspaceBundleHealth health);

struct WorkspaceCleanupCandidate {
    std::string workspace_id;
    std::string root_path;
    std::string storage_root;
    WorkspaceStorageMode storage_mode = WorkspaceStorageMode::Local;
    FolderRecordStatus status = FolderRecordStatus::Active;  // Missing: the root is no existing directory
    bool registry_only = false;                              // no bundle left, or portable: only the registration goes
};

struct WorkspaceCleanupPreview {
    uint64_t candidate_count = 0;
    uint64_t trash_bundle_count = 0;
    uint64_t registry_only_count = 0;
};
// {"candidateCount","trashBundleCount","registryOnlyCount"}
nlohmann::ordered_json to_json(const WorkspaceCleanupPreview& p);

struct WorkspaceCleanupFailure {
    std::string workspace_id;
    std::string root_path;
    std::string error;
};
struct WorkspaceCleanupResult {
    uint64_t removed_count = 0;
    uint64_t trashed_bundle_count = 0;
    uint64_t registry_only_count = 0;
    std::vector<WorkspaceCleanupFailure> failures;
};
// {"removedCount","trashedBundleCount","registryOnlyCount","failures":[{"workspaceId","rootPath","error"}]}
nlohmann::ordered_json to_json(const WorkspaceCleanupResult& r);

// Nothing at the storage root, no metadata.db in it, a bundle held by another write (never waited
// for), a bundle refused as incompatible (a legacy schema.json, a foreign application ID), any other
// refusal or another workspace's id. Never fails.
WorkspaceBundleHealth inspect_workspace_bundle_health_from_descriptor(const WorkspaceDescriptor& descriptor);
WorkspaceBundleHealth inspect_workspace_bundle_health_from_record(const WorkspaceCleanupCandidate& record);

// Every registered workspace whose root is not an existing directory or whose bundle is not healthy,
// in the registry's order. Only the registry listing itself can fail.
std::vector<WorkspaceCleanupCandidate> list_workspace_cleanup_candidates_with_folder_store(
    folder_store::FolderStoreState& store);
// The candidates counted; changes nothing.
WorkspaceCleanupPreview preview_missing_workspace_cleanup_with_folder_store(folder_store::FolderStoreState& store);
// Forgets or removes each candidate in turn; one failure is reported in `failures` and the others go
// on. A workspace open in the access runtime is removed under its slot's locks and its slot dropped;
// afterwards the runtime's descriptors are refreshed. Each candidate is looked at again under the
// transition lock (binding, storage mode, health): one that is no longer a candidate of the same kind
// (healthy now, busy, converted meanwhile) is left as it is and not counted.
WorkspaceCleanupResult cleanup_missing_workspaces_with_folder_store(folder_store::FolderStoreState& store);
// The same for candidates listed earlier.
WorkspaceCleanupResult cleanup_workspace_candidates(folder_store::FolderStoreState& store,
                                                    const std::vector<WorkspaceCleanupCandidate>& candidates);

}  // namespace korvel::services::workspace_access_ops::cleanup
