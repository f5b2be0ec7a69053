#include "services/workspace_formula/builtins.hpp"

#include <cstdlib>

#include "services/workspace_formula/functions.hpp"

// The families of strict functions, one line each: every name is a registration function defined in
// the family's own source file.
#define KORVEL_FORMULA_FUNCTION_FAMILIES(FAMILY) \
    FAMILY(register_text_functions)              \
    FAMILY(register_list_functions)              \
    FAMILY(register_number_functions)            \
    FAMILY(register_date_functions)              \
    FAMILY(register_rich_text_functions)         \
    /* one line per family above this one */

namespace korvel::services::workspace_formula {

#define KORVEL_DECLARE_FAMILY(name) void name(StrictFunctionTable& table);
KORVEL_FORMULA_FUNCTION_FAMILIES(KORVEL_DECLARE_FAMILY)
#undef KORVEL_DECLARE_FAMILY

void StrictFunctionTable::add(StrictFunctionSpec spec) {
    if (!is_formula_function(spec.name) || !by_name_.emplace(spec.name, spec).second) std::abort();
}

const StrictFunctionSpec* StrictFunctionTable::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &it->second;
}

const StrictFunctionTable& strict_functions() {
    static const StrictFunctionTable table = [] {
        StrictFunctionTable t;
#define KORVEL_REGISTER_FAMILY(name) name(t);
        KORVEL_FORMULA_FUNCTION_FAMILIES(KORVEL_REGISTER_FAMILY)
#undef KORVEL_REGISTER_FAMILY
        return t;
    }();
    return table;
}

}  // namespace korvel::services::workspace_formula
