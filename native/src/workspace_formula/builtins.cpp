/*
 * Builds one table of the strict functions, filled family by family on the first call of
 * `strict_functions` and then shared and constant, and finds its entries by name.
 */
#include "workspace_formula/builtins.hpp"

#include <cstdlib>

#include "workspace_formula/functions.hpp"

namespace korvel::services::workspace_formula {

void StrictFunctionTable::add(StrictFunctionSpec spec) {
    // A name unknown to `is_formula_function` or added twice aborts the process while the table is
    // being built.
    if (!is_formula_function(spec.name) || !by_name_.emplace(spec.name, spec).second) std::abort();
}

const StrictFunctionSpec* StrictFunctionTable::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &it->second;
}

const StrictFunctionTable& strict_functions() {
    static const StrictFunctionTable table = [] {
        StrictFunctionTable t;
        // One line per family.
        register_text_functions(t);
        register_list_functions(t);
        register_number_functions(t);
        register_date_functions(t);
        register_rich_text_functions(t);
        return t;
    }();
    return table;
}

}  // namespace korvel::services::workspace_formula
