/*
 * Evaluates the requested Formula cells, each by recursion through the properties its definition
 * depends on, and converts between stored cell values and formula values.
 * evaluate_exact_formula_values runs two passes: the first fills the request's result cache
 * through evaluate_formula_cell, the second turns the cached results into cell values. The
 * conversion helpers throw FormulaError, which evaluate_formula_cell catches and turns into an
 * error result. The cache is shared by the whole request, while each requested cell starts with
 * its own memory budget and its own set of formulas in progress. apply_exact_formula_values then
 * places the finished values into a response by position.
 */
#include "services/workspace_formula/cells.hpp"

#include "services/workspace_formula/text.hpp"

namespace korvel::services::workspace_formula {

namespace {

FormulaEvaluationResult error_result(std::string_view code, std::string message) {
    return FormulaError::result(FormulaError::make(std::string(code), std::move(message)));
}

// Runs `f`, turning a thrown FormulaError into `error`; true when `f` succeeded.
template <typename F>
bool attempt(F&& f, FormulaError& error) {
    // Only FormulaError is turned into a value; other exceptions, such as std::bad_alloc, pass
    // through.
    try {
        f();
        return true;
    } catch (FormulaError& e) {
        error = std::move(e);
        return false;
    }
}

FormulaValue text_list(const std::vector<std::string>& texts, EvaluationMemoryBudget& budget,
                       const std::function<std::string(const std::string&)>& map) {
    // The count is checked and charged before the vector is allocated, so an oversized list fails
    // before it takes memory.
    if (auto e = ensure_list_length(texts.size())) fail(std::move(*e));
    // Each entry costs 48 plus the size of its mapped text: "ab" and "cde", mapped to themselves,
    // cost 96 + 2 + 3 = 101.
    budget.reserve(48 * static_cast<uint64_t>(texts.size()));
    std::vector<FormulaValue> items;
    items.reserve(texts.size());
    for (const auto& t : texts) {
        std::string s = map(t);
        // The mapped text is measured and not the input, because a label can be longer than the id
        // it replaces.
        if (auto e = ensure_text_length(s.size())) fail(std::move(*e));
        budget.reserve(s.size());
        items.push_back(FormulaValue::of_text(std::move(s)));
    }
    return FormulaValue::of_list(std::move(items));
}

}  // namespace

// The first option with the id wins. Nothing is returned for an unknown id, which leaves the
// fallback to the caller.
std::optional<std::string> option_label(const FormulaCellProperty& property, std::string_view id) {
    for (const auto& o : property.options)
        if (o.id == id) return o.label;
    return std::nullopt;
}

// The first field that is set decides the value, so the order of the tests matters: a cell with
// both a number and a text reads as the number, and a rollup state hides whatever else the cell
// holds.
FormulaValue formula_value_from_property_value(const FormulaCellValue& v, const FormulaCellProperty& property,
                                               EvaluationMemoryBudget& budget) {
    if (v.rollup_pending)
        fail(code::kRollupPending, fmt::format("Rollup dependency {} is pending", property.display_name));
    if (v.rollup_unavailable)
        fail(code::kRollupUnavailable, fmt::format("Rollup dependency {} is unavailable", property.display_name));
    if (v.value_date)
        return FormulaValue::of_date(*v.value_date, v.value_date_end, v.value_date_include_time.value_or(false));
    if (v.value_number) return finite_number("property value", *v.value_number);
    if (v.value_boolean) return FormulaValue::of_boolean(*v.value_boolean);
    auto same = [](const std::string& s) { return s; };
    // An empty vector counts as absent and falls through to the next test. An id without an option
    // stays in the list as the id itself, so the list keeps its length.
    if (!v.selected_options.empty())
        return text_list(v.selected_options, budget,
                         [&](const std::string& id) { return option_label(property, id).value_or(id); });
    if (!v.relation_filenames.empty()) return text_list(v.relation_filenames, budget, same);
    if (!v.rollup_values.empty()) return text_list(v.rollup_values, budget, same);
    if (v.value_text) {
        std::string s = *v.value_text;
        // The stored text of these two types may be an option id, so it is replaced by the label
        // when one is found; texts of other types are never looked up.
        if (property.type == "select" || property.type == "status")
            if (auto label = option_label(property, s)) s = *label;
        if (auto e = ensure_text_length(s.size())) fail(std::move(*e));
        budget.reserve(s.size());
        return FormulaValue::of_text(std::move(s));
    }
    // A cell with no field set is an empty value and not an error.
    return FormulaValue::empty();
}

// The full result is kept in `formula_result` in every case. The plain value fields are filled
// only for a ready result, so a pending or failed cell carries no value.
FormulaCellValue property_value_from_formula_result(FormulaEvaluationResult result) {
    FormulaCellValue out;
    if (result.status == FormulaResultStatus::Ready) {
        const FormulaValue& v = result.value;
        switch (v.kind) {
            case FormulaValueKind::Empty:
                break;
            case FormulaValueKind::Boolean:
                out.value_boolean = v.boolean;
                break;
            case FormulaValueKind::Number:
                out.value_number = v.number;
                break;
            case FormulaValueKind::Text:
                out.value_text = v.text;
                break;
            case FormulaValueKind::Date:
                out.value_date = v.start;
                out.value_date_end = v.end;
                out.value_date_include_time = v.include_time;
                break;
            case FormulaValueKind::List: {
                // Building the display text of a list gets a budget of its own, since the
                // evaluation's budget is not passed in here.
                EvaluationMemoryBudget budget(kMaxConstructionBytes);
                FormulaError error;
                std::string text;
                if (attempt([&] { text = bounded_display_text(v, budget); }, error)) {
                    out.value_text = std::move(text);
                } else {
                    // A list whose text does not fit turns the ready result into an error, and no
                    // value field is set.
                    out.formula_result = FormulaError::result(std::move(error));
                    return out;
                }
                break;
            }
        }
    }
    // The move has to come last because `v` refers into `result`.
    out.formula_result = std::move(result);
    return out;
}

// Looks in the cache first, then guards against depth and cycles, then computes and caches.
// Dependencies are evaluated by calling this function again for the same file with depth + 1 and
// the same budget, so a chain pays for its memory together.
FormulaEvaluationResult evaluate_formula_cell(const std::string& file_id, const std::string& property_id,
                                              FormulaCellRequest& request, std::set<std::string>& in_progress,
                                              size_t depth, EvaluationMemoryBudget& budget) {
    WorkspaceCellKey key = cell_key(file_id, property_id);
    if (auto it = request.result_cache.find(key); it != request.result_cache.end()) {
        FormulaError error;
        // The copy handed out is charged to the current budget. If it does not fit, only this
        // caller gets an error; the cached entry stays as it is for others.
        if (!attempt([&] { reserve_result_clone(budget, it->second); }, error))
            return FormulaError::result(std::move(error));
        return it->second;
    }
    // A requested cell has depth 1, so a chain of exactly kMaxDependencyChain formulas still
    // passes and the next one fails.
    if (depth > kMaxDependencyChain)
        return error_result(code::kDependencyDepth,
                            fmt::format("Formula dependency chain exceeds the {} property limit", kMaxDependencyChain));
    // Property ids are enough as entries because a chain never leaves its file. If A and B need
    // each other, then A and B are inserted, the second visit to A fails here, and the error
    // travels back through B to A.
    if (!in_progress.insert(property_id).second)
        return error_result(code::kCycle, fmt::format("Formula dependency cycle reached at {}", property_id));

    // The work sits in a lambda so that its early returns still reach the erase and the caching
    // below.
    auto compute = [&]() -> FormulaEvaluationResult {
        auto fp = request.formula_properties.find(property_id);
        if (fp == request.formula_properties.end())
            return error_result(code::kMissingDefinition,
                                fmt::format("Formula property was not found: {}", property_id));
        const FormulaCellProperty& property = *fp->second;
        if (!property.formula)
            return error_result(code::kMissingDefinition,
                                fmt::format("Formula {} has no definition", property.display_name));
        const FormulaDefinition& definition = *property.formula;
        FormulaInputs inputs;
        for (const auto& dep : definition.dependencies) {
            auto ap = request.all_properties.find(dep);
            if (ap == request.all_properties.end())
                return error_result(code::kMissingProperty,
                                    fmt::format("Formula dependency property was not found: {}", dep));
            const FormulaCellProperty& dependency = *ap->second;
            // A dependency that is no formula and has no loaded cell keeps this default value and
            // raises no error.
            FormulaValue value;
            if (dependency.is_formula()) {
                FormulaEvaluationResult r =
                    evaluate_formula_cell(file_id, dep, request, in_progress, depth + 1, budget);
                // A pending dependency makes this formula an error with a code of its own, not a
                // pending result.
                if (r.status == FormulaResultStatus::Pending)
                    return error_result(code::kDependencyPending,
                                        fmt::format("Formula dependency {} is still pending", dependency.display_name));
                if (r.status == FormulaResultStatus::Error) {
                    // The dependency's code is passed on while the message grows by one prefix per
                    // level, so the top cell shows both the original kind of failure and the path
                    // to it.
                    FormulaError e = FormulaError::make(
                        r.code, fmt::format("Formula dependency {} failed: {}", dependency.display_name, r.message));
                    if (!r.diagnostics.empty()) e.span = r.diagnostics.front().span;
                    return FormulaError::result(std::move(e));
                }
                value = std::move(r.value);
            } else if (auto lc = request.loaded_cells.find(cell_key(file_id, dep)); lc != request.loaded_cells.end()) {
                FormulaError error;
                if (!attempt([&] { value = formula_value_from_property_value(lc->second, dependency, budget); }, error))
                    return FormulaError::result(std::move(error));
            }
            FormulaError error;
            if (!attempt(
                    [&] {
                        // Each input is charged before it is stored: its id's size plus 144, so
                        // the id "abc" costs 147.
                        budget.reserve(dep.size());
                        budget.reserve(144);
                    },
                    error))
                return FormulaError::result(std::move(error));
            inputs.insert_or_assign(dep, std::move(value));
        }
        return evaluate_formula_with_context(definition, inputs, request.time, budget);
    };
    FormulaEvaluationResult result = compute();
    // The formula leaves the chain once its result is known. If B and C both need D, then C finds
    // D in the cache before the cycle test.
    in_progress.erase(property_id);
    FormulaError error;
    // One copy goes into the cache and one to the caller, so the extra copy is charged. If it does
    // not fit, the error replaces the result in both places.
    if (!attempt([&] { reserve_result_clone(budget, result); }, error)) result = FormulaError::result(std::move(error));
    request.result_cache.insert_or_assign(key, result);
    return result;
}

FormulaCellMap evaluate_exact_formula_values(std::span<const FormulaCellProperty> properties,
                                             std::span<const WorkspaceCellKey> requested, const FormulaCellMap& loaded,
                                             const EvaluationTimeContext& time_context) {
    // The request refers to `loaded` and holds pointers into `properties`, so it must not outlive
    // this call.
    FormulaCellRequest request{{}, {}, loaded, {}, time_context};
    for (const auto& p : properties) {
        request.all_properties.insert_or_assign(p.id, &p);
        if (p.is_formula()) request.formula_properties.insert_or_assign(p.id, &p);
    }
    FormulaCellMap out;
    if (request.formula_properties.empty()) return out;
    for (const auto& cell : requested) {
        if (!request.formula_properties.count(cell.property_id)) continue;
        // A fresh budget per requested cell keeps a costly cell from using up the allowance of
        // those after it.
        EvaluationMemoryBudget budget(kMaxConstructionBytes);
        std::set<std::string> in_progress;
        // The returned result is dropped because the second pass reads it from the cache.
        evaluate_formula_cell(cell.file_id, cell.property_id, request, in_progress, 1, budget);
    }
    for (const auto& cell : requested) {
        if (!request.formula_properties.count(cell.property_id)) continue;
        auto it = request.result_cache.find(cell);
        FormulaEvaluationResult r = it != request.result_cache.end()
                                        ? it->second
                                        : error_result(code::kUnavailable, "Formula result could not be resolved");
        out.insert_or_assign(cell, property_value_from_formula_result(std::move(r)));
    }
    return out;
}

// The time is taken once for the whole request, so all its cells are evaluated against the same
// moment.
FormulaCellMap evaluate_exact_formula_values(std::span<const FormulaCellProperty> properties,
                                             std::span<const WorkspaceCellKey> requested,
                                             const FormulaCellMap& loaded) {
    return evaluate_exact_formula_values(properties, requested, loaded, EvaluationTimeContext::now());
}

void apply_exact_formula_values(std::span<const FormulaCellProperty> properties,
                                std::span<const WorkspaceCellKey> requested, size_t response_size,
                                const FormulaCellMap& values,
                                const std::function<void(size_t index, FormulaCellValue value)>& replace) {
    // The views point into the ids held by `properties`, which the caller keeps alive during the
    // call.
    std::set<std::string_view> formulas;
    for (const auto& p : properties)
        if (p.is_formula()) formulas.insert(p.id);
    if (requested.empty() || formulas.empty()) return;
    for (size_t i = 0; i < requested.size(); ++i) {
        if (!formulas.count(requested[i].property_id)) continue;
        auto it = values.find(requested[i]);
        // The value is copied out of the map because the same key may be requested at several
        // positions.
        FormulaCellValue v =
            it != values.end() ? it->second : property_value_from_formula_result(FormulaEvaluationResult::pending());
        // With three requested cells and a response of two, index 2 is skipped and never reaches
        // `replace`.
        if (i < response_size) replace(i, std::move(v));
    }
}

// Entry i of `response` must belong to entry i of `requested`; entries of other properties stay as
// they were.
void apply_exact_formula_values(std::span<const FormulaCellProperty> properties,
                                std::span<const WorkspaceCellKey> requested, std::vector<FormulaCellValue>& response,
                                const FormulaCellMap& values) {
    apply_exact_formula_values(properties, requested, response.size(), values,
                               [&](size_t i, FormulaCellValue v) { response[i] = std::move(v); });
}

}  // namespace korvel::services::workspace_formula
