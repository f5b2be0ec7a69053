#pragma once
// The member catalogs following moves and renames made in the explorer, across every registered
// Workspace Folder (open or not): each workspace whose root holds the old or the new path keeps the
// moved members' identity (walk.hpp's catalog move), under its slot's writer lock on its one cached
// connection, and its catalog is invalidated.
#include <string>
#include <vector>

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::workspace_services::catalog {

// The first failure stops the loop and is thrown; workspaces already handled keep their changes.
void apply_catalog_move_in_workspaces(folder_store::FolderStoreState& store, const std::string& old_path,
                                      const std::string& new_path);

// Raises the catalog revision of every open workspace that contains, or lies inside, one of the paths
// (component-wise: a sibling whose name merely begins with the root's name is neither).
void invalidate_catalog_for_paths(folder_store::FolderStoreState& store, const std::vector<std::string>& paths);

// `path` is `root` or lies below it, component by component, as texts.
bool at_or_below(const std::string& root, const std::string& path);

}  // namespace korvel::workspace_services::catalog
