#pragma once
// Relation cell writes, also reached from the cell-write commands when the property they name is a
// relation property.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_store/state.hpp"
#include "services/workspace/types.hpp"

namespace korvel::commands::workspace {

// `set_file_relations_cmd`: replaces the targets of one relation cell (one-way, or two-way with the
// counterpart workspace brought into step first and repaired when this cell's write fails).
services::workspace::types::WorkspaceMutationResult set_file_relations(
    folder_store::FolderStoreState& store, const std::string& workspace_path, const std::string& file_path,
    const std::string& filename, const std::string& property_id,
    const std::vector<services::workspace::types::RelationTarget>& targets);

// Tests' seam: when set, it is called with the name of each write step of the relation commands
// right before that step runs ("sync reciprocal", "write cell", "repair reciprocal", "create
// counterpart", "create property", "read edges", "update property", "update counterpart", "delete
// counterpart", "delete property", "restore property", "restore counterpart"); a korvel::Error thrown
// from it fails the step the way a store failure would.
inline std::function<void(std::string_view step)> relation_write_step_hook;

}  // namespace korvel::commands::workspace
