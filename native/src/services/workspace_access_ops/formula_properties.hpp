#pragma once
// The two property operations of the access runtime with rules of their own: the change of a Formula
// property (display name, icon and the stored configuration of it and of the dependent formulas it
// retypes, tested by the formula checks and written in one transaction under the workspace's writer
// lock), and the check that a Rollup's configuration names a Relation of its workspace and does not
// roll up another rollup or formula.
//
// Failures throw korvel::Error with the text answered; a failed formula update leaves the bundle,
// the workspace's revisions and its cached snapshot as they were.
#include <optional>
#include <string>

#include "services/workspace/formula_checks.hpp"
#include "services/workspace/types.hpp"
#include "services/workspace/properties.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}
namespace korvel::folder_store::workspace_access {
class WorkspaceAccess;
}

namespace korvel::services::workspace_access_ops::formula_properties {

namespace properties = services::workspace::properties;

namespace types = services::workspace::types;

struct FormulaPropertyUpdate {
    std::string property_id;
    std::optional<std::string> display_name;                      // absent: unchanged
    properties::IconUpdate icon;                                  // Keep: unchanged
    services::workspace::formula_checks::FormulaConfigs configs;  // the submitted configurations
};

// Runs through the runtime's dynamic write; true when the change alters what formulas evaluate to.
// "Failed to begin Formula schema update: {}", "Formula property was not found: {}", the formula
// checks' texts, "Failed to update Formula display name: {}", "Failed to update Formula icon: {}",
// "Failed to encode Formula config: {}", "Failed to update Formula config: {}", "Failed to commit
// Formula schema update: {}".
bool update_formula_property(folder_store::workspace_access::WorkspaceAccess& access,
                             folder_store::FolderStoreState& store, const std::string& workspace_path,
                             const FormulaPropertyUpdate& update);

// Accepts every type but rollup. "Rollup configuration is required", "Rollup requires a source
// Relation property", "Rollup source Relation property was not found", "Rollup source must be a
// Relation property", "Rollup source Relation has no target Workspace", "Rollup chains are not
// supported", or the text of reading a snapshot. A related workspace that cannot be found is accepted.
void validate_rollup_config_for_path(folder_store::workspace_access::WorkspaceAccess& access,
                                     const std::string& workspace_path, types::PropertyType type,
                                     const std::optional<types::PropertyConfig>& config);

}  // namespace korvel::services::workspace_access_ops::formula_properties
