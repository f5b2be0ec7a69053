#pragma once
// The operations that change the registry of workspaces: making a folder a workspace, forgetting one,
// dropping one whose folder has vanished, pointing a vanished local workspace at its new place,
// registering a found portable bundle as a copy, removing a workspace's data, moving a bundle between
// local and portable storage, and the developer-hidden flag. Each checks its inputs first (a refused
// request changes nothing), then asks the folder store for one journaled transition or registry
// update; the store's message is passed on unchanged.
//
// Callers that keep open workspaces consistent (closing a cached connection, replacing a slot's
// descriptor) wrap these calls in the access runtime's transitions (transitions.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_store/profile_globals.hpp"
#include "folder_store/transitions.hpp"
#include "services/workspace/schema.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace::lifecycle {

struct OpenWorkspaceAsCopyResult {
    std::string workspace_id;
    std::string root_path;
    std::string storage_root;
    std::vector<folder_store::profile_globals::TagCapsuleConflictRecord> tag_capsule_conflicts;
};
// {"workspaceId","rootPath","storageRoot","tagCapsuleConflicts"}
nlohmann::ordered_json to_json(const OpenWorkspaceAsCopyResult& r);

// A path in a trash folder, by the registry's own test (folder_store::path_is_in_trash): a component
// (ASCII case folded) ".trash", ".trashes", "$recycle.bin", "recycler", "recycled" or beginning with
// ".trash-" (the trash of a mounted volume), a ".local/share/Trash" anywhere (the home trash, also while
// XDG_DATA_HOME points elsewhere), or a path at or below $XDG_DATA_HOME/Trash. Textual; the disk is not
// touched.
bool is_path_in_system_trash(const std::filesystem::path& path);

// The registered workspace with that id from the registry's rows alone, also when its root or bundle
// is gone (the row's root, its bundle directory and its storage mode). Nothing for an unknown id.
std::optional<WorkspaceDescriptor> registered_workspace_by_id(folder_store::FolderStoreState& store,
                                                              const std::string& workspace_id);

// Makes the folder a local workspace and answers its schema.
services::workspace::types::WorkspaceSchema init_workspace(folder_store::FolderStoreState& store,
                                                           const std::string& path,
                                                           const std::optional<std::string>& name);

// "Invalid Folder ID: {}". The bundle stays on disk. A recheck (cleanup's) is asked under the
// transition lock: answered false, nothing changes and the call answers false.
bool forget_workspace_by_id(folder_store::FolderStoreState& store, const std::string& workspace_id,
                            const folder_store::TransitionRecheck& recheck = {});

// Records that a registered workspace's root is gone: the registration stays (locate, cleanup and
// remove find it by id), nothing is forgotten; the caller drops what it keeps of the workspace.
// "Structured Folder not found: {}", "Workspace root is still available".
void mark_workspace_missing(folder_store::FolderStoreState& store, const std::string& workspace_id);

// Points a missing local workspace at its new root (canonicalised). "Located Workspace root must be an
// existing directory", "A folder in the system Trash cannot become a Workspace Folder", "Structured
// Folder not found: {}", "Only a missing local Workspace can be located", "Located Workspace Folder
// did not resolve after relocate".
WorkspaceDescriptor locate_missing_workspace(folder_store::FolderStoreState& store, const std::string& workspace_id,
                                             const std::string& new_root);

// Registers the portable bundle found in the folder as an independent workspace with a new id.
OpenWorkspaceAsCopyResult open_workspace_as_copy(folder_store::FolderStoreState& store, const std::string& path);

// Demotes the workspace to an ordinary folder and disposes of its data. "Structured Folder not found: {}".
// With a recheck, as forget_workspace_by_id.
bool remove_workspace_data_by_id(folder_store::FolderStoreState& store, const std::string& workspace_id,
                                 const folder_store::TransitionRecheck& recheck = {});

// Moves the bundle of the workspace at root to the target storage; answers the new descriptor.
WorkspaceDescriptor convert_workspace_descriptor_storage(folder_store::FolderStoreState& store, const std::string& root,
                                                         WorkspaceStorageMode target);

// Whether this build runs in developer mode (debug builds). Decided here, never by the caller.
bool developer_mode();

// "Hide from Workspaces is available only in developer mode" outside developer mode (the id is not
// looked at), "Invalid workspace ID: {}", or the store's "Folder {} not found".
void set_workspace_developer_hidden(folder_store::FolderStoreState& store, const std::string& workspace_id,
                                    bool hidden);

namespace detail {
// The same with the developer-mode switch as an argument.
void set_workspace_developer_hidden(folder_store::FolderStoreState& store, const std::string& workspace_id, bool hidden,
                                    bool developer_mode);
}  // namespace detail

// The workspace id stored in a bundle directory. "Not a Korvel Workspace Folder (metadata.db not found
// at '{}')", "Failed to read workspace_id: {}", "Portable Workspace at '{}' has no stable workspace_id".
std::string read_bundle_workspace_id(const std::filesystem::path& bundle_dir);

}  // namespace korvel::services::workspace::lifecycle
