#pragma once
// Relation cell writes, also reached from the cell-write commands when the property they name is a
// relation property.
#include <string>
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

}  // namespace korvel::commands::workspace
