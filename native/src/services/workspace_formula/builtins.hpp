#pragma once
// The table of strict built-in functions. Each family (text, lists, numbers, dates, rich text) lives
// in its own source file and adds its functions with one registration function
// `void register_…_functions(StrictFunctionTable&)`, named on one line of the family list in
// builtins.cpp. A function receives its evaluated arguments and the evaluation's budget, time and
// pattern cache, and returns its value or throws a FormulaError (`fail`); the frame has checked the
// argument count against the entry's range before it runs.
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/workspace_formula/evaluator.hpp"

namespace korvel::services::workspace_formula {

struct StrictCall {
    std::string_view name;
    std::vector<FormulaValue>& args;  // owned by the call, in argument order; may be moved from
    EvaluationMemoryBudget& budget;
    const EvaluationTimeContext& time;
    PatternCache& patterns;
};

using StrictFunction = FormulaValue (*)(StrictCall& call);

struct StrictFunctionSpec {
    std::string_view name;
    size_t min_args = 0;
    std::optional<size_t> max_args;  // none: no upper bound
    StrictFunction function = nullptr;
};

class StrictFunctionTable {
public:
    // A name added twice is a programming error (aborts at start-up of the table).
    void add(StrictFunctionSpec spec);
    const StrictFunctionSpec* find(std::string_view name) const;
    size_t size() const { return by_name_.size(); }

private:
    std::unordered_map<std::string_view, StrictFunctionSpec> by_name_;
};

// Every strict function, built on first use.
const StrictFunctionTable& strict_functions();

}  // namespace korvel::services::workspace_formula
