#pragma once
// The member catalogs following moves and renames made in the explorer, across every registered
// Workspace Folder (open or not): each workspace whose root holds the old or the new path keeps the
// moved members' identity (walk.hpp's catalog move), under its slot's writer lock on its one cached
// connection, and its catalog is invalidated.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::folder_store {
class FolderStoreState;
}
namespace korvel::folder_store::workspace_access {
class WorkspaceAccess;
}

namespace korvel::services::workspace_access_ops::catalog {

// The first failure stops the loop and is thrown; workspaces already handled keep their changes.
void apply_catalog_move_in_workspaces(folder_store::FolderStoreState& store, const std::string& old_path,
                                      const std::string& new_path);

// One frame for a move of many items: the writer locks of every workspace the move touches are taken
// before its first item moves on disk and held until its last catalog move, so that a reconcile
// (queued by the folder watch as soon as files change) cannot catalogue moved files as new members
// between the two. A workspace whose root is itself moved (or lies inside a moved item) is not held:
// its registration follows the move first, and its catalog move takes its lock as a single one does.
class CatalogMoveFrame {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    CatalogMoveFrame(folder_store::FolderStoreState& store, const std::vector<std::string>& sources,
                     const std::string& dest_dir);
    ~CatalogMoveFrame();
    CatalogMoveFrame(const CatalogMoveFrame&) = delete;
    CatalogMoveFrame& operator=(const CatalogMoveFrame&) = delete;

    // The catalog moves of all (old, new) pairs, each workspace once: one listing of its members and
    // its commits in batches. Per pair: nothing, or the error of a workspace it touches.
    std::vector<std::optional<std::string>> apply(const Pairs& moves);
    // Lets go of the locks (also done by the destructor).
    void release() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Raises the catalog revision of every open workspace that contains, or lies inside, one of the paths
// (component-wise: a sibling whose name merely begins with the root's name is neither).
void invalidate_catalog_for_paths(folder_store::FolderStoreState& store, const std::vector<std::string>& paths);

// `path` is `root` or lies below it, component by component, as texts.
bool at_or_below(const std::string& root, const std::string& path);

}  // namespace korvel::services::workspace_access_ops::catalog
