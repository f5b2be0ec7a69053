/*
 * Pairs scalar writes with their expected outcome in two forms. scalar_kinds gives the stored row
 * as quoted SQL text, or an error prefix, while expected_record gives the typed record for a
 * single write. A test can therefore judge one write both by its raw columns and by what the store
 * reads back. Expected texts are spelled out by hand except for reals, whose digits come from the
 * sqlite3 tool through shown. The functions are inline and keep no state between calls.
 */
#pragma once
// The scalar kinds and their boundary values, shared by the cell and the global-slot tests: each write
// with the row it must leave (value_kind and the seven value columns, quoted) or the start of its error.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "structured/value_helpers.hpp"

namespace bundles_test::values {

// Exactly one of row and error is filled in each case of scalar_kinds, so an empty error means
// that the write must succeed.
struct KindCase {
    std::string name;
    ScalarWrite write;
    // Text stands in SQL quotes with inner quotes doubled, so it's appears as 'it''s', and an
    // empty text ('') stays distinct from a bare NULL.
    std::string row;    // "kind|text|integer|real|boolean|ms|end|time"
    std::string error;  // set when the write is refused
};

// How the sqlite3 tool shows an expression (so that float output does not depend on its version).
inline std::string shown(const std::string& expr) { return testutil::sqlite3(":memory:", "SELECT " + expr + ";"); }

// check_failure is the text that comes before SQLite's message when a CHECK constraint refuses a
// row. Only the reversed range uses it; the non-finite reals share one fixed error.
inline std::vector<KindCase> scalar_kinds(const std::string& check_failure) {
    // Both ends of the 64-bit range must survive unchanged. A detour through double would round
    // 9223372036854775807 up to 9223372036854775808.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    const std::string n = "NULL";
    // Only the fourth field varies: real_row("0.5") gives real|NULL|NULL|0.5|NULL|NULL|NULL|NULL.
    auto real_row = [&](const std::string& literal) {
        return "real|NULL|NULL|" + shown("quote(" + literal + ")") + "|NULL|NULL|NULL|NULL";
    };
    const std::string finite = "invalid profile store: scalar number must be finite";
    return {
        {"a text", {ScalarWrite::Text{"hello"}}, "text|'hello'|NULL|NULL|NULL|NULL|NULL|NULL", ""},
        {"an empty text", {ScalarWrite::Text{""}}, "text|''|NULL|NULL|NULL|NULL|NULL|NULL", ""},
        {"a text with a quote and non-ASCII",
         {ScalarWrite::Text{"it's Zoë ✓"}},
         "text|'it''s Zoë ✓'|NULL|NULL|NULL|NULL|NULL|NULL",
         ""},
        {"the smallest integer",
         {ScalarWrite::Integer{kMin}},
         "integer|NULL|-9223372036854775808|NULL|NULL|NULL|NULL|NULL",
         ""},
        {"the largest integer",
         {ScalarWrite::Integer{kMax}},
         "integer|NULL|9223372036854775807|NULL|NULL|NULL|NULL|NULL",
         ""},
        {"zero", {ScalarWrite::Integer{0}}, "integer|NULL|0|NULL|NULL|NULL|NULL|NULL", ""},
        {"a real", {ScalarWrite::Real{0.5}}, real_row("0.5"), ""},
        {"the largest finite real", {ScalarWrite::Real{DBL_MAX}}, real_row("1.7976931348623157e308"), ""},
        {"the lowest finite real", {ScalarWrite::Real{-DBL_MAX}}, real_row("-1.7976931348623157e308"), ""},
        {"the smallest subnormal real",
         {ScalarWrite::Real{std::numeric_limits<double>::denorm_min()}},
         real_row("4.9406564584124654e-324"),
         ""},
        {"positive infinity", {ScalarWrite::Real{HUGE_VAL}}, "", finite},
        {"negative infinity", {ScalarWrite::Real{-HUGE_VAL}}, "", finite},
        {"not a number", {ScalarWrite::Real{std::nan("")}}, "", finite},
        {"true", {ScalarWrite::Boolean{true}}, "boolean|NULL|NULL|NULL|1|NULL|NULL|NULL", ""},
        {"false", {ScalarWrite::Boolean{false}}, "boolean|NULL|NULL|NULL|0|NULL|NULL|NULL", ""},
        {"a date", {ScalarWrite::Date{0, std::nullopt, false}}, "unix-ms|NULL|NULL|NULL|NULL|0|NULL|0", ""},
        {"the earliest date with a time",
         {ScalarWrite::Date{kMin, std::nullopt, true}},
         "unix-ms|NULL|NULL|NULL|NULL|-9223372036854775808|NULL|1",
         ""},
        {"the widest range",
         {ScalarWrite::Date{kMin, kMax, true}},
         "unix-ms-range|NULL|NULL|NULL|NULL|-9223372036854775808|9223372036854775807|1",
         ""},
        {"a range of one instant", {ScalarWrite::Date{5, 5, false}}, "unix-ms-range|NULL|NULL|NULL|NULL|5|5|0", ""},
        {"a range that ends before it starts",
         {ScalarWrite::Date{10, 9, false}},
         "",
         check_failure + ": CHECK constraint failed"},
    };
}

// The record a write must read back as (value_revision left to the caller).
inline ScalarValueRecord expected_record(const ScalarWrite& w, uint64_t revision) {
    // Fields that belong to another kind keep the defaults of the record, so the result also says
    // which values must stay unset.
    ScalarValueRecord r;
    r.value_revision = revision;
    // The comma joins two assignments under one if. The variant holds one alternative at a time,
    // so at most one of these five branches runs.
    if (auto* t = std::get_if<ScalarWrite::Text>(&w.value)) r.value_kind = "text", r.text_value = t->value;
    if (auto* i = std::get_if<ScalarWrite::Integer>(&w.value)) r.value_kind = "integer", r.integer_value = i->value;
    if (auto* f = std::get_if<ScalarWrite::Real>(&w.value)) r.value_kind = "real", r.real_value = f->value;
    if (auto* b = std::get_if<ScalarWrite::Boolean>(&w.value)) r.value_kind = "boolean", r.boolean_value = b->value;
    if (auto* d = std::get_if<ScalarWrite::Date>(&w.value)) {
        // The presence of an end decides the kind, not its distance from the start: {5, 5} is a
        // unix-ms-range, {0, nullopt} a unix-ms.
        r.value_kind = d->end_unix_ms ? "unix-ms-range" : "unix-ms";
        r.unix_ms_value = d->start_unix_ms;
        r.unix_ms_end_value = d->end_unix_ms;
        r.include_time = d->include_time;
    }
    return r;
}

}  // namespace bundles_test::values
