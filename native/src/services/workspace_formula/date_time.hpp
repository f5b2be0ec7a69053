#pragma once
// Dates of the formula language. An instant is a signed count of milliseconds since the Unix epoch;
// calendar work happens in the wall-clock time of the local zone (time_zone.hpp: the zone, zone file
// or POSIX rule that TZ names, else /etc/localtime), whose daylight-saving rule goes on past the
// zone file's last transition. Calendar dates run over the
// proleptic Gregorian years -32767 to 32767; leaving that range is an error, never a wrap-around.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/workspace_formula/errors.hpp"

namespace korvel::services::workspace_formula {

inline constexpr int32_t kMinCalendarYear = -32767;
inline constexpr int32_t kMaxCalendarYear = 32767;
// The longest pattern that formatDate hands to the formatter after its token translation.
inline constexpr size_t kMaxTranslatedDatePatternBytes = 131008;

struct LocalDateTime {
    int32_t year = 1970;
    uint32_t month = 1;  // 1 to 12
    uint32_t day = 1;    // 1 to 31
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t millisecond = 0;
    bool operator==(const LocalDateTime&) const = default;
};

// Instant → local wall-clock time ("formula-date-range" outside the supported calendar range).
std::optional<FormulaError> local_datetime(int64_t instant_ms, LocalDateTime& out);
// Local wall-clock time → instant: a repeated time takes the later instant, a skipped one fails with
// "Local date and time does not exist"; an impossible calendar date fails as out of range.
std::optional<FormulaError> local_timestamp(const LocalDateTime& local, int64_t& out_ms);

// 1 Monday … 7 Sunday, and the ISO 8601 week number 1 … 53, of a calendar date.
uint32_t iso_weekday(const LocalDateTime& local);
uint32_t iso_week(const LocalDateTime& local);

// A unit name trimmed of Unicode white space with its ASCII letters lowercased.
std::string normalize_date_unit(std::string_view unit);
// Milliseconds of a fixed-length unit ("ms" … "weeks"); "formula-date-unit" for any other.
std::optional<FormulaError> duration_unit_millis(std::string_view unit, int64_t& out);
// Moves an instant by an amount of a unit: days, weeks, months and years in local wall-clock time,
// the fixed units as elapsed time.
std::optional<FormulaError> add_date_unit(int64_t instant_ms, int64_t amount, std::string_view unit, int64_t& out);

struct ParsedDate {
    int64_t start = 0;
    bool include_time = false;
};
// An RFC 3339 date-time with offset (includeTime) or a plain YYYY-MM-DD date (local midnight).
std::optional<FormulaError> parse_date(std::string_view text, ParsedDate& out);

// The formatDate tokens (YYYY, YY, MMMM, MMM, MM, DD, HH, mm, ss) turned into conversions, each step
// replacing left to right in the output of the step before.
std::string translate_date_pattern(std::string_view pattern);
// Our own strftime-style formatter over a local date-time: %Y %y %B %b %m %d %H %M %S and %%; any other
// conversion, or a "%" at the end, is a formula error. No user text reaches the C library.
std::optional<FormulaError> format_local_datetime(std::string_view translated, const LocalDateTime& local,
                                                  std::string& out);

}  // namespace korvel::services::workspace_formula
