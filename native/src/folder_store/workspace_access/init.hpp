#pragma once
// Filling the folder store's two slots ("Ready"), each once: the access runtime's production registry
// over the store, and the reconciler handle, which needs the registry first ("Workspace access is
// unavailable until Ready"). Callers that only start the runtime need no more of it than this.
namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::folder_store::workspace_access {

void init_workspace_access(folder_store::FolderStoreState& store);
void init_member_catalog_reconciler(folder_store::FolderStoreState& store);

}  // namespace korvel::folder_store::workspace_access
