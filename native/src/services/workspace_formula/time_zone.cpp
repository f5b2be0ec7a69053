/*
 * Finds the local time zone and converts between UTC seconds and wall-clock time. The TZ variable
 * or the system zone file is resolved to a TimeZone, built from TZif data or from a POSIX rule
 * string, and the result is cached until TZ changes. An offset lookup searches the recorded
 * transitions first and hands times after the last one to the rule, if there is one. The reverse
 * lookup tries nearby offsets and keeps those that agree with the forward lookup, so it may give
 * no instant, one or two. Offsets are seconds east of UTC throughout.
 */
#include "services/workspace_formula/time_zone.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace korvel::services::workspace_formula {
namespace {

constexpr int64_t kDay = 86400;

// C++ division truncates toward zero, which would put times before 1970 in the wrong day: -1 /
// 86400 is 0, while the day wanted is -1.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March so that the leap day falls at the end. January 1970 thus
    // belongs to year 1969, and 1970-01-01 works out as 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t year_of_days(int64_t z) {
    z += 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t m = mp + (mp < 10 ? 3 : -9);
    // January and February belong to the next calendar year after the March-based count, so 1 is
    // added for them.
    return yoe + era * 400 + (m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days since the epoch of the day a change happens in year y.
int64_t change_day(const PosixZoneRule::Change& c, int64_t y) {
    int64_t jan1 = days_from_civil(y, 1, 1);
    // The J form leaves out February 29, so from day 60 on a leap year needs one extra day; J60 is
    // March 1 in each year. The D form below counts from 0 and includes February 29.
    if (c.kind == 'J') return jan1 + c.day - 1 + (leap(y) && c.day >= 60 ? 1 : 0);
    if (c.kind == 'D') return jan1 + c.day;
    int64_t first = days_from_civil(y, c.month, 1);
    // Adding 11, which is 4 plus 7, keeps the value non-negative for days before 1970. Sunday is
    // 0.
    int64_t weekday_of_first = ((first % 7) + 11) % 7;  // 1970-01-01 was a Thursday (4)
    // The first matching weekday is found, then whole weeks are added. For the second Sunday of
    // March 2024, the 1st is a Friday (5), giving 3 + 7 = 10. Week 5 can run past the month, and
    // the loop steps back to the last such weekday: 34 becomes 27 in October 2024.
    int64_t dom = (c.day - weekday_of_first + 7) % 7 + 1 + 7 * (c.week - 1);
    while (dom > days_in_month(y, c.month)) dom -= 7;
    return first + dom - 1;
}

// A cursor over the rule text. Each reader advances past what it accepts, but a failed one may
// leave the cursor partway, so the caller has to give up instead of trying another form.
class RuleReader {
public:
    explicit RuleReader(std::string_view t) : t_(t) {}

    bool name() {
        if (at('<')) {
            size_t close = t_.find('>', i_);
            // The distance includes the opening bracket, so 4 means at least three characters
            // inside, as in "<+03>".
            if (close == std::string_view::npos || close - i_ < 4) return false;
            i_ = close + 1;
            return true;
        }
        size_t start = i_;
        while (i_ < t_.size() && ((t_[i_] >= 'a' && t_[i_] <= 'z') || (t_[i_] >= 'A' && t_[i_] <= 'Z'))) ++i_;
        return i_ - start >= 3;
    }

    // [+-]hh[:mm[:ss]] as seconds; hours up to `max_hours`.
    bool clock(int64_t& out, int max_hours) {
        int sign = 1;
        if (at('+'))
            ++i_;
        else if (at('-')) {
            sign = -1;
            ++i_;
        }
        int64_t h = 0, m = 0, s = 0;
        if (!number(h, 3) || h > max_hours) return false;
        if (at(':')) {
            ++i_;
            if (!number(m, 2) || m > 59) return false;
            if (at(':')) {
                ++i_;
                if (!number(s, 2) || s > 59) return false;
            }
        }
        // The sign covers minutes and seconds too: "-3:30" gives -12600, not -9000.
        out = sign * (h * 3600 + m * 60 + s);
        return true;
    }

    bool change(PosixZoneRule::Change& c) {
        int64_t a = 0, b = 0, d = 0;
        if (at('J')) {
            ++i_;
            if (!number(a, 3) || a < 1 || a > 365) return false;
            c.kind = 'J';
            c.day = int(a);
        } else if (at('M')) {
            ++i_;
            if (!number(a, 2) || a < 1 || a > 12 || !take('.') || !number(b, 1) || b < 1 || b > 5 || !take('.') ||
                !number(d, 1) || d > 6)
                return false;
            c.kind = 'M';
            c.month = int(a);
            c.week = int(b);
            c.day = int(d);
        } else {
            if (!number(a, 3) || a > 365) return false;
            c.kind = 'D';
            c.day = int(a);
        }
        // A change without an explicit time happens at 02:00 wall-clock time.
        c.time = 7200;
        if (at('/')) {
            ++i_;
            // The time may be negative or as long as 167 hours, so a change can land on a
            // different day from the one named.
            if (!clock(c.time, 167)) return false;
        }
        return true;
    }

    bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++i_;
        return true;
    }
    bool done() const { return i_ == t_.size(); }

private:
    // Reads at most max_digits digits, which keeps the value small enough not to overflow. Further
    // digits stay unread for the next step, and no digit at all is a failure.
    bool number(int64_t& out, size_t max_digits) {
        size_t start = i_;
        out = 0;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9' && i_ - start < max_digits)
            out = out * 10 + (t_[i_++] - '0');
        return i_ > start;
    }

    std::string_view t_;
    size_t i_ = 0;
};

uint32_t be32(std::string_view d, size_t at) {
    // Each byte goes through uint8_t first, since a signed char of 0x80 or more would otherwise
    // spread its sign bits over the result. Callers must have checked that four bytes are present.
    return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
           (uint32_t(uint8_t(d[at + 2])) << 8) | uint32_t(uint8_t(d[at + 3]));
}

uint64_t be64(std::string_view d, size_t at) { return (uint64_t(be32(d, at)) << 32) | be32(d, at + 4); }

}  // namespace

