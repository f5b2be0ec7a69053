#pragma once
// The local time zone of the formula dates: the zone files' 64-bit transitions, extended past their
// last transition by the POSIX rule in the file's footer, or a zone written directly as a POSIX rule
// in TZ (for example "EST5EDT,M3.2.0,M11.1.0").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::services::workspace_formula {

// A POSIX TZ rule: standard offset and, when it has one, daylight-saving offset and the two
// changes of each year. Offsets are seconds east of UTC.
struct PosixZoneRule {
    struct Change {
        char kind = 'M';      // 'J' (day 1-365, no Feb 29), 'D' (day 0-365), 'M' (month.week.weekday)
        int day = 0;          // J or D: the day; M: the weekday (0 Sunday)
        int month = 0;        // M only
        int week = 0;         // M only, 1-5 (5 the last)
        int64_t time = 7200;  // local wall-clock seconds after midnight (may be negative or past 24h)
    };
    int64_t std_offset = 0;
    bool has_dst = false;
    int64_t dst_offset = 0;
    Change start, end;

    // Reads a rule such as "CET-1CEST,M3.5.0,M10.5.0/3" or "<+03>-3"; none when it is not one.
    static std::optional<PosixZoneRule> parse(std::string_view text);
    int64_t offset_at(int64_t utc_seconds) const;
};

class TimeZone {
public:
    // The zone of a TZif file's contents (version 1 files by their 32-bit data); none when malformed.
    static std::optional<TimeZone> from_tzif(std::string_view data);
    static TimeZone from_rule(PosixZoneRule rule);
    static TimeZone utc() { return from_rule(PosixZoneRule{}); }

    int64_t offset_at(int64_t utc_seconds) const;

    // The instants whose local wall-clock time is `local_seconds`: none (skipped), one, or two
    // (repeated), earlier first.
    std::vector<int64_t> instants_of(int64_t local_seconds) const;

private:
    std::vector<int64_t> transitions_;   // ascending
    std::vector<int64_t> offsets_;       // the offset from each transition on
    int64_t initial_offset_ = 0;         // before the first transition
    std::optional<PosixZoneRule> rule_;  // from the last transition on (or always, without any)
};

// The zone that TZ names (a zone name, a path to a zone file, or a POSIX rule; ":" first allowed),
// else /etc/localtime; UTC when neither gives a zone. Read again whenever TZ changes.
std::shared_ptr<const TimeZone> local_time_zone();

}  // namespace korvel::services::workspace_formula
