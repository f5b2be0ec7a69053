#pragma once
// The folder commands of the workspace command layer: the registry of Workspace Folders (summaries,
// registration, the questions about one root), a workspace's schema, saved views and page settings,
// and its member files and backlinks. Each function is the command of the same name in the command
// table; other command families may call them directly.
//
// Answers are ordered JSON (keys in the order the interface reads them); failures are korvel::Error
// texts of the services and the access runtime, passed on unchanged, plus the few texts of the
// commands' own checks.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/workspace/frame.hpp"
#include "services/workspace/schema.hpp"

namespace korvel::commands::workspace {

namespace types = services::workspace::types;

// --- registry (folders.cpp) -------------------------------------------------------------------------

// Every registered Workspace Folder as one summary row; afterwards the open access slots follow the
// registry (dropped workspaces closed, moved roots picked up).
ordered_json list_workspace_folder_summaries_cmd(folder_store::FolderStoreState& store);
// Makes the folder a new local Workspace Folder and answers its schema.
ordered_json init_workspace_cmd(folder_store::FolderStoreState& store, const std::string& path,
                                const std::optional<std::string>& name);
// Whether the path is exactly the root of a workspace: true or false. When the registry cannot answer
// within `is_workspace_wait_limit()` (held by a long transition) or the lookup's job breaks, the answer
// is unknown and the command fails with "Could not tell whether '{}' is a Workspace Folder: {}", so
// that no caller takes a registered folder for an ordinary one.
bool is_workspace_cmd(folder_store::FolderStoreState& store, const std::string& path);
// 8 s; tests shorten it.
std::chrono::milliseconds& is_workspace_wait_limit();
std::string get_workspace_id_cmd(folder_store::FolderStoreState& store, const std::string& path);
// "local" or "portable".
std::string get_workspace_storage_mode_cmd(folder_store::FolderStoreState& store, const std::string& path);
// {"workspaceRoot"} when the path is itself a registered root, else null.
ordered_json resolve_workspace_nav_context_cmd(folder_store::FolderStoreState& store, const std::string& path);

// --- schema, saved views, page settings (folders_schema.cpp) ---------------------------------------

// The schema of the presentation document, with the workspace's property list (global slot properties
// first) as the open snapshot holds it.
ordered_json get_workspace_schema_cmd(folder_store::FolderStoreState& store, const std::string& path);
ordered_json get_saved_views_cmd(folder_store::FolderStoreState& store, const std::string& path);
void save_workspace_schema_cmd(folder_store::FolderStoreState& store, const std::string& path,
                               const types::WorkspaceSchema& schema);
// Replaces the stored view with the same id in its place, or appends it; answers the view.
ordered_json save_workspace_view_cmd(folder_store::FolderStoreState& store, const std::string& path,
                                     const types::SavedWorkspaceView& view);
// "View with ID '{}' not found"
void delete_workspace_view_cmd(folder_store::FolderStoreState& store, const std::string& path,
                               const std::string& view_id);
// "Reorder must include every saved view id", "View with ID '{}' not found"
void reorder_saved_views_cmd(folder_store::FolderStoreState& store, const std::string& path,
                             const std::vector<std::string>& view_ids);
void update_workspace_page_config_cmd(folder_store::FolderStoreState& store, const std::string& path,
                                      const types::WorkspacePageConfig& page);

// --- member files and backlinks (folders_files.cpp) -------------------------------------------------

ordered_json get_workspace_files_cmd(folder_store::FolderStoreState& store, const std::string& path);
ordered_json get_workspace_files_brief_cmd(folder_store::FolderStoreState& store, const std::string& path);
ordered_json get_workspace_files_for_dir_cmd(folder_store::FolderStoreState& store, const std::string& workspace_path,
                                             const std::string& dir_path);
// The member id of the file (made a member when it is none yet).
std::string add_file_to_workspace_cmd(folder_store::FolderStoreState& store, const std::string& workspace_path,
                                      const std::string& file_path, const std::string& filename);
ordered_json get_backlinks_cmd(folder_store::FolderStoreState& store, const std::string& workspace_path,
                               const std::string& target_collection, const std::string& target_file_id);

}  // namespace korvel::commands::workspace