std::optional<PosixZoneRule> PosixZoneRule::parse(std::string_view text) {
    RuleReader r(text);
    PosixZoneRule rule;
    int64_t west = 0;
    if (!r.name() || !r.clock(west, 24)) return std::nullopt;
    // POSIX rules count hours west of UTC as positive, so the sign is flipped: "EST5" gives
    // -18000.
    rule.std_offset = -west;
    if (r.done()) return rule;
    if (!r.name()) return std::nullopt;
    rule.has_dst = true;
    // Daylight time is one hour ahead of standard time unless the text gives its own offset.
    rule.dst_offset = rule.std_offset + 3600;
    if (!r.done() && !r.at(',')) {
        if (!r.clock(west, 24)) return std::nullopt;
        rule.dst_offset = -west;
    }
    if (r.done()) {  // no rule given: the United States rule
        rule.start = {'M', 0, 3, 2, 7200};
        rule.end = {'M', 0, 11, 1, 7200};
        return rule;
    }
    if (!r.take(',') || !r.change(rule.start) || !r.take(',') || !r.change(rule.end) || !r.done()) return std::nullopt;
    return rule;
}

int64_t PosixZoneRule::offset_at(int64_t utc) const {
    if (!has_dst) return std_offset;
    // The year is taken in local standard time, because near New Year the UTC year can differ from
    // the local one.
    int64_t year = year_of_days(floor_div(utc + std_offset, kDay));
    // Each change is written in the wall-clock time in force just before it, so the start uses the
    // standard offset and the end the daylight one. For "EST5EDT" in 2024, that is 07:00 UTC on
    // March 10 and 06:00 UTC on November 3.
    int64_t starts = change_day(start, year) * kDay + start.time - std_offset;
    int64_t ends = change_day(end, year) * kDay + end.time - dst_offset;
    // Where the start falls later in the year than the end, as in the southern hemisphere,
    // daylight time wraps around New Year and covers all but the stretch from ends to starts.
    bool dst = starts < ends ? (utc >= starts && utc < ends) : !(utc >= ends && utc < starts);
    return dst ? dst_offset : std_offset;
}

std::optional<TimeZone> TimeZone::from_tzif(std::string_view d) {
    auto header = [&](size_t at, uint32_t counts[6]) {
        if (d.size() < at + 44 || d.substr(at, 4) != "TZif") return false;
        for (int i = 0; i < 6; ++i) counts[i] = be32(d, at + 20 + 4 * size_t(i));
        return true;
    };
    uint32_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    if (!header(0, c)) return std::nullopt;
    char version = d[4];
    size_t at = 44;
    size_t time_size = 4;
    // Computed in 64 bits so that large 32-bit counts cannot wrap. The counts are captured by
    // reference, so after the second header is read the same lambda measures the second block.
    auto block_size = [&](size_t ts) {
        return uint64_t(c[3]) * ts + c[3] + uint64_t(c[4]) * 6 + c[5] + uint64_t(c[2]) * (ts + 4) + c[1] + c[0];
    };
    if (version >= '2') {
        uint64_t skip = block_size(4);
        // From version 2 on, a second block repeats the data with 64-bit times, so the first is
        // skipped. The skip is compared with the remaining bytes before it is added to the
        // position.
        if (skip > d.size() - at || !header(at + size_t(skip), c)) return std::nullopt;
        at += size_t(skip) + 44;
        time_size = 8;
    }
    // At least one type is needed because type 0 supplies the initial offset. The size check is
    // what lets the reads below go without bounds checks of their own.
    if (c[4] == 0 || block_size(time_size) > d.size() - at) return std::nullopt;
    TimeZone z;
    size_t times = at, indices = times + size_t(c[3]) * time_size, types = indices + c[3];
    auto type_offset = [&](uint32_t i) { return int64_t(int32_t(be32(d, types + 6 * size_t(i)))); };
    for (uint32_t i = 0; i < c[3]; ++i) {
        int64_t t =
            time_size == 8 ? int64_t(be64(d, times + 8 * size_t(i))) : int64_t(int32_t(be32(d, times + 4 * size_t(i))));
        uint8_t type = uint8_t(d[indices + i]);
        // Times must rise strictly, because the lookup in offset_at is a binary search; a type
        // index beyond the table rejects the data as well.
        if (type >= c[4] || (!z.transitions_.empty() && t <= z.transitions_.back())) return std::nullopt;
        z.transitions_.push_back(t);
        z.offsets_.push_back(type_offset(type));
    }
    z.initial_offset_ = type_offset(0);
    if (time_size == 8) {
        size_t footer = at + size_t(block_size(8));
        if (footer < d.size() && d[footer] == '\n') {
            size_t close = d.find('\n', footer + 1);
            // The rule sits between two newlines. If it is empty or cannot be parsed, the zone is
            // still returned without a rule, and the last recorded offset then stays in force.
            if (close != std::string_view::npos && close > footer + 1)
                z.rule_ = PosixZoneRule::parse(d.substr(footer + 1, close - footer - 1));
        }
    }
    return z;
}

