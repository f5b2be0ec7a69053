#pragma once
// Workspace descriptors: the one value by which the rest of the program names a workspace (its Folder
// id, its folder, its bundle directory and the bundle's storage mode), the resolvers that turn a root
// path or a workspace id into one, and the registry list the interface shows.
//
// Nothing here keeps state: every function reads the registry through the folder store handle, each
// registry call taking the store's lock for its own length. Failures throw korvel::Error with the text
// the caller answers with (a registry failure keeps the folder store's text unchanged).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folder_store/transitions.hpp"
#include "services/workspace/types.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::services::workspace {

using folder_store::WorkspaceStorageMode;

// "local" or "portable".
std::string_view storage_mode_text(WorkspaceStorageMode mode);

enum class FolderRecordStatus { Active, Missing };
std::string_view status_text(FolderRecordStatus status);

struct WorkspaceDescriptor {
    std::string workspace_id;  // lower-case hyphenated
    std::string root_path;     // absolute
    std::string storage_root;  // absolute
    WorkspaceStorageMode storage_mode = WorkspaceStorageMode::Local;
    // False for a ".korvel" bundle found in a folder that the profile has not registered: such a
    // workspace is read (opened read-only) but never written until the user adds the folder.
    bool writable = true;

    bool operator==(const WorkspaceDescriptor&) const = default;
};

// {"workspaceId","rootPath","storageMode","storageRoot"}
nlohmann::ordered_json to_json(const WorkspaceDescriptor& d);

struct WorkspaceNavContext {
    std::string workspace_root;
};
// {"workspaceRoot"}
nlohmann::ordered_json to_json(const WorkspaceNavContext& c);

struct WorkspaceFolderSummary {
    std::string workspace_id;
    std::string root_path;
    WorkspaceStorageMode storage_mode = WorkspaceStorageMode::Local;
    FolderRecordStatus status = FolderRecordStatus::Active;
    bool developer_hidden = false;
    std::string name;
    std::optional<std::string> icon;
    std::optional<services::workspace::types::OptionColor> icon_color;
    // Why a "missing" row could not be reached (not written to JSON).
    std::string failure;
};
// {"workspaceId","rootPath","storageMode","status","developerHidden","name","icon","iconColor"}
nlohmann::ordered_json to_json(const WorkspaceFolderSummary& s);

namespace lifecycle {

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
uint64_t now_unix_ms();

// The canonical text of an existing path (invalid UTF-8 replaced by U+FFFD).
// "Failed to resolve path '{}': {}".
std::string canonical_existing_path(const std::filesystem::path& path);

// The workspace whose root is exactly `path`: a registered one (built from its binding), or a folder
// with an unregistered ".korvel" bundle that opens and verifies (portable, not writable). Nothing for
// any other path.
std::optional<WorkspaceDescriptor> resolve_workspace_descriptor_exact(folder_store::FolderStoreState& store,
                                                                      const std::string& path);

// The registered workspace with that id (compared byte for byte with the lower-case hyphenated text).
// Nothing when none has it; "Workspace Folder {id} is unavailable: {why}" when it is registered but
// its root or bundle cannot be reached (the other workspaces resolve all the same).
std::optional<WorkspaceDescriptor> resolve_workspace_descriptor_by_id(folder_store::FolderStoreState& store,
                                                                      const std::string& workspace_id);

// The context of a path that is itself a workspace root; nothing otherwise.
std::optional<WorkspaceNavContext> resolve_workspace_nav_context(folder_store::FolderStoreState& store,
                                                                 const std::string& path);

// One row per registered workspace in root-path order. A workspace that cannot be reached is listed
// with status "missing" (its folder's name, no icon) instead of failing the list.
std::vector<WorkspaceFolderSummary> list_workspace_folder_summaries(folder_store::FolderStoreState& store);

}  // namespace lifecycle
}  // namespace korvel::services::workspace
