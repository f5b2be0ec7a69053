#pragma once
// What the relation commands share: the property lookup, the write-step seam, the counterpart
// workspace found by its id, and the deletion of a relation property.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_store/state.hpp"
#include "services/workspace/types.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::lib::dispatch {
class CommandTable;
}
namespace korvel::folder_store::workspace_access {
class WorkspaceAccess;
}

namespace korvel::commands::workspace::relation_steps {

namespace types = services::workspace::types;
using services::workspace::WorkspaceDescriptor;

// The property whose id is `id` (exact bytes), or null.
const types::PropertyDef* find_property(const std::vector<types::PropertyDef>& properties, const std::string& id);

// Announces a write step to the tests' seam (relations.hpp).
void step(std::string_view name);

// The workspace registered under `workspace_id`, at the root the registry records for it now (a
// renamed or moved folder is followed); nothing when no workspace of that id is registered any more
// (forgotten or cleaned up). A registered workspace whose root cannot be reached fails with
// "Workspace root is unavailable: {}", one whose root now holds another workspace with "Two-way
// Relation counterpart Workspace Folder is unavailable". The runtime's slot answers while its root is
// still registered; the registry's listing (which opens every bundle) only otherwise.
std::optional<WorkspaceDescriptor> registered_workspace(folder_store::FolderStoreState& store,
                                                        folder_store::workspace_access::WorkspaceAccess& access,
                                                        const std::string& workspace_id);

// Deletes a property (its options, values and relation edges go with it) in the workspace rooted at
// `workspace_path`, in one write frame of kind Properties.
void delete_property(folder_store::workspace_access::WorkspaceAccess& access, const std::string& workspace_path,
                     const std::string& property_id);

// Held by every command that writes in two workspaces (a two-way relation's cell, the relation pair
// commands) for the whole of its steps: the workspaces' own command lanes run side by side, and two
// such commands must not interleave their steps in the same pair of workspaces. Taken before any
// workspace lock, never while one is held.
std::unique_lock<std::mutex> hold_two_workspace_writes();

// `create_relation_property_cmd`, `convert_relation_to_two_way_cmd`, `change_two_way_relation_cmd`.
void register_relation_pair_commands(lib::dispatch::CommandTable& t);

}  // namespace korvel::commands::workspace::relation_steps
