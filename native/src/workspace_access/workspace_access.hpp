#pragma once
// The workspace access runtime as far as it exists today: the registry of open workspaces and the
// member catalog reconciler. No workspace slot is registered until the runtime that opens bundles is
// built, so every operation over the slots finds none and does nothing.
#include <string>
#include <vector>

namespace korvel::workspace_access {

class WorkspaceAccess {
public:
    // Moves the catalog member of old_path to new_path in every open workspace that holds either path.
    void apply_catalog_move(const std::string& /*old_path*/, const std::string& /*new_path*/) {}
    // Resolves every registered workspace root again; roots that are no longer workspaces are dropped.
    void refresh_descriptors() {}
    // Drops the cached catalog state of every open workspace inside or around one of the paths.
    void invalidate_catalog_for_paths(const std::vector<std::string>& /*paths*/) {}
};

class MemberCatalogReconciler {
public:
    // Queues a background reconcile of one Structured Folder's member catalog (fire and forget).
    void queue(const std::string& /*root_path*/) {}
};

}  // namespace korvel::workspace_access
