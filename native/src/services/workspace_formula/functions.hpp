/*
 * Keeps the built-in function names in one constant table, with a lookup that scans it to tell
 * whether a name is a built-in.
 */
#pragma once
// The names of the formula language's built-in functions, in catalog order.
#include <array>
#include <string_view>

namespace korvel::services::workspace_formula {

// The size is written by hand: a name too many fails to compile, while one too few leaves an empty
// entry at the end, and the lookup would then accept the empty name.
inline constexpr std::array<std::string_view, 78> kFormulaFunctionNames = {
    "if",        "ifs",     "empty",      "let",        "lets",          "format",       "length",      "lower",
    "upper",     "trim",    "replace",    "replaceAll", "contains",      "startsWith",   "endsWith",    "repeat",
    "substring", "split",   "test",       "match",      "abs",           "ceil",         "floor",       "round",
    "sqrt",      "cbrt",    "exp",        "ln",         "log10",         "log2",         "sign",        "toNumber",
    "sum",       "mean",    "median",     "range",      "formatNumber",  "min",          "max",         "pi",
    "e",         "now",     "today",      "parseDate",  "dateAdd",       "dateSubtract", "dateBetween", "dateRange",
    "dateStart", "dateEnd", "formatDate", "timestamp",  "fromTimestamp", "minute",       "hour",        "day",
    "week",      "month",   "year",       "first",      "last",          "at",           "slice",       "concat",
    "unique",    "reverse", "sort",       "join",       "map",           "filter",       "find",        "findIndex",
    "some",      "every",   "flat",       "link",       "style",         "unstyle"};

inline bool is_formula_function(std::string_view name) {
    // Names match exactly, case included: "replaceAll" is found, "replaceall" is not.
    for (auto n : kFormulaFunctionNames)
        if (n == name) return true;
    return false;
}

}  // namespace korvel::services::workspace_formula
