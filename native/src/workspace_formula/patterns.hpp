#pragma once
// Regular expressions of the text functions: the pattern bound, the per-evaluation cache of compiled
// expressions, the successive matches, and the replacement syntax with its output bound. The engine
// is RE2 through utils/regex in its Perl dialect: linear time in the text for every pattern.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "utils/regex.hpp"

namespace korvel::services::workspace_formula {

struct EvaluationMemoryBudget;
struct FormulaValue;

// Compiled patterns of one evaluation, keyed by the exact pattern text; entries are never removed.
using PatternCache = std::map<std::string, utils::regex::Regex, std::less<>>;

// RE2 keeps one memory figure; two thirds of it go to the forward program and its lazy automaton,
// and the program may take a quarter of that: this bounds the compiled program at 262,144 bytes.
inline constexpr int64_t kFormulaRegexMemory = 6 * 262144;

// The display text of a pattern argument; more than 2,048 bytes fail with "formula-regex-limit".
std::string bounded_pattern(const FormulaValue& value, EvaluationMemoryBudget& budget);

// The cached expression, or a fresh compilation (524,288 bytes, then the pattern's length + 112
// charged); a syntax error or an oversized program fails with "formula-regex".
const utils::regex::Regex& compiled_regex(std::string_view pattern, EvaluationMemoryBudget& budget, PatternCache& cache);

// Calls `visit(start, end)` for the successive non-overlapping matches, left to right; an empty
// match where the previous one ended is skipped (the search moves on by one character). Stops when
// `visit` returns false.
void for_each_match(const utils::regex::Regex& re, std::string_view text,
                    const std::function<bool(size_t start, size_t end)>& visit);

// The upper bound of a replacement's output; fails with "formula-text-limit" as soon as it passes
// 131,072 bytes.
uint64_t replacement_output_bound(const utils::regex::Regex& re, std::string_view text, std::string_view replacement,
                                  bool replace_all);

// The text with the first (or every) match replaced; $name, ${name}, $1, ${1} insert groups ($0 the
// whole match), $$ a dollar sign.
std::string replace_matches(const utils::regex::Regex& re, std::string_view text, std::string_view replacement,
                            bool replace_all);

}  // namespace korvel::services::workspace_formula
