#pragma once
// Discovery of the workspace roots the user can be offered: the registered local Workspace Folders
// and the portable ones found by walking the home folder. Nothing is registered or changed.
//
// The walk is iterative (a stack of folders, no recursion, no depth limit), depth first in
// directory-read order from the home folder, and never leaves home through a link: links are neither
// followed nor counted, a ".korvel" that is a link is no bundle, and a found root must still lie in
// home once canonical. Hidden names, ignored entries (the search's ignore reader: .gitignore inside a
// git working tree, the repository's info/exclude and the global excludes file, .ignore anywhere, and
// the ignore files of home's parents), system locations (search_scope::is_system_dir) and trash
// folders are skipped with their subtrees; an entry that cannot be read is skipped silently.
//
// A folder is a found workspace when its ".korvel" is a directory holding a regular metadata.db that
// names its workspace: a current bundle by its application id ("KVWS") and the Folder id of its
// workspace state, an older one by the 'workspace_id' row of its collection_meta table. The bundle is
// opened read-only (hardened, never written), and a current one's schema version and exact schema (an
// older one's collection_meta being an ordinary table) are checked before anything is read from it;
// one whose database is in write-ahead-log mode is not opened and not counted (reading it could leave
// files in the bundle).
//
// Progress: every 100 folders, and once more at the end with no current path
// ("korvel-colored:workspace-discovery-progress", {scanId, scannedDirs, foundWorkspaces, currentPath}).
// The cancel flag is read before every entry; a cancelled walk fails with "cancelled" and sends no final
// event.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/workspace/file_rows.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}
namespace korvel::framework {
class AppHandle;
}

namespace korvel::services::workspace::discovery {

using Progress = std::function<void(const services::workspace::types::WorkspaceDiscoveryProgressPayload&)>;

// The sorted roots (byte order, each once). Fails with the registry's message when the registry cannot
// be listed at all (one workspace whose root or bundle is gone is only left out), "Could not resolve
// user home", "User home is not a directory" or "cancelled".
std::vector<std::string> discover_workspace_roots_under_home_with_folder_store(folder_store::FolderStoreState& store,
                                                                               const std::string& scan_id,
                                                                               const Progress& progress,
                                                                               const std::atomic<bool>& cancel);
// The same with its progress sent to every window of the application.
std::vector<std::string> discover_workspace_roots_under_home_with_folder_store(folder_store::FolderStoreState& store,
                                                                               const std::string& scan_id,
                                                                               framework::AppHandle& app,
                                                                               const std::atomic<bool>& cancel);

// One progress event to every window; a failure to deliver it is dropped.
void emit_workspace_discovery_progress(framework::AppHandle& app, const std::string& scan_id, uint64_t scanned_dirs,
                                       uint64_t found_workspaces, const std::optional<std::string>& current_path);

// The run a command makes: the scan registered under `scan_id` in the folder-scan registry for the
// length of the walk, so that folder_scan::cancel(scan_id) stops it.
std::vector<std::string> discover_workspaces_under_home(folder_store::FolderStoreState& store,
                                                        const std::string& scan_id, framework::AppHandle& app);

// The workspace id a bundle directory names (see above); nothing when it names none or cannot be read.
std::optional<std::string> discovered_bundle_id(const std::filesystem::path& bundle_dir);

}  // namespace korvel::services::workspace::discovery
