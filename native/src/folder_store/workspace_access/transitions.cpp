/*
 * Takes a slot through an operation that changes its registration: the descriptor is read first,
 * the cached connection is closed, the operation runs, and its answer goes into the slot. The
 * three named transitions at the end differ in the operation they hand to
 * run_descriptor_transition. When that operation throws or answers another id, the slot is first
 * compared with the registry and the error then goes on to the caller. Removal shares the first
 * steps but installs nothing.
 */
#include "folder_store/workspace_access/transitions.hpp"

#include "utils/error.hpp"
#include "services/workspace/lifecycle_ops.hpp"

namespace korvel::folder_store::workspace_access::transitions {

namespace lifecycle = services::workspace::lifecycle;

void reconcile_failed_transition(const SlotOps& slot, const WorkspaceDescriptor& previous) noexcept {
    try {
        const auto now = slot.resolve_id(previous.workspace_id);
        if (!now || now->workspace_id != previous.workspace_id) return;
        // Equal root, mode and bundle directory mean the operation failed before it moved
        // anything, so the slot keeps its generation and snapshot.
        if (now->root_path == previous.root_path && now->storage_mode == previous.storage_mode &&
            now->storage_root == previous.storage_root)
            return;
        slot.install(*now);
    } catch (...) {
        // The slot keeps its previous descriptor; the next refresh of the registry settles it.
    }
}

WorkspaceDescriptor run_descriptor_transition(
    const SlotOps& slot, const std::function<WorkspaceDescriptor(const WorkspaceDescriptor&)>& op) {
    // Copied before the operation runs, since the failure path needs the old id and location to
    // compare with.
    const WorkspaceDescriptor previous = slot.descriptor();
    slot.close_connection();
    WorkspaceDescriptor next;
    try {
        next = op(previous);
    } catch (...) {
        reconcile_failed_transition(slot, previous);
        throw;
    }
    // Checked before install, which would otherwise file this slot under another workspace's id.
    if (next.workspace_id != previous.workspace_id) {
        reconcile_failed_transition(slot, previous);
        throw Error(kStableIdChanged);
    }
    slot.install(next);
    return next;
}

void run_removal(const SlotOps& slot, const std::function<void(const WorkspaceDescriptor&)>& op) {
    const WorkspaceDescriptor previous = slot.descriptor();
    slot.close_connection();
    op(previous);
}

WorkspaceDescriptor storage_transition(const SlotOps& slot, folder_store::FolderStoreState& store,
                                       WorkspaceStorageMode target) {
    return run_descriptor_transition(slot, [&](const WorkspaceDescriptor& previous) {
        return lifecycle::convert_workspace_descriptor_storage(store, previous.root_path, target);
    });
}

WorkspaceDescriptor locate_transition(const SlotOps& slot, folder_store::FolderStoreState& store,
                                      const std::string& new_root) {
    return run_descriptor_transition(slot, [&](const WorkspaceDescriptor& previous) {
        return lifecycle::locate_missing_workspace(store, previous.workspace_id, new_root);
    });
}

WorkspaceDescriptor mark_missing_transition(const SlotOps& slot, folder_store::FolderStoreState& store) {
    return run_descriptor_transition(slot, [&](const WorkspaceDescriptor& previous) {
        lifecycle::mark_workspace_missing(store, previous.workspace_id);
        return previous;
    });
}

}  // namespace korvel::folder_store::workspace_access::transitions
