#pragma once
// Evaluating formulas written as text, and a compact rendering of values and results for tables:
// numbers as the display text shows them, texts in single quotes, null for the empty value, lists in
// brackets, dates as date(start) or date(start..end); errors as "code: message".
#include <string>

#include "formula/formula_text.hpp"
#include "services/workspace_formula/evaluator.hpp"
#include "services/workspace_formula/text.hpp"

namespace eval_support {

namespace wf = korvel::services::workspace_formula;

inline std::string show(const wf::FormulaValue& v) {
    using K = wf::FormulaValueKind;
    switch (v.kind) {
        case K::Empty:
            return "null";
        case K::Boolean:
            return v.boolean ? "true" : "false";
        case K::Number:
            return wf::display_number(v.number);
        case K::Text:
            return "'" + v.text + "'";
        case K::Date:
            return "date(" + std::to_string(v.start) + (v.end ? ".." + std::to_string(*v.end) : "") + ")";
        case K::List: {
            std::string s = "[";
            for (size_t i = 0; i < v.items.size(); ++i) s += (i ? ", " : "") + show(v.items[i]);
            return s + "]";
        }
    }
    return "?";
}

inline std::string show(const wf::FormulaEvaluationResult& r) {
    switch (r.status) {
        case wf::FormulaResultStatus::Ready:
            return show(r.value);
        case wf::FormulaResultStatus::Pending:
            return "pending";
        case wf::FormulaResultStatus::Error:
            return r.code + ": " + r.message;
    }
    return "?";
}

inline wf::FormulaEvaluationResult evaluate(const wf::FormulaDefinition& d, const wf::FormulaInputs& inputs = {},
                                            wf::EvaluationMemoryBudget* budget = nullptr) {
    wf::EvaluationMemoryBudget own(wf::kMaxConstructionBytes);
    wf::EvaluationTimeContext time{1700000000000};
    return wf::evaluate_formula_with_context(d, inputs, time, budget ? *budget : own);
}

inline wf::FormulaEvaluationResult evaluate(const std::string& source, const wf::FormulaInputs& inputs = {},
                                            wf::EvaluationMemoryBudget* budget = nullptr) {
    return evaluate(formula_text::parse_definition(source), inputs, budget);
}

inline std::string run(const std::string& source, const wf::FormulaInputs& inputs = {}) {
    return show(evaluate(source, inputs));
}

}  // namespace eval_support
