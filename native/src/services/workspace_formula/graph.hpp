#pragma once
// The dependency graph of a workspace's formula properties: cycle search, the bound on chains,
// the dependents of a property, and the cells that requested formula cells read. Dependencies come
// from each definition's `dependencies` list, never from its tree.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/workspace_formula/records.hpp"

namespace korvel::services::workspace_formula {

// The key of a formula being created, which has no property id yet.
inline constexpr std::string_view kNewFormulaKey = "__new_formula__";

// What the formula walks read of one property of the workspace (PropertyDef): `type` is the
// property type's word ("formula", "number", …); `formula` the definition held by its
// configuration, null when the property has no configuration or its configuration no definition;
// `rollup_output_type` a rollup configuration's output type word, when it has one (type inference).
struct FormulaProperty {
    std::string_view id;
    std::string_view display_name;
    std::string_view type;
    const FormulaDefinition* formula = nullptr;
    std::optional<std::string_view> rollup_output_type;

    bool is_formula() const { return type == "formula"; }
};

// A formula key → the formula keys it depends on; keys keep the order in which they were added,
// which is the order of the walks' start points.
class FormulaGraph {
public:
    void add(std::string key, std::vector<std::string> dependencies);
    bool contains(std::string_view key) const { return index_.count(std::string(key)) != 0; }
    const std::vector<std::string>* dependencies(std::string_view key) const;
    const std::pair<std::string, std::vector<std::string>>* entry(std::string_view key) const;
    size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
    std::unordered_map<std::string, size_t> index_;
};

// The first cycle found, as keys whose first and last are the same (A, B, C, A); none without one.
std::optional<std::vector<std::string>> find_formula_cycle(const FormulaGraph& graph);

// "Formula dependency chain exceeds the 64 property limit" when a chain holds more than 64 formulas.
std::optional<std::string> validate_formula_dependency_depth(const FormulaGraph& graph);

// The formula properties that read `target` directly or through other formulas (the target itself
// first when it is a formula property), in discovery order.
std::vector<std::string> formula_dependents(std::span<const FormulaProperty> properties, std::string_view target);

struct WorkspaceCellKey {
    std::string file_id;
    std::string property_id;
    auto operator<=>(const WorkspaceCellKey&) const = default;
};

// The non-formula cells that the requested formula cells read, directly or through other formulas,
// without duplicates, sorted by file id then property id.
std::vector<WorkspaceCellKey> formula_dependency_keys(std::span<const FormulaProperty> properties,
                                                      std::span<const WorkspaceCellKey> requested);

}  // namespace korvel::services::workspace_formula
