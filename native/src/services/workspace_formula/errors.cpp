/*
 * Builds the shared limit errors and turns a FormulaError into an evaluation result. The ensure
 * functions return an empty optional when the size is within its limit, so callers can pass a
 * returned error straight on.
 */
#include "services/workspace_formula/errors.hpp"

namespace korvel::services::workspace_formula {

FormulaEvaluationResult FormulaError::result(FormulaError error) {
    // The diagnostic copies code and message, so it has to be built before both are moved into the
    // result.
    std::vector<FormulaDiagnostic> diagnostics;
    if (error.span)
        diagnostics.push_back({error.code, FormulaDiagnosticSeverity::Error, error.message, *error.span, std::nullopt});
    return FormulaEvaluationResult::error(std::move(error.code), std::move(error.message), std::move(diagnostics));
}

std::string FormulaError::debug() const {
    // Doubled braces are fmt's escape for a literal brace.
    std::string s =
        span ? fmt::format("Some(FormulaSourceSpan {{ start: {}, end: {} }})", span->start, span->end) : "None";
    return fmt::format("FormulaError {{ code: \"{}\", message: \"{}\", span: {} }}", code, message, s);
}

FormulaError text_limit_error() {
    return FormulaError::make(std::string(code::kTextLimit),
                              fmt::format("Formula text exceeds the {} byte limit", kMaxTextBytes));
}

std::optional<FormulaError> ensure_text_length(size_t bytes) {
    // The limit itself is allowed: 131,072 bytes pass and 131,073 fail.
    if (bytes <= kMaxTextBytes) return std::nullopt;
    return text_limit_error();
}

std::optional<FormulaError> ensure_list_length(size_t items) {
    if (items <= kMaxListItems) return std::nullopt;
    return FormulaError::make(std::string(code::kListLimit),
                              fmt::format("Formula list exceeds the {} item limit", kMaxListItems));
}

std::optional<FormulaError> ensure_output_size(const FormulaValue& value) {
    // Comparing with Fits alone makes each other outcome of the measurement count as too large.
    if (measure_json(value, kMaxOutputBytes) == Measured::Fits) return std::nullopt;
    return FormulaError::make(std::string(code::kOutputLimit),
                              fmt::format("Formula output exceeds the {} byte limit", kMaxOutputBytes));
}

}  // namespace korvel::services::workspace_formula
