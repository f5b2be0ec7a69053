#pragma once
// The steps by which an open workspace follows a change of its registration: a lifecycle operation
// that moves or rewrites the bundle (locating, marking missing, a storage conversion) or ends the
// registration (removal, forgetting), run after the workspace's cached connection was closed, and the
// new descriptor installed afterwards. When the operation fails, the workspace takes whatever the
// registry records by then.
//
// The access runtime owns the slots and their locks: it takes a slot's "descriptor transition" and
// "writer" locks, then calls these functions with the slot's operations, and releases the locks after.
// Nothing here locks or keeps state.
#include <functional>
#include <optional>
#include <string>

#include "services/workspace/descriptors.hpp"

namespace korvel::folder_store::workspace_access::transitions {

using services::workspace::WorkspaceDescriptor;

inline constexpr const char* kStableIdChanged = "A Workspace lifecycle transition cannot change its stable ID";

// What a transition needs of one slot.
struct SlotOps {
    std::function<WorkspaceDescriptor()> descriptor;
    // Closes the slot's cached connection (it reopens on next use).
    std::function<void()> close_connection;
    // Replaces the slot's descriptor (a different one renews its generation and revisions and drops its
    // snapshot) and points the registry's root entry at the slot. Throws korvel::Error.
    std::function<void(const WorkspaceDescriptor&)> install;
    // The registry's current descriptor for an id (nothing when it is no longer registered).
    std::function<std::optional<WorkspaceDescriptor>(const std::string& workspace_id)> resolve_id;
};

// Runs `op` on the previous descriptor with the connection closed and installs what it answers.
// A failure, or an answer with another workspace id (kStableIdChanged), first brings the slot in line
// with the registry; an install error is passed on as it comes.
WorkspaceDescriptor run_descriptor_transition(const SlotOps& slot,
                                              const std::function<WorkspaceDescriptor(const WorkspaceDescriptor&)>& op);

// Runs `op` with the connection closed; its error is passed on and the slot stays as it was. The caller
// drops the slot from the registry after a success.
void run_removal(const SlotOps& slot, const std::function<void(const WorkspaceDescriptor&)>& op);

// After a failed transition: when the registry now records the same workspace at another root, in
// another storage mode or with another bundle directory, install that. Never fails.
void reconcile_failed_transition(const SlotOps& slot, const WorkspaceDescriptor& previous) noexcept;

// The storage conversion of an open workspace to the target mode.
WorkspaceDescriptor storage_transition(const SlotOps& slot, folder_store::FolderStoreState& store,
                                       WorkspaceStorageMode target);
// Locating a missing local workspace at a new root, and marking one missing (which answers the
// registry's descriptor for the id afterwards, or the previous one when it is no longer registered).
WorkspaceDescriptor locate_transition(const SlotOps& slot, folder_store::FolderStoreState& store,
                                      const std::string& new_root);
WorkspaceDescriptor mark_missing_transition(const SlotOps& slot, folder_store::FolderStoreState& store);

}  // namespace korvel::folder_store::workspace_access::transitions
