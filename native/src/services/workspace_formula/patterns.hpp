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

// The regular-expression state of one evaluation: its compiled patterns, keyed by the exact
// pattern text (entries are never removed), and the work its matching did.
//
// Work: every match attempt costs one evaluation step, and one more per 4,096 bytes it is known to
// have scanned (to its match's end, or to the end of the text when it found none), charged to the
// evaluation's step counter (`steps`, set by the evaluator; a call outside an evaluation counts in
// `own_steps`). RE2 does not tell how far past a match's end its automaton read, and a pattern such
// as (?:a*c)? reads to the end of the text at every position, so the thread time spent matching is
// bounded as well (kRegexCpuNanoseconds); running out of either is the step-limit failure. One run
// cannot be interrupted, and when RE2's automaton runs out of room (counted repetitions such as
// a{1000}) it costs about the bytes times the square of the program's instructions: an attempt
// whose remaining text times that square passes kMaxAttemptWork (a program of 4,608 instructions
// over the longest text, which patterns of several Unicode classes need) fails the same way before
// it runs.
struct PatternCache {
    std::map<std::string, utils::regex::Regex, std::less<>> compiled;
    uint64_t* steps = nullptr;
    uint64_t own_steps = 0;
    int64_t cpu_nanoseconds = 0;
};

inline constexpr uint64_t kRegexBytesPerStep = 4096;
inline constexpr int64_t kRegexCpuNanoseconds = 1'000'000'000;
inline constexpr uint64_t kMaxAttemptWork = uint64_t{131072} * 4608 * 4608;

// RE2 keeps one memory figure for the program and its lazy automaton; its forward automaton gets
// two thirds of it less the program. The program itself is measured separately (below).
inline constexpr int64_t kFormulaRegexMemory = 6 * 262144;
// The compiled program's limit, counted at RE2's 8 bytes per instruction.
inline constexpr uint64_t kMaxRegexProgramBytes = 262144;
inline constexpr uint64_t kRegexInstructionBytes = 8;

// The display text of a pattern argument; more than 2,048 bytes fail with "formula-regex-limit".
std::string bounded_pattern(const FormulaValue& value, EvaluationMemoryBudget& budget);

// The cached expression, or a fresh compilation (524,288 bytes, then the pattern's length + 112
// charged); a syntax error or a program over kMaxRegexProgramBytes fails with "formula-regex".
const utils::regex::Regex& compiled_regex(std::string_view pattern, EvaluationMemoryBudget& budget,
                                          PatternCache& cache);

// Calls `visit(start, end)` for the successive non-overlapping matches, left to right; an empty
// match where the previous one ended is skipped (the search moves on by one character), and so is
// a match that would begin inside a character (an empty-width assertion between the bytes of one
// character), so every match begins and ends on character boundaries. Stops when `visit` returns
// false. Charges the work to `cache`.
void for_each_match(const utils::regex::Regex& re, std::string_view text, PatternCache& cache,
                    const std::function<bool(size_t start, size_t end)>& visit);

// The upper bound of a replacement's output; fails with "formula-text-limit" as soon as it passes
// 131,072 bytes.
uint64_t replacement_output_bound(const utils::regex::Regex& re, std::string_view text, std::string_view replacement,
                                  bool replace_all, PatternCache& cache);

// The text with the first (or every) match replaced; $name, ${name}, $1, ${1} insert groups ($0 the
// whole match), $$ a dollar sign.
std::string replace_matches(const utils::regex::Regex& re, std::string_view text, std::string_view replacement,
                            bool replace_all, PatternCache& cache);

}  // namespace korvel::services::workspace_formula
