/*
 * Converts between instants and local wall-clock time, and builds date parsing, date arithmetic
 * and formatting on that pair of conversions. Calendar steps go from instant to local fields,
 * change the fields, and come back through the zone lookup, while fixed units are added straight
 * to the instant. Formatting has two stages: tokens are first rewritten as % conversions, then
 * these are expanded from the local fields. Fallible functions return an empty optional on success
 * and hand the result over in an out parameter, which is to be read just in that case.
 */
#include "services/workspace_formula/date_time.hpp"

#include "services/workspace_formula/time_zone.hpp"

#include <date/date.h>
#include <date/iso_week.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

namespace korvel::services::workspace_formula {
namespace {

using std::chrono::seconds;
constexpr int64_t kSecondsPerDay = 86400;
// Seconds that day and week steps may move at most (the milliseconds of the move must fit 64 bits).
constexpr int64_t kMaxStepSeconds = 9223372036854775LL;

FormulaError range_error() {
    return FormulaError::make(std::string(code::kDateRange), "Date is outside the supported range");
}
FormulaError overflow_error() {
    return FormulaError::make(std::string(code::kDateRange), "Date arithmetic overflowed");
}
// Used for a wall-clock time that a forward clock change jumps over, so that no instant carries
// it.
FormulaError missing_local_error() {
    return FormulaError::make(std::string(code::kDateRange), "Local date and time does not exist");
}

// Rounds toward negative infinity, where C++ division rounds toward zero. For -1 / 1000 the
// quotient is 0 and is lowered to -1, which keeps remainders non-negative for times before 1970.
// The divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01, negative before it. The date must be a real one, so callers check the
// fields first or pass constants.
int64_t days_of(int32_t y, uint32_t m, uint32_t d) {
    return date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count();
}

// days_of is not constexpr, so these bounds may be filled in during program start; static
// initializers of other source files should not rely on them.
const int64_t kMinDay = days_of(kMinCalendarYear, 1, 1);
const int64_t kMaxDay = days_of(kMaxCalendarYear, 12, 31);

// UTC offset in seconds of the local zone at an instant.
bool offset_at(int64_t unix_seconds, int64_t& offset) {
    offset = local_time_zone()->offset_at(unix_seconds);
    return true;
}

bool valid_civil(const LocalDateTime& l) {
    // The year is tested before it goes into date::year, which stores a short and would otherwise
    // narrow a larger number.
    if (l.year < kMinCalendarYear || l.year > kMaxCalendarYear) return false;
    if (l.month < 1 || l.month > 12 || l.day < 1) return false;
    auto ymd = date::year{l.year} / date::month{l.month} / date::day{l.day};
    // ok() knows month lengths and leap years, so 2023-02-29 fails. Hour 24 and second 60 are
    // refused too, which rules out leap seconds.
    return ymd.ok() && l.hour < 24 && l.minute < 60 && l.second < 60 && l.millisecond < 1000;
}

// Local seconds count the wall clock as if it were UTC. The floor keeps the second of the day
// within 0 to 86399: -1 becomes day -1 and second 86399, that is 1969-12-31 23:59:59. Callers
// check the day range first, since the year type is narrow.
LocalDateTime from_local_seconds(int64_t local_secs, uint32_t millisecond) {
    int64_t days = floor_div(local_secs, kSecondsPerDay);
    int64_t sod = local_secs - days * kSecondsPerDay;
    date::year_month_day ymd{date::sys_days{date::days{days}}};
    LocalDateTime l;
    l.year = int32_t(ymd.year());
    l.month = unsigned(ymd.month());
    l.day = unsigned(ymd.day());
    l.hour = uint32_t(sod / 3600);
    l.minute = uint32_t((sod / 60) % 60);
    l.second = uint32_t(sod % 60);
    l.millisecond = millisecond;
    return l;
}

// Inverse of from_local_seconds. It leaves milliseconds out, so callers carry them separately, and
// it expects fields that passed valid_civil.
int64_t local_seconds_of(const LocalDateTime& l) {
    return days_of(l.year, l.month, l.day) * kSecondsPerDay + int64_t(l.hour) * 3600 + int64_t(l.minute) * 60 +
           l.second;
}

// Works on whole days, so the last second of year 32767 is still inside.
bool in_day_range(int64_t local_secs) {
    int64_t days = floor_div(local_secs, kSecondsPerDay);
    return days >= kMinDay && days <= kMaxDay;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Reads n decimal digits at text[pos]; false when there are fewer.
bool digits(std::string_view text, size_t pos, size_t n, uint32_t& out) {
    // Checks the length before reading, so callers may pass a position beyond the end and get
    // false.
    if (pos + n > text.size()) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint32_t(c - '0');
    }
    // Written on success alone; after a failure the caller's variable keeps its old content.
    out = v;
    return true;
}

// RFC 3339: YYYY-MM-DD T HH:MM:SS [.fraction] (Z | ±HH:MM); "t" and a space also separate.
bool parse_rfc3339(std::string_view s, int64_t& instant_ms) {
    uint32_t y, mo, d, h, mi, se;
    // The shortest accepted form, such as 2024-01-02T03:04:05Z, has 20 characters. The size test
    // stands before the first direct index, so the fixed positions up to 18 exist in everything
    // that follows.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return false;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return false;
    size_t pos = 19;
    uint32_t millis = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t first = pos, n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the third are read but cut off, not rounded: .1239 gives 123.
            if (n < 3) millis = millis * 10 + uint32_t(s[pos] - '0');
            ++n;
            ++pos;
        }
        if (pos == first) return false;
        // Scales short fractions to milliseconds: .5 gives 5, then 50, then 500.
        for (; n < 3; ++n) millis *= 10;
    }
    if (pos >= s.size()) return false;
    int64_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        uint32_t oh, om;
        // The three tests run left to right, each checking its own bounds, so a cut-off offset
        // such as "+02:" returns false without reading past the end.
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
            return false;
        if (oh > 23 || om > 59) return false;
        offset = (int64_t(oh) * 3600 + int64_t(om) * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return false;
    }
    // The text must end here; trailing characters, even a space, make it invalid.
    if (pos != s.size()) return false;
    LocalDateTime l{int32_t(y), mo, d, h, mi, se, millis};
    if (!valid_civil(l)) return false;
    // Subtracting the offset turns the written time into UTC: 2024-01-01T02:00:00+02:00 becomes
    // 1704067200000. The milliseconds are added last, which also holds before 1970, because the
    // seconds are whole.
    instant_ms = (local_seconds_of(l) - offset) * 1000 + millis;
    return true;
}

