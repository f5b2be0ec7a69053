#pragma once
// The gate every formula definition passes before it is stored, and the semantic form of a tree
// with which an update is compared to the stored formula.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/workspace_formula/graph.hpp"
#include "services/workspace_formula/records.hpp"

namespace korvel::services::workspace_formula {

// Checks the definition of property `property_id` (none while it is being created) of type
// `property_type` against the limits and against the workspace's other formulas (`properties`:
// every property as stored, in display order). `definition` is the configuration's `formula`
// member, null when the configuration or that member is absent. Returns the first failed check's
// message, or nothing when the definition may be stored.
std::optional<std::string> validate_formula_config(std::span<const FormulaProperty> properties,
                                                   std::optional<std::string_view> property_id,
                                                   std::string_view property_type, const FormulaDefinition* definition);

// A validated tree reduced to what decides its meaning: no ids, spans, property names, source,
// layout or types. It refers to the tree's texts and lives no longer than the tree.
struct FormulaSemanticAst {
    FormulaAstKind kind = FormulaAstKind::Literal;
    const FormulaLiteralValue* literal = nullptr;  // literal
    std::string_view text;                         // property id, variable name or function name
    FormulaUnaryOperator unary_operator = FormulaUnaryOperator::Positive;
    FormulaBinaryOperator binary_operator = FormulaBinaryOperator::Add;
    // list items; call arguments; unary {operand}; binary {left, right};
    // conditional {condition, when true, when false}
    std::vector<FormulaSemanticAst> children;

    friend bool operator==(const FormulaSemanticAst& a, const FormulaSemanticAst& b);
};

// Only for validated trees (their depth is bounded, so the recursion is too).
FormulaSemanticAst semantic_ast(const FormulaAstNode& node);

// Length of UTF-8 text in UTF-16 code units.
uint64_t utf16_length(std::string_view text);

}  // namespace korvel::services::workspace_formula
