/*
 * Carries path changes to the registered workspaces they touch: a move is applied to each catalog
 * in a write, while an invalidation only names the workspace by its id. Both walk a snapshot of
 * the roots and use `at_or_below` to pick the affected ones.
 */
#include "workspace_services/catalog_moves.hpp"

#include "folder_store/paths.hpp"
#include "folder_store/state.hpp"
#include "workspace_access/workspace_access.hpp"
#include "workspace_services/walk.hpp"

namespace korvel::workspace_services::catalog {

bool at_or_below(const std::string& root, const std::string& path) {
    const std::string r = folder_store::normalize_root_key(root), p = folder_store::normalize_root_key(path);
    // The root "/" already ends in a slash, so the separator test below would fail for it.
    if (r == "/") return !p.empty() && p.front() == '/';
    // With root /a/b, the path /a/bc shares the prefix but has c where a slash is needed, so it is
    // not below.
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

void apply_catalog_move_in_workspaces(folder_store::FolderStoreState& store, const std::string& old_path,
                                      const std::string& new_path) {
    const std::string from = folder_store::path_key_allow_missing(old_path);
    const std::string to = folder_store::path_key_allow_missing(new_path);
    std::shared_ptr<workspace_access::WorkspaceAccess> access;
    for (const auto& root : store.structured_root_paths_snapshot()) {
        if (!at_or_below(root, from) && !at_or_below(root, to)) continue;
        // Fetched at the first affected root, so a move outside every workspace never asks for the
        // runtime.
        if (!access) access = store.workspace_access();
        access->with_workspace_write_for_path(root, workspace_access::WorkspaceChangeKind::Catalog,
                                              [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                                                  apply_catalog_move_with_conn(db, d, from, to);
                                              });
    }
}

void invalidate_catalog_for_paths(folder_store::FolderStoreState& store, const std::vector<std::string>& paths) {
    std::shared_ptr<workspace_access::WorkspaceAccess> access;
    for (const auto& root : store.structured_root_paths_snapshot()) {
        bool hit = false;
        // Both directions count: a change inside the root, and a change to a folder that contains
        // the root.
        for (const auto& p : paths) hit = hit || at_or_below(root, p) || at_or_below(p, root);
        if (!hit) continue;
        if (!access) access = store.workspace_access();
        std::optional<folder_store::StructuredWorkspaceBinding> binding;
        try {
            binding = store.resolve_structured_binding(root);
        } catch (const std::exception&) {
            continue;  // a root that is gone has no open catalog to invalidate
        }
        if (binding) access->invalidate_id(binding->folder_id, workspace_access::WorkspaceChangeKind::Catalog);
    }
}

}  // namespace korvel::workspace_services::catalog