// YYYY-MM-DD with one or two digits for month and day and one to five for the year.
bool parse_plain_date(std::string_view s, LocalDateTime& out) {
    size_t pos = 0;
    // Consumes digits from the shared position up to the given maximum, and needs at least one. A
    // surplus digit stays unread and then fails the test for '-' or for the end of the text.
    auto number = [&](size_t max_digits, uint32_t& v) {
        size_t first = pos;
        v = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - first < max_digits)
            v = v * 10 + uint32_t(s[pos++] - '0');
        return pos > first;
    };
    uint32_t y, m, d;
    // No sign is accepted, so years here run from 0 up; 2024-1-5 is valid and 24-1-5 means the
    // year 24.
    if (!number(5, y) || pos >= s.size() || s[pos++] != '-' || !number(2, m) || pos >= s.size() || s[pos++] != '-' ||
        !number(2, d))
        return false;
    if (pos != s.size()) return false;
    out = LocalDateTime{int32_t(y), m, d, 0, 0, 0, 0};
    return valid_civil(out);
}

constexpr std::array<std::string_view, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};

// The width is a minimum filled with zeros, so 7 at width 4 gives 0007 and 12345 stays whole.
void pad(std::string& out, int64_t v, int width) { out += fmt::format("{:0{}}", v, width); }

}  // namespace

std::optional<FormulaError> local_datetime(int64_t instant_ms, LocalDateTime& out) {
    // Floor division puts the instant -1 in second -1 with 999 milliseconds, so the millisecond
    // field stays within 0 to 999.
    int64_t secs = floor_div(instant_ms, 1000);
    uint32_t millis = uint32_t(instant_ms - secs * 1000);
    // Far outside the calendar range before any zone lookup (the offset is at most a day).
    if (secs < (kMinDay - 1) * kSecondsPerDay || secs > (kMaxDay + 2) * kSecondsPerDay) return range_error();
    int64_t offset = 0;
    if (!offset_at(secs, offset)) return range_error();
    int64_t local = secs + offset;
    // The offset can push a time over either end of the calendar, so the exact test is made on
    // local seconds, after the rough one above.
    if (!in_day_range(local)) return range_error();
    out = from_local_seconds(local, millis);
    return std::nullopt;
}

std::optional<FormulaError> local_timestamp(const LocalDateTime& local, int64_t& out_ms) {
    if (!valid_civil(local)) return range_error();
    int64_t lsecs = local_seconds_of(local);
    // A repeated time (clocks set back) takes the later instant; a skipped one does not exist.
    std::vector<int64_t> instants = local_time_zone()->instants_of(lsecs);
    if (instants.empty()) return missing_local_error();
    // Taking the last entry gives the later instant as long as instants_of lists them in ascending
    // order.
    int64_t secs = instants.back();
    // The zone lookup works in whole seconds, so the milliseconds are put back afterwards.
    out_ms = secs * 1000 + local.millisecond;
    return std::nullopt;
}

