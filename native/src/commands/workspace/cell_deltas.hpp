#pragma once
// The step after every cell write: "pending" notices for the written file's Formula cells that read a
// written property directly, and the merge of notice lists that keeps one notice per cell.
#include <cstdint>
#include <string>
#include <vector>

#include "services/workspace/types.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::commands::workspace {

namespace types = korvel::services::workspace::types;

// The pending notices for one written cell, in property-list order: every Formula property whose id
// is `property_id` or whose formula reads it directly (dependencies are not followed further); then,
// for each of `further` in order, every Formula property reading that notice's property.
std::vector<types::WorkspaceCellDelta> post_commit_formula_invalidations(
    const services::workspace::WorkspaceDescriptor& descriptor, const std::vector<types::PropertyDef>& properties,
    const std::string& file_id, const std::string& file_path, const std::string& property_id, uint64_t mutation_version,
    const std::vector<types::WorkspaceCellDelta>& further = {});

// Merges `incoming` into `target` by cell key (workspace id, file id, property id): a known cell is
// replaced in place only by a strictly newer notice; a new cell is appended.
void extend_unique_cell_deltas(std::vector<types::WorkspaceCellDelta>& target,
                               const std::vector<types::WorkspaceCellDelta>& incoming);

}  // namespace korvel::commands::workspace
