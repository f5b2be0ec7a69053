#pragma once
// Static typing of a stored formula tree: the type it produces, or the first type error as one
// message text. It reads the workspace's property types and the variables bound inside the formula,
// never evaluates anything and keeps no state. Trees reach it after validation (at most 64 levels
// and 2,048 nodes), which bounds its recursion.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "services/workspace_formula/graph.hpp"
#include "services/workspace_formula/records.hpp"

namespace korvel::services::workspace_formula {

// What an operand or argument position accepts; unknown and empty are accepted everywhere.
enum class FormulaTypeExpectation { Any, Boolean, Number, Text, Date, DateOrDateRange, List };

// The word of an expectation in messages ("date or date range", …; "any" is never reported).
std::string_view to_string(FormulaTypeExpectation expectation);

// The words that name a type in every message: "unknown", "empty", "boolean", "number", "text",
// "date", "date range", and "list of {}" with the element's word (list of list of number).
std::string formula_type_name(const FormulaValueType& type);

// A type, or the message of the first type error.
using FormulaTypeOutcome = std::variant<FormulaValueType, std::string>;

inline const FormulaValueType* outcome_type(const FormulaTypeOutcome& o) { return std::get_if<FormulaValueType>(&o); }
inline const std::string* outcome_error(const FormulaTypeOutcome& o) { return std::get_if<std::string>(&o); }

// "{label} expects {expectation}, but received {type}" unless `actual` meets the expectation.
std::optional<std::string> expect_formula_type(const FormulaValueType& actual, FormulaTypeExpectation expectation,
                                               std::string_view label);

// The common type of two branches or list items, or "Branches return incompatible {} and {} values".
FormulaTypeOutcome merge_formula_types(const FormulaValueType& left, const FormulaValueType& right);

// Properties by id, and the variables in scope (a nested binding replaces an outer one).
using FormulaPropertyTable = std::unordered_map<std::string_view, const FormulaProperty*>;
using FormulaTypeScope = std::map<std::string, FormulaValueType, std::less<>>;

// The formula type of a property's values: from its kind, a rollup's `rollup_output_type`, or the
// output type that a formula property declares (unknown without a definition).
FormulaValueType property_formula_type(const FormulaProperty& property);

FormulaTypeOutcome infer_formula_node_type(const FormulaAstNode& node, const FormulaPropertyTable& properties,
                                           const FormulaTypeScope& scope);
FormulaTypeOutcome infer_formula_call_type(std::string_view function_name, const std::vector<FormulaAstNode>& arguments,
                                           const FormulaPropertyTable& properties, const FormulaTypeScope& scope);

// The type of a definition's tree against the workspace's properties, starting with no variables.
FormulaTypeOutcome infer_formula_output_type(const FormulaAstNode& root, std::span<const FormulaProperty> properties);

}  // namespace korvel::services::workspace_formula