uint32_t iso_weekday(const LocalDateTime& l) {
    date::weekday wd{date::sys_days{date::year{l.year} / date::month{l.month} / date::day{l.day}}};
    // The ISO encoding numbers Sunday 7, where the library's C encoding would give 0.
    return wd.iso_encoding();
}

uint32_t iso_week(const LocalDateTime& l) {
    // The library namespace has the same name as this function. Name lookup before :: skips
    // functions, so this finds the namespace.
    iso_week::year_weeknum_weekday w{date::sys_days{date::year{l.year} / date::month{l.month} / date::day{l.day}}};
    return unsigned(w.weeknum());
}

std::string normalize_date_unit(std::string_view unit) {
    // Trim Unicode White_Space at both ends (an invalid sequence is not white space).
    size_t begin = 0, end = unit.size();
    while (begin < end) {
        int32_t i = int32_t(begin);
        UChar32 c;
        U8_NEXT(unit.data(), i, int32_t(end), c);
        if (c < 0 || !is_white_space(c)) break;
        begin = size_t(i);
    }
    while (end > begin) {
        int32_t i = int32_t(end);
        UChar32 c;
        // Steps i back to the first byte of the previous character, so the new end falls on a
        // character boundary.
        U8_PREV(unit.data(), int32_t(begin), i, c);
        if (c < 0 || !is_white_space(c)) break;
        end = size_t(i);
    }
    std::string out(unit.substr(begin, end - begin));
    // Changes ASCII letters alone and without the C locale, so the bytes of multi-byte characters
    // stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Month and year are missing from the table because their length varies, so they end in the unit
// error. The error message shows the trimmed, lowercased name.
std::optional<FormulaError> duration_unit_millis(std::string_view unit, int64_t& out) {
    std::string u = normalize_date_unit(unit);
    struct Row {
        std::string_view name;
        int64_t millis;
    };
    static constexpr Row kUnits[] = {{"ms", 1},           {"millisecond", 1}, {"milliseconds", 1}, {"second", 1000},
                                     {"seconds", 1000},   {"minute", 60000},  {"minutes", 60000},  {"hour", 3600000},
                                     {"hours", 3600000},  {"day", 86400000},  {"days", 86400000},  {"week", 604800000},
                                     {"weeks", 604800000}};
    for (const auto& r : kUnits)
        if (r.name == u) {
            out = r.millis;
            return std::nullopt;
        }
    return FormulaError::make(std::string(code::kDateUnit), fmt::format("Unsupported date unit: {}", u));
}

// Day, week, month and year steps keep the local time of day: 09:00 plus one day is 09:00 even
// when the clock change makes that 23 or 25 hours. The other units add exact elapsed time.
std::optional<FormulaError> add_date_unit(int64_t instant_ms, int64_t amount, std::string_view unit, int64_t& out) {
    std::string u = normalize_date_unit(unit);
    bool days = u == "day" || u == "days", weeks = u == "week" || u == "weeks";
    bool months = u == "month" || u == "months", years = u == "year" || u == "years";
    if (days || weeks || months || years) {
        LocalDateTime l;
        if (auto err = local_datetime(instant_ms, l)) return err;
        if (days || weeks) {
            int64_t n = amount, secs = 0;
            if (weeks && __builtin_mul_overflow(amount, int64_t{7}, &n)) return overflow_error();
            // Both products are checked for overflow, and the second also against the step limit,
            // before anything is added to the date.
            if (__builtin_mul_overflow(n, kSecondsPerDay, &secs) || secs > kMaxStepSeconds || secs < -kMaxStepSeconds)
                return overflow_error();
            int64_t moved = 0;
            if (__builtin_add_overflow(local_seconds_of(l), secs, &moved) || !in_day_range(moved))
                return overflow_error();
            l = from_local_seconds(moved, l.millisecond);
        } else {
            int64_t n = amount;
            // Too many years saturate instead of failing here, since the clamp below cuts the
            // number down anyway.
            if (years && __builtin_mul_overflow(amount, int64_t{12}, &n))
                n = amount < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
            // With the month count held to 32 bits, the sum below cannot overflow. A clamped
            // amount still lies about 179 million years away, so the year check rejects it.
            n = std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            // Counts months from January of year 0. For January 2024 less one month the index is
            // 24287, which gives year 2023 and remainder 11, so December. The floor makes this
            // hold for negative years too.
            int64_t index = int64_t(l.year) * 12 + int64_t(l.month) - 1 + n;
            int64_t year = floor_div(index, 12);
            uint32_t month = uint32_t(index - year * 12) + 1;
            if (year < kMinCalendarYear || year > kMaxCalendarYear) return range_error();
            // The new year and month must be in place before the day is lowered to one that
            // exists: Jan 31 plus one month gives Feb 29 in 2024 and Feb 28 in 2023.
            l.year = int32_t(year);
            l.month = month;
            while (l.day > 1 && !(date::year{l.year} / date::month{l.month} / date::day{l.day}).ok()) --l.day;
        }
        // The new local time may be skipped or repeated by a clock change; local_timestamp decides
        // both cases.
        return local_timestamp(l, out);
    }
    int64_t unit_ms = 0;
    if (auto err = duration_unit_millis(unit, unit_ms)) return err;
    int64_t delta = 0;
    if (__builtin_mul_overflow(amount, unit_ms, &delta) || __builtin_add_overflow(instant_ms, delta, &out))
        return overflow_error();
    return std::nullopt;
}

std::optional<FormulaError> parse_date(std::string_view text, ParsedDate& out) {
    int64_t instant = 0;
    // The date-time form is tried first, then the plain date. Both must match the whole text, so a
    // date-time without an offset, or one with spaces around it, fails.
    if (parse_rfc3339(text, instant)) {
        out = {instant, true};
        return std::nullopt;
    }
    LocalDateTime l;
    if (parse_plain_date(text, l)) {
        // A plain date has no offset, so its midnight is looked up in the local zone, which can
        // fail as well.
        if (auto err = local_timestamp(l, instant)) return err;
        out = {instant, false};
        return std::nullopt;
    }
    return FormulaError::make(std::string(code::kDateParse), "parseDate() expects ISO-8601 text");
}

std::string translate_date_pattern(std::string_view pattern) {
    // Longer tokens come before their own prefixes, otherwise MMMM would be read as two MM.
    // DD/MM/YYYY passes through DD/MM/%Y and DD/%m/%Y to %d/%m/%Y.
    static constexpr std::pair<std::string_view, std::string_view> kTokens[] = {
        {"YYYY", "%Y"}, {"YY", "%y"}, {"MMMM", "%B"}, {"MMM", "%b"}, {"MM", "%m"},
        {"DD", "%d"},   {"HH", "%H"}, {"mm", "%M"},   {"ss", "%S"}};
    std::string text(pattern);
    for (const auto& [token, conversion] : kTokens) {
        std::string next;
        // Tokens have two to four characters and conversions two, so a pass cannot lengthen the
        // text and this reserve is enough.
        next.reserve(text.size());
        size_t pos = 0;
        for (size_t hit; (hit = text.find(token, pos)) != std::string::npos; pos = hit + token.size()) {
            next.append(text, pos, hit - pos);
            next += conversion;
        }
        next.append(text, pos, std::string::npos);
        text = std::move(next);
    }
    return text;
}

std::optional<FormulaError> format_local_datetime(std::string_view translated, const LocalDateTime& l,
                                                  std::string& out) {
    out.clear();
    for (size_t i = 0; i < translated.size(); ++i) {
        char c = translated[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 >= translated.size())
            return FormulaError::make(std::string(code::kType), "formatDate() pattern ends with an unfinished %");
        char k = translated[++i];
        switch (k) {
            case 'Y':
                // The sign is written apart so that the digits keep their full width: year -5
                // prints as -0005.
                if (l.year < 0) out += '-';
                pad(out, l.year < 0 ? -int64_t(l.year) : l.year, 4);
                break;
            case 'y':
                // The remainder of a negative year is negative in C++; adding 100 brings it into 0
                // to 99, so -1 prints as 99.
                pad(out, ((l.year % 100) + 100) % 100, 2);
                break;
            case 'B':
                // The month indexes the table unchecked, so the fields must come from a valid
                // date.
                out += kMonthNames[l.month - 1];
                break;
            case 'b':
                out += kMonthNames[l.month - 1].substr(0, 3);
                break;
            case 'm':
                pad(out, l.month, 2);
                break;
            case 'd':
                pad(out, l.day, 2);
                break;
            case 'H':
                pad(out, l.hour, 2);
                break;
            case 'M':
                pad(out, l.minute, 2);
                break;
            case 'S':
                pad(out, l.second, 2);
                break;
            case '%':
                out += '%';
                break;
            default: {
                // Name the conversion, whole when it starts a multi-byte character.
                size_t len = 1;
                // char may be signed, so without the cast bytes from 0x80 up could compare as
                // negative and miss every branch.
                auto b = static_cast<unsigned char>(k);
                if (b >= 0xF0)
                    len = 4;
                else if (b >= 0xE0)
                    len = 3;
                else if (b >= 0xC0)
                    len = 2;
                return FormulaError::make(
                    std::string(code::kType),
                    fmt::format("formatDate() does not support the conversion %{}", translated.substr(i, len)));
            }
        }
        // Stops the output soon after a conversion takes it over the limit. Literal characters
        // skip this test through continue, which is why it is repeated after the loop.
        if (auto err = ensure_text_length(out.size())) return err;
    }
    if (auto err = ensure_text_length(out.size())) return err;
    return std::nullopt;
}

}  // namespace korvel::services::workspace_formula
