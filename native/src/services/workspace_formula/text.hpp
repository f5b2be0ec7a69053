#pragma once
// The display text of a value (the one way the engine turns any value into text) and the bounded
// text builder every text-building function uses: the text limit is tested first, then the bytes
// are charged to the budget, then appended.
#include <cstddef>
#include <string>
#include <string_view>

#include "services/workspace_formula/evaluator.hpp"

namespace korvel::services::workspace_formula {

// Appends `bytes` to `buffer` unless the total would pass 131,072 bytes ("formula-text-limit").
void push_text_bounded(std::string& buffer, std::string_view bytes, EvaluationMemoryBudget& budget);

// empty → nothing; booleans "true"/"false" (5 bytes charged); numbers (32 charged) as whole decimals
// or the shortest positional form; texts without spans; dates (64 charged) as their millisecond
// count, a range as "start–end"; lists as their items' texts joined by ", ", nested lists flattened.
void append_display_text_bounded(std::string& buffer, const FormulaValue& value, EvaluationMemoryBudget& budget);
std::string bounded_display_text(const FormulaValue& value, EvaluationMemoryBudget& budget);

// The number's display form without any charge ("1", "-0", "0.30000000000000004", "0.0000001").
std::string display_number(double number);

// A position (made an integer by as_integer) resolved against a length n: non-negative p gives
// min(p, n), negative p gives max(n + p, 0).
size_t resolve_position(const FormulaValue& position, size_t n);

// Unicode scalar values of UTF-8 text (the text is valid UTF-8).
size_t scalar_count(std::string_view text);

}  // namespace korvel::services::workspace_formula