TimeZone TimeZone::from_rule(PosixZoneRule rule) {
    TimeZone z;
    z.initial_offset_ = rule.std_offset;
    z.rule_ = std::move(rule);
    return z;
}

int64_t TimeZone::offset_at(int64_t utc) const {
    if (transitions_.empty()) return rule_ ? rule_->offset_at(utc) : initial_offset_;
    if (utc < transitions_.front()) return initial_offset_;
    // upper_bound finds the first transition after utc, so the one before it is in force, and a
    // time equal to a transition already uses the new offset. The check above keeps the
    // subtraction from going below zero.
    size_t i = size_t(std::upper_bound(transitions_.begin(), transitions_.end(), utc) - transitions_.begin()) - 1;
    if (i + 1 == transitions_.size() && rule_) return rule_->offset_at(utc);
    return offsets_[i];
}

std::vector<int64_t> TimeZone::instants_of(int64_t local) const {
    // Every offset in force within two days of the wall-clock time is a candidate (no zone changes
    // its offset twice in that span, and no offset exceeds a day).
    std::vector<int64_t> offsets;
    for (int64_t probe = -2; probe <= 2; ++probe) offsets.push_back(offset_at(local + probe * kDay));
    std::vector<int64_t> out;
    for (int64_t o : offsets) {
        int64_t t = local - o;
        // An offset counts only if it is in force at the instant it yields. With "EST5EDT" in
        // 2024, 01:30 on November 3 gives both 05:30 and 06:30 UTC, while 02:30 on March 10 is
        // skipped by the clocks and gives nothing.
        if (offset_at(t) == o) out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    // Several probes usually find the same offset and so the same instant; unique needs the sorted
    // order to drop the repeats.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (out.size() > 2) out.erase(out.begin() + 1, out.end() - 1);
    return out;
}

namespace {

std::optional<std::string> read_zone_file(const std::string& path) {
    struct stat st {};
    // Anything but a regular file of at most 1 MiB is refused before memory is allocated for it.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(size_t(st.st_size), '\0');
    in.read(data.data(), std::streamsize(data.size()));
    if (size_t(in.gcount()) != data.size()) return std::nullopt;
    return data;
}

std::optional<TimeZone> zone_from_file(const std::string& path) {
    auto data = read_zone_file(path);
    if (!data) return std::nullopt;
    return TimeZone::from_tzif(*data);
}

// An unset TZ means the system zone file, while an empty one means UTC. Other values are tried as
// a zone file first and as a POSIX rule second, so a name that exists in a zone directory wins
// over its reading as a rule.
TimeZone resolve(const char* env) {
    if (!env) {
        if (auto z = zone_from_file("/etc/localtime")) return *z;
        return TimeZone::utc();
    }
    std::string name = env;
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    if (name.empty()) return TimeZone::utc();
    if (name.front() == '/') {
        if (auto z = zone_from_file(name)) return *z;
    } else if (name.find("..") == std::string::npos) {
        for (const char* dir : {"/usr/share/zoneinfo/", "/usr/lib/zoneinfo/", "/usr/share/lib/zoneinfo/"})
            if (auto z = zone_from_file(dir + name)) return *z;
    }
    if (auto rule = PosixZoneRule::parse(name)) return TimeZone::from_rule(std::move(*rule));
    return TimeZone::utc();  // an unknown TZ, as the C library reads it
}

}  // namespace

std::shared_ptr<const TimeZone> local_time_zone() {
    static std::mutex mu;
    static bool cached_set = false;
    static std::string cached_env;
    static std::shared_ptr<const TimeZone> cached;
    const char* env = std::getenv("TZ");
    std::lock_guard lock(mu);
    // Unset and empty TZ both store an empty cached_env, so cached_set is needed to tell them
    // apart. When TZ changes, the pointer is replaced, and holders of the old zone keep it alive
    // through their own shared_ptr.
    if (cached && cached_set == (env != nullptr) && (!env || cached_env == env)) return cached;
    cached = std::make_shared<const TimeZone>(resolve(env));
    cached_set = env != nullptr;
    cached_env = env ? env : "";
    return cached;
}

}  // namespace korvel::services::workspace_formula
