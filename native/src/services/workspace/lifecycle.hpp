#pragma once
// Keeping the folder registry in step with moves, renames and deletes made by file operations.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::services::workspace::lifecycle {

// Registered folder locations at or below old_path follow the move to new_path. Throws the folder
// store's error text.
void update_registered_workspace_paths_after_move_with_folder_store(folder_store::FolderStoreState& store,
                                                                    const std::string& old_path,
                                                                    const std::string& new_path);

// The pairs applied in turn, deepest old path first (equally deep ones in the caller's order); the
// first failure stops the run (pairs before it stay applied).
// `through_temporary_names`: the pairs pass through names that no longer exist (see
// FolderStoreState::Target::MayBeMissing).
void update_registered_workspace_paths_after_moves_with_folder_store(
    folder_store::FolderStoreState& store, const std::vector<std::pair<std::string, std::string>>& moves,
    bool through_temporary_names = false);

// Forgets every active Structured Folder whose root equals one of the paths or lies below it. A
// failure to forget one folder is ignored; a failed listing throws. Returns the number forgotten.
std::size_t remove_registered_workspaces_under_paths_with_folder_store(folder_store::FolderStoreState& store,
                                                                       const std::vector<std::string>& paths);

// True when path equals root or lies below it, compared by path components ("/a/b" is not under "/a/bc").
bool path_is_at_or_under(const std::string& path, const std::string& root);

}  // namespace korvel::services::workspace::lifecycle
