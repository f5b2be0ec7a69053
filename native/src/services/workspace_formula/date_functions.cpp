// The date family of the strict built-ins: now, today, parseDate, dateAdd, dateSubtract, dateBetween,
// dateRange, dateStart, dateEnd, formatDate, timestamp, fromTimestamp, minute, hour, day, week,
// month, year. Calendar work is in date_time.*.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "services/workspace_formula/builtins.hpp"
#include "services/workspace_formula/date_time.hpp"
#include "services/workspace_formula/text.hpp"

namespace korvel::services::workspace_formula {

namespace {

// Turns an error returned by the date_time functions into a fail call. The functions below read
// the filled output right after check, so they count on fail not returning.
void check(std::optional<FormulaError> err) {
    if (err) fail(std::move(*err));
}

LocalDateTime local_of(int64_t instant) {
    LocalDateTime l;
    check(local_datetime(instant, l));
    return l;
}

std::string unit_text(StrictCall& c, size_t i) { return bounded_display_text(c.args[i], c.budget); }

// The instant comes from the call's context, not from a clock read here, so calls given the same
// context agree with each other.
FormulaValue fn_now(StrictCall& c) { return FormulaValue::of_date(c.time.now_millis, std::nullopt, true); }

FormulaValue fn_today(StrictCall& c) {
    LocalDateTime l = local_of(c.time.now_millis);
    l.hour = l.minute = l.second = l.millisecond = 0;
    int64_t midnight = 0;
    // Midnight goes back through the zone rules, so a day whose midnight is skipped by a clock
    // change ends in the error of local_timestamp.
    check(local_timestamp(l, midnight));
    return FormulaValue::of_date(midnight, std::nullopt, false);
}

FormulaValue fn_parse_date(StrictCall& c) {
    ParsedDate d;
    check(parse_date(bounded_display_text(c.args[0], c.budget), d));
    return FormulaValue::of_date(d.start, std::nullopt, d.include_time);
}

// Start and end are moved separately, so a calendar step can change the length of a range: Jan 31
// to Feb 28 plus one month becomes Feb 28 to Mar 28 in a common year.
FormulaValue move_date(StrictCall& c, bool subtract) {
    FormulaValue d = as_date(c.args[0]);
    int64_t amount = as_integer(c.args[1]);
    // The smallest int64 has no positive counterpart, so its negation saturates at the largest
    // value instead of overflowing.
    if (subtract)
        amount = amount == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -amount;
    std::string unit = unit_text(c, 2);
    int64_t start = 0;
    check(add_date_unit(d.start, amount, unit, start));
    std::optional<int64_t> end;
    if (d.end) {
        int64_t e = 0;
        check(add_date_unit(*d.end, amount, unit, e));
        end = e;
    }
    return FormulaValue::of_date(start, end, d.include_time);
}
FormulaValue fn_date_add(StrictCall& c) { return move_date(c, false); }
FormulaValue fn_date_subtract(StrictCall& c) { return move_date(c, true); }

// Gives first start minus second start as a signed fraction: 36 hours apart in "days" is 1.5. The
// unit must have a fixed length, so "months" fails, and a day counts as 86,400,000 ms even across
// a clock change.
FormulaValue fn_date_between(StrictCall& c) {
    int64_t a = as_date(c.args[0]).start, b = as_date(c.args[1]).start;
    int64_t unit = 0;
    check(duration_unit_millis(unit_text(c, 2), unit));
    int64_t diff = 0;
    // Overflow needs operands of opposite sign, so a > b tells which end to saturate at.
    if (__builtin_sub_overflow(a, b, &diff))
        diff = a > b ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return finite_number("dateBetween", static_cast<double>(diff) / static_cast<double>(unit));
}

// Takes the start of each argument and drops any end they carry. The order is not checked, so a
// later first date gives a reversed range.
FormulaValue fn_date_range(StrictCall& c) {
    FormulaValue a = as_date(c.args[0]), b = as_date(c.args[1]);
    return FormulaValue::of_date(a.start, b.start, a.include_time || b.include_time);
}

FormulaValue fn_date_start(StrictCall& c) {
    FormulaValue d = as_date(c.args[0]);
    return FormulaValue::of_date(d.start, std::nullopt, d.include_time);
}

FormulaValue fn_date_end(StrictCall& c) {
    FormulaValue d = as_date(c.args[0]);
    return FormulaValue::of_date(d.end.value_or(d.start), std::nullopt, d.include_time);
}

FormulaValue fn_format_date(StrictCall& c) {
    FormulaValue d = as_date(c.args[0]);
    std::string pattern = bounded_display_text(c.args[1], c.budget);
    // The charge saturates when nine times the size would not fit, and it is reserved before the
    // translation allocates its strings.
    uint64_t charge = pattern.size() > std::numeric_limits<uint64_t>::max() / 9 ? std::numeric_limits<uint64_t>::max()
                                                                                : 9 * pattern.size();
    c.budget.reserve(charge);
    std::string translated = translate_date_pattern(pattern);
    // The limit of 131008 is kMaxTextBytes (131072) less the 64 bytes added in the reserve below.
    if (translated.size() > kMaxTranslatedDatePatternBytes) fail(text_limit_error());
    LocalDateTime l = local_of(d.start);
    c.budget.reserve(translated.size() + 64);
    std::string out;
    check(format_local_datetime(translated, l, out));
    return text_value(std::move(out));
}

FormulaValue fn_timestamp(StrictCall& c) {
    return FormulaValue::of_number(static_cast<double>(as_date(c.args[0]).start));
}

FormulaValue fn_from_timestamp(StrictCall& c) {
    double x = as_number(c.args[0]);
    constexpr double two63 = 9223372036854775808.0;
    // Infinity fails here. NaN passes, as its comparisons are false, and becomes 0 below.
    if (std::fabs(x) > two63) fail(code::kNumberRange, "Formula integer is outside the supported range");
    // Exactly 2^63 passes the check above but does not fit int64, so it is saturated before the
    // cast. Fractions drop toward zero: -1.5 becomes -1.
    int64_t t = std::isnan(x) ? 0
                : x >= two63  ? std::numeric_limits<int64_t>::max()
                              : static_cast<int64_t>(std::trunc(x));
    LocalDateTime l;
    // The local time is computed just to test the calendar range and is then discarded; the error
    // text is replaced by one that speaks of a timestamp.
    if (local_datetime(t, l)) fail(code::kDateRange, "Timestamp is out of range");
    return FormulaValue::of_date(t, std::nullopt, true);
}

LocalDateTime part_of(StrictCall& c) { return local_of(as_date(c.args[0]).start); }

FormulaValue fn_minute(StrictCall& c) { return finite_number("minute", part_of(c).minute); }
FormulaValue fn_hour(StrictCall& c) { return finite_number("hour", part_of(c).hour); }
FormulaValue fn_day(StrictCall& c) { return finite_number("day", iso_weekday(part_of(c))); }
// Early January can fall in the last week of the year before: 2021-01-01 gives 53, so week and
// year of one date need not belong together.
FormulaValue fn_week(StrictCall& c) { return finite_number("week", iso_week(part_of(c))); }
FormulaValue fn_month(StrictCall& c) { return finite_number("month", part_of(c).month); }
FormulaValue fn_year(StrictCall& c) { return finite_number("year", part_of(c).year); }

}  // namespace

// Each row holds the name, the least and greatest argument count, and the function. The functions
// index c.args without checking its size, so a count here must cover the highest index used.
void register_date_functions(StrictFunctionTable& t) {
    t.add({"now", 0, 0, fn_now});
    t.add({"today", 0, 0, fn_today});
    t.add({"parseDate", 1, 1, fn_parse_date});
    t.add({"dateAdd", 3, 3, fn_date_add});
    t.add({"dateSubtract", 3, 3, fn_date_subtract});
    t.add({"dateBetween", 3, 3, fn_date_between});
    t.add({"dateRange", 2, 2, fn_date_range});
    t.add({"dateStart", 1, 1, fn_date_start});
    t.add({"dateEnd", 1, 1, fn_date_end});
    t.add({"formatDate", 2, 2, fn_format_date});
    t.add({"timestamp", 1, 1, fn_timestamp});
    t.add({"fromTimestamp", 1, 1, fn_from_timestamp});
    t.add({"minute", 1, 1, fn_minute});
    t.add({"hour", 1, 1, fn_hour});
    t.add({"day", 1, 1, fn_day});
    t.add({"week", 1, 1, fn_week});
    t.add({"month", 1, 1, fn_month});
    t.add({"year", 1, 1, fn_year});
}

}  // namespace korvel::services::workspace_formula
