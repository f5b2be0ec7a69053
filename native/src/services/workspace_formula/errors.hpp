/*
 * Defines the error value that formula code passes around, the codes it can carry and the numeric
 * limits of the engine. A function that can fail returns an optional FormulaError, empty on
 * success, and its caller either passes it up or turns it into an evaluation result. The ensure
 * functions compare a size with one of the limits and produce the matching error, so the limit and
 * the number in the message come from the same constant.
 */
#pragma once
// The one error of formula evaluation, its "formula-" codes, and every limit of the engine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/workspace_formula/records.hpp"

namespace korvel::services::workspace_formula {

// ---- limits on a definition (checked by validate_formula_config) ----
inline constexpr uint32_t kFormulaLanguageVersion = 1;
// Limits named in bytes count encoded bytes, not characters, so non-ASCII UTF-8 text reaches them
// with fewer characters.
inline constexpr size_t kMaxSourceBytes = 65536;
inline constexpr size_t kMaxOutputTypeListDepth = 64;  // this many nested list types fail
inline constexpr size_t kMaxDependencies = 256;
inline constexpr size_t kMaxAstDepth = 64;  // the root is level 1
inline constexpr size_t kMaxAstNodes = 2048;
inline constexpr size_t kMaxNodeIdBytes = 256;
// The same number as kMaxTextBytes, so a literal at this limit still passes ensure_text_length.
// Raise the two together, or longer literals would be refused as values.
inline constexpr size_t kMaxTextLiteralBytes = 131072;
inline constexpr size_t kMaxPropertyIdBytes = 256;
inline constexpr size_t kMaxPropertyNameBytes = 131072;
inline constexpr size_t kMaxVariableNameBytes = 256;
inline constexpr size_t kMaxFunctionNameBytes = 256;
// Equals 32 times kMaxTextLiteralBytes, so the total is far below what kMaxAstNodes literals of
// full length would need.
inline constexpr size_t kMaxAstStringPayloadBytes = 4194304;
// The same number as kMaxListItems; a longer list would be refused by ensure_list_length.
inline constexpr size_t kMaxListLiteralItems = 2048;
inline constexpr size_t kMaxCallArguments = 2048;
inline constexpr uint64_t kMaxDefinitionBytes = 4194304;
inline constexpr size_t kMaxFormulaChain = 64;  // formula properties in one dependency chain

// ---- limits during evaluation ----
inline constexpr size_t kMaxEvaluationDepth = 64;
inline constexpr size_t kMaxEvaluationSteps = 50000;
inline constexpr size_t kMaxValueDepth = 64;
// Inclusive: ensure_list_length accepts 2048 items and refuses 2049.
inline constexpr size_t kMaxListItems = 2048;
// Checked by ensure_text_length, which formatDate calls while its output grows. The pattern limit
// in date_time.hpp is 64 bytes lower, so a change here should be matched there.
inline constexpr size_t kMaxTextBytes = 131072;
inline constexpr size_t kMaxRegexPatternBytes = 2048;
inline constexpr size_t kMaxRegexCompiledBytes = 262144;  // the program, and separately the lazy automaton's cache
inline constexpr size_t kMaxConstructionBytes = 4194304;
// Twice kMaxTextBytes, but escaping lengthens text in JSON: 131,072 control characters written as
// six-byte escapes take 786,432 bytes. A text within its own limit can therefore still be too
// large as output.
inline constexpr uint64_t kMaxOutputBytes = 262144;
inline constexpr size_t kMaxDependencyChain = 64;

// The error codes.
namespace code {
// A new code needs its own entry in kAllCodes below, because that array is written by hand and
// nothing here ties the two together.
inline constexpr std::string_view kArity = "formula-arity";
inline constexpr std::string_view kBinding = "formula-binding";
inline constexpr std::string_view kCompare = "formula-compare";
inline constexpr std::string_view kCycle = "formula-cycle";
// For text that parseDate cannot read as either of its two forms. Text with a valid form can still
// end in kDateRange, for example when its local midnight does not exist.
inline constexpr std::string_view kDateParse = "formula-date-parse";
// Covers three cases of date work: a date outside the calendar years, arithmetic that overflows,
// and a local time skipped by a clock change. The message tells them apart.
inline constexpr std::string_view kDateRange = "formula-date-range";
// Depends on the operation as well as the name: "months" is valid for dateAdd but gives this code
// in dateBetween, which needs a fixed length.
inline constexpr std::string_view kDateUnit = "formula-date-unit";
inline constexpr std::string_view kDependencyDepth = "formula-dependency-depth";
inline constexpr std::string_view kDependencyPending = "formula-dependency-pending";
inline constexpr std::string_view kDepthLimit = "formula-depth-limit";
inline constexpr std::string_view kDivisionByZero = "formula-division-by-zero";
inline constexpr std::string_view kLinkScheme = "formula-link-scheme";
inline constexpr std::string_view kListLimit = "formula-list-limit";
inline constexpr std::string_view kMemoryLimit = "formula-memory-limit";
inline constexpr std::string_view kMissingDefinition = "formula-missing-definition";
inline constexpr std::string_view kMissingProperty = "formula-missing-property";
inline constexpr std::string_view kNonFiniteNumber = "formula-non-finite-number";
inline constexpr std::string_view kNumberFormat = "formula-number-format";
// fromTimestamp uses this for numbers beyond 2^63 in size; smaller ones outside the calendar get
// kDateRange instead.
inline constexpr std::string_view kNumberRange = "formula-number-range";
inline constexpr std::string_view kOutputLimit = "formula-output-limit";
inline constexpr std::string_view kRangeStep = "formula-range-step";
inline constexpr std::string_view kRegex = "formula-regex";
inline constexpr std::string_view kRegexLimit = "formula-regex-limit";
inline constexpr std::string_view kRollupPending = "formula-rollup-pending";
inline constexpr std::string_view kRollupUnavailable = "formula-rollup-unavailable";
inline constexpr std::string_view kStepLimit = "formula-step-limit";
inline constexpr std::string_view kStyleToken = "formula-style-token";
inline constexpr std::string_view kTextLimit = "formula-text-limit";
// Also used by formatDate for an unsupported conversion or a pattern that ends in a lone %.
inline constexpr std::string_view kType = "formula-type";
inline constexpr std::string_view kUnavailable = "formula-unavailable";
inline constexpr std::string_view kUnknownVariable = "formula-unknown-variable";
inline constexpr std::string_view kUnsupportedFunction = "formula-unsupported-function";
}  // namespace code

// Every code, in the order of the table above.
inline constexpr std::string_view kAllCodes[] = {code::kArity,
                                                 code::kBinding,
                                                 code::kCompare,
                                                 code::kCycle,
                                                 code::kDateParse,
                                                 code::kDateRange,
                                                 code::kDateUnit,
                                                 code::kDependencyDepth,
                                                 code::kDependencyPending,
                                                 code::kDepthLimit,
                                                 code::kDivisionByZero,
                                                 code::kLinkScheme,
                                                 code::kListLimit,
                                                 code::kMemoryLimit,
                                                 code::kMissingDefinition,
                                                 code::kMissingProperty,
                                                 code::kNonFiniteNumber,
                                                 code::kNumberFormat,
                                                 code::kNumberRange,
                                                 code::kOutputLimit,
                                                 code::kRangeStep,
                                                 code::kRegex,
                                                 code::kRegexLimit,
                                                 code::kRollupPending,
                                                 code::kRollupUnavailable,
                                                 code::kStepLimit,
                                                 code::kStyleToken,
                                                 code::kTextLimit,
                                                 code::kType,
                                                 code::kUnavailable,
                                                 code::kUnknownVariable,
                                                 code::kUnsupportedFunction};

// An aggregate that owns its strings, so it can outlive the text it was built from. The order of
// the fields matters, because make fills them by position.
struct FormulaError {
    std::string code;
    std::string message;
    // Empty when the error comes from make, as in the date functions, which do not know their
    // place in the source. Without it, result reports no diagnostic.
    std::optional<FormulaSourceSpan> span;

    // Without a span.
    static FormulaError make(std::string code, std::string message) {
        return {std::move(code), std::move(message), {}};
    }
    // The error result: one diagnostic (severity "error", no suggestion) when the error has a span.
    static FormulaEvaluationResult result(FormulaError error);
    // "FormulaError { code: …, message: …, span: … }"
    std::string debug() const;
    // Compares the span too, so the same code and message at two places in the source are not
    // equal.
    bool operator==(const FormulaError&) const = default;
};

// Templates of the messages every family uses.
FormulaError text_limit_error();
// Empty when `bytes` is within the text limit.
std::optional<FormulaError> ensure_text_length(size_t bytes);
// Takes the count, not the list, so a caller can test a planned size before it builds anything.
std::optional<FormulaError> ensure_list_length(size_t items);
// "formula-output-limit" when the value's JSON form passes 262,144 bytes (any other measuring
// failure is reported the same way).
std::optional<FormulaError> ensure_output_size(const FormulaValue& value);

}  // namespace korvel::services::workspace_formula
