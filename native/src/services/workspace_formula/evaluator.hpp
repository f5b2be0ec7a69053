#pragma once
// The evaluator: walks a stored syntax tree for one file, bounded in steps, depth, memory and output.
// Failures inside are FormulaErrors, thrown by the evaluator and by every built-in and caught at the
// two entries (`evaluate_formula_with_context`, `call_function_with_context_and_cache`), which turn
// them into values; nothing else escapes.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/workspace_formula/errors.hpp"
#include "services/workspace_formula/patterns.hpp"
#include "services/workspace_formula/records.hpp"
#include "services/workspace_formula/time_context.hpp"

namespace korvel::services::workspace_formula {

// Ends the current evaluation with `error`.
[[noreturn]] void fail(FormulaError error);
[[noreturn]] void fail(std::string_view code, std::string message);

// The bytes charged for everything an evaluation builds, in the fixed units below (not the memory
// actually allocated). It only grows.
struct EvaluationMemoryBudget {
    uint64_t used_bytes = 0;
    uint64_t limit_bytes = kMaxConstructionBytes;

    EvaluationMemoryBudget() = default;
    explicit EvaluationMemoryBudget(uint64_t limit) : limit_bytes(limit) {}

    // Fails with "formula-memory-limit" (used_bytes unchanged) past the limit; the limit itself passes.
    void reserve(uint64_t bytes);
    // Reserves the owned bytes of a value about to be copied (and fails as measuring fails).
    void reserve_value_clone(const FormulaValue& value);
    FormulaError limit_error() const;
};

// Reserves what a copy of the result costs (the result cache of cell evaluation).
void reserve_result_clone(EvaluationMemoryBudget& budget, const FormulaEvaluationResult& result);

// Owned bytes: 48 for empty, boolean, number and date; a text 48 + its bytes + 56 per span + the
// span texts and links; a list 48 + 48 per item + the items. Fails for a list over 2,048 items and a
// value nested deeper than 64 levels (`level` is the value's own level, 1 at the top).
uint64_t value_owned_bytes(const FormulaValue& value, size_t level = 1);

// The variables of one evaluation: name → value, innermost scope last.
using FormulaScope = std::map<std::string, FormulaValue, std::less<>>;
// The inputs of one evaluation: property id → value.
using FormulaInputs = std::map<std::string, FormulaValue, std::less<>>;

class Evaluator {
public:
    Evaluator(const FormulaInputs& property_values, const EvaluationTimeContext& time_context,
              EvaluationMemoryBudget& budget);

    FormulaValue eval(const FormulaAstNode& node, size_t depth);
    // The operands and arguments are evaluated at `depth` (the depth of the node's children).
    FormulaValue eval_binary(FormulaBinaryOperator op, const FormulaAstNode& left, const FormulaAstNode& right,
                             size_t depth);
    FormulaValue eval_call(std::string_view name, const std::vector<FormulaAstNode>& arguments, size_t depth);
    // Counts one step; the 50,001st fails.
    void step();

    uint64_t steps() const { return steps_; }

private:
    FormulaValue eval_lazy(std::string_view name, const std::vector<FormulaAstNode>& args, size_t depth);
    FormulaValue eval_loop(std::string_view name, const std::vector<FormulaAstNode>& args, size_t depth);
    const FormulaValue* lookup(std::string_view name) const;

    std::vector<FormulaScope> scopes_;
    const FormulaInputs& property_values_;
    PatternCache pattern_cache_;
    EvaluationMemoryBudget& budget_;
    uint64_t steps_ = 0;
    const EvaluationTimeContext& time_context_;
};

// One evaluation of a stored formula: never fails, every failure is the error result.
FormulaEvaluationResult evaluate_formula_with_context(const FormulaDefinition& definition,
                                                      const FormulaInputs& property_values,
                                                      const EvaluationTimeContext& time_context,
                                                      EvaluationMemoryBudget& budget);

// The strict-function entry: finds the function, checks its argument count and runs it.
std::variant<FormulaValue, FormulaError> call_function_with_context_and_cache(std::string_view name,
                                                                              std::vector<FormulaValue> arguments,
                                                                              EvaluationMemoryBudget& budget,
                                                                              const EvaluationTimeContext& time_context,
                                                                              PatternCache& pattern_cache);

// ---- the rules every function family shares ----

bool is_truthy(const FormulaValue& value);
double as_number(const FormulaValue& value);
int64_t as_integer(const FormulaValue& value);
FormulaValue as_date(const FormulaValue& value);
std::vector<FormulaValue> as_list(FormulaValue value, EvaluationMemoryBudget& budget);
// Fails with "{label} produced a non-finite number" for an infinite or NaN number.
FormulaValue finite_number(std::string_view label, double number);
// A plain text; fails past the text limit.
FormulaValue text_value(std::string text);

std::strong_ordering compare_values(const FormulaValue& a, const FormulaValue& b);
bool semantic_equal(const FormulaValue& a, const FormulaValue& b);
FormulaValue concatenate_formula_text(const FormulaValue& left, const FormulaValue& right,
                                      EvaluationMemoryBudget& budget);

// A usable binding name: "_" or an Alphabetic character first, then "_", Alphabetic or numeric
// (Nd, Nl, No) characters, and neither "current" nor "index".
bool is_binding_name(std::string_view name);
// The name bound by a binding argument, or "formula-binding" at that node.
const std::string& variable_name(const FormulaAstNode& node);

// "formula-arity" when `count` is outside [minimum, maximum].
void require_arity(std::string_view name, size_t count, size_t minimum, std::optional<size_t> maximum);
inline void require_value_arity(std::string_view name, size_t count, size_t minimum, std::optional<size_t> maximum) {
    require_arity(name, count, minimum, maximum);
}

FormulaValueType infer_formula_value_type(const FormulaValue& value);

// A text as a double-quoted literal (\" \\ \t \r \n, other control or non-printable characters as
// \u{hex}), as the type errors show it.
std::string quoted_text(std::string_view text);

}  // namespace korvel::services::workspace_formula
