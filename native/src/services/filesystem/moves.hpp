#pragma once
// Moves, renames and deletes that keep the folder registry and the workspace catalogs in step, always
// in this order: the file system, then the registry, then the catalogs and workspace descriptors.
//
// A failure after the file-system step never hides what was done: a move answers every item's
// outcome, with the failed registry or catalog step in that item's error.
#include <string>
#include <vector>

#include "services/filesystem/operations.hpp"
#include "services/filesystem/registry_steps.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::services::filesystem {

// Whole move: destination check, each item's move and registry step, then the catalog moves and
// the descriptor refresh. Fails before touching anything with "Workspace access is unavailable until
// Ready", "Destination directory does not exist" or "Destination is not a directory".
std::vector<FileOperation> move_files(const RegistrySteps& registry, const std::vector<std::string>& sources,
                                      const std::string& dest_dir, ConflictResolution resolution);
std::vector<FileOperation> move_files_with_folder_store(folder_store::FolderStoreState& store,
                                                        const std::vector<std::string>& sources,
                                                        const std::string& dest_dir, ConflictResolution resolution);

// Renames one item inside its folder; returns the new path.
std::string rename_path(const RegistrySteps& registry, const std::string& path, const std::string& new_name);
std::string rename_path_with_folder_store(folder_store::FolderStoreState& store, const std::string& path,
                                          const std::string& new_name);

// Moves items to the Trash and forgets the registrations under them.
void delete_path(const RegistrySteps& registry, const std::string& path);
void delete_paths(const RegistrySteps& registry, const std::vector<std::string>& paths);
void delete_path_with_folder_store(folder_store::FolderStoreState& store, const std::string& path);
void delete_paths_with_folder_store(folder_store::FolderStoreState& store, const std::vector<std::string>& paths);

}  // namespace korvel::services::filesystem
