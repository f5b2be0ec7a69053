#pragma once
// Formula cells of one exact cell request: each requested Formula cell is evaluated with its Formula
// dependencies first, results are shared through a request cache, cycles and over-long chains are
// caught at evaluation time, and stored cell values become formula values and back.
//
// The request works on the least it needs of the workspace: its properties as FormulaCellProperty
// and the cells as FormulaCellValue (the members of a stored cell value that formulas read and
// write). The workspace access runtime builds both from its PropertyDef and PropertyValue records.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "services/workspace_formula/evaluator.hpp"
#include "services/workspace_formula/graph.hpp"
#include "services/workspace_formula/records.hpp"

namespace korvel::services::workspace_formula {

struct FormulaCellOption {
    std::string id;
    std::string label;  // the option's value
};

// One property of the workspace, as cell evaluation reads it.
struct FormulaCellProperty {
    std::string id;
    std::string display_name;
    std::string type;                            // the property type's word: "formula", "select", …
    const FormulaDefinition* formula = nullptr;  // the configuration's definition; null without one
    std::vector<FormulaCellOption> options;      // the configuration's options, in stored order

    bool is_formula() const { return type == "formula"; }
};

// The members of a cell value (PropertyValue) that formulas read, and that a result is written into.
struct FormulaCellValue {
    std::optional<std::string> value_text;
    std::optional<double> value_number;
    std::optional<int64_t> value_date;
    std::optional<int64_t> value_date_end;
    std::optional<bool> value_date_include_time;
    std::optional<bool> value_boolean;
    std::vector<std::string> selected_options;    // option ids
    std::vector<std::string> relation_filenames;  // the `filename` of each relation target
    bool rollup_unavailable = false;
    bool rollup_pending = false;
    std::vector<std::string> rollup_values;
    std::optional<FormulaEvaluationResult> formula_result;

    friend bool operator==(const FormulaCellValue&, const FormulaCellValue&) = default;
};

using FormulaCellMap = std::map<WorkspaceCellKey, FormulaCellValue>;

// One entry per requested cell whose property is a Formula property (the later of repeated keys);
// never fails: every problem is an error result inside an entry.
FormulaCellMap evaluate_exact_formula_values(std::span<const FormulaCellProperty> properties,
                                             std::span<const WorkspaceCellKey> requested, const FormulaCellMap& loaded,
                                             const EvaluationTimeContext& time_context);
FormulaCellMap evaluate_exact_formula_values(std::span<const FormulaCellProperty> properties,
                                             std::span<const WorkspaceCellKey> requested, const FormulaCellMap& loaded);

// Calls `replace(i, value)` for each requested Formula cell at position i below `response_size`: the
// map's value for its key, or a pending result when the map has none.
void apply_exact_formula_values(std::span<const FormulaCellProperty> properties,
                                std::span<const WorkspaceCellKey> requested, size_t response_size,
                                const FormulaCellMap& values,
                                const std::function<void(size_t index, FormulaCellValue value)>& replace);
void apply_exact_formula_values(std::span<const FormulaCellProperty> properties,
                                std::span<const WorkspaceCellKey> requested, std::vector<FormulaCellValue>& response,
                                const FormulaCellMap& values);

// The working state of one request.
struct FormulaCellRequest {
    std::map<std::string, const FormulaCellProperty*, std::less<>> formula_properties;
    std::map<std::string, const FormulaCellProperty*, std::less<>> all_properties;
    const FormulaCellMap& loaded_cells;
    std::map<WorkspaceCellKey, FormulaEvaluationResult> result_cache;
    EvaluationTimeContext time;
};

// The result of Formula cell (file_id, property_id) at dependency depth `depth` (1 for a requested
// cell); `in_progress` holds the formulas on the chain being computed.
FormulaEvaluationResult evaluate_formula_cell(const std::string& file_id, const std::string& property_id,
                                              FormulaCellRequest& request, std::set<std::string>& in_progress,
                                              size_t depth, EvaluationMemoryBudget& budget);

// A stored cell value as a formula value (rollup states are errors; option ids read as labels).
FormulaValue formula_value_from_property_value(const FormulaCellValue& value, const FormulaCellProperty& property,
                                               EvaluationMemoryBudget& budget);
// The label of option `id`, when the property's configuration lists one.
std::optional<std::string> option_label(const FormulaCellProperty& property, std::string_view id);
// The cell value that carries a result (the value fields set from a ready value).
FormulaCellValue property_value_from_formula_result(FormulaEvaluationResult result);

inline WorkspaceCellKey cell_key(std::string_view file_id, std::string_view property_id) {
    return {std::string(file_id), std::string(property_id)};
}

}  // namespace korvel::services::workspace_formula
