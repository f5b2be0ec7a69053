// Local time, calendar steps, ISO weeks, the two date forms and the formatter, checked against
// Python's zoneinfo (with fold) and date.isocalendar() in four zones pinned through TZ.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "services/workspace_formula/date_time.hpp"

namespace wf = korvel::services::workspace_formula;
using nlohmann::json;

namespace {

// Runs a Python script that reads a JSON document from the file named by argv[1] and prints JSON.
json run_python(const std::string& script, const json& input) {
    // A writable array, because mkstemp replaces the X characters in place with the unique name.
    char in_path[] = "/tmp/korvel-py-in-XXXXXX";
    int fd = mkstemp(in_path);
    EXPECT_GE(fd, 0);
    std::string text = input.dump();
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    std::string script_path = std::string(in_path) + ".py";
    // The temporary stream is closed at the end of this statement, so the script is completely on
    // disk before Python starts.
    std::ofstream(script_path) << script;
    std::string cmd = "python3 '" + script_path + "' '" + in_path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[65536];
    // Reads until the pipe is empty before pclose is called. A script with more output than the
    // pipe holds would otherwise block while the test waits for it to exit.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    // Both files are removed after the script has ended, since it opens them while running, and
    // before the results are checked, so a failing script leaves none behind.
    unlink(in_path);
    unlink(script_path.c_str());
    EXPECT_EQ(status, 0) << out;
    return json::parse(out);
}

// Pins the zone for one scope and restores the former setting afterwards, unsetting TZ if it was
// not set before. The code under test must notice a change of TZ between calls, since the tests
// switch zones inside loops.
struct ScopedTz {
    std::string saved;
    bool had;
    explicit ScopedTz(const char* zone) {
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TZ", zone, 1);
    }
    ~ScopedTz() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
    }
};

// Fills the fields without checking them, which lets tests pass dates that do not exist, such as
// 29 February 2023. Months and days count from 1.
wf::LocalDateTime ldt(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                      unsigned ms = 0) {
    return wf::LocalDateTime{y, mo, d, h, mi, s, ms};
}

// Comparing this text instead of single fields makes a failure readable at once.
std::string show(const wf::LocalDateTime& l) {
    char b[64];
    snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%03u", l.year, l.month, l.day, l.hour, l.minute, l.second,
             l.millisecond);
    return b;
}

// Both hemispheres are covered, and Lord Howe shifts its clocks by half an hour, which is why the
// local times below also step by half hours.
const char* kZones[] = {"America/New_York", "Europe/Berlin", "Australia/Lord_Howe", "America/Santiago"};

// Python's answers: the local time of each instant, and for each local time its instants (none for a
// skipped time, two for a repeated one, later last).
const char* kZoneScript = R"PY(
import json, sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
doc = json.load(open(sys.argv[1]))
out = {}
for name in doc["zones"]:
    z = ZoneInfo(name)
    locals_ = []
    for ms in doc["instants"]:
        t = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(milliseconds=ms)
        l = t.astimezone(z)
        locals_.append([l.year, l.month, l.day, l.hour, l.minute, l.second, l.microsecond // 1000])
    back = []
    for (y, mo, d, h, mi, s) in doc["locals"]:
        found = []
        for fold in (0, 1):
            dt = datetime(y, mo, d, h, mi, s, tzinfo=z, fold=fold)
            u = dt.astimezone(timezone.utc)
            r = u.astimezone(z)
            if (r.year, r.month, r.day, r.hour, r.minute, r.second) == (y, mo, d, h, mi, s):
                ms = int((u - datetime(1970, 1, 1, tzinfo=timezone.utc)) / timedelta(milliseconds=1))
                if ms not in found: found.append(ms)
        back.append(sorted(found))
    out[name] = {"locals": locals_, "instants": back}
print(json.dumps(out))
)PY";

}  // namespace

// Python's answers are the reference for both directions: instants to local time, and local times
// back to instants. The second direction has three outcomes: no instant, one, or two.
TEST(FormulaDateTime, LocalTimeAgreesWithZoneinfoAroundEveryChange) {
    // Instants every 15 minutes through the days of the changes of 2024 (and the far past and future),
    // and local times on the hour and half hour through the same nights.
    json instants = json::array(), locals = json::array();
    const int64_t day = 86400000;
    // Santiago changes at midnight, so its repeated hour falls on the evening before, 6 April.
    // This is why the list also has days next to a change.
    const std::pair<int, int> kDays[] = {{3, 10}, {3, 31}, {4, 7}, {9, 8}, {10, 6}, {10, 27}, {11, 3}, {4, 6}, {9, 7}};
    {
        // With UTC in force, local_timestamp turns a calendar date into its UTC midnight, and no
        // date can fall into a skipped hour.
        ScopedTz utc("UTC");
        for (auto [m, d] : kDays) {
            int64_t base = 0;
            ASSERT_FALSE(wf::local_timestamp(ldt(2024, unsigned(m), unsigned(d)), base).has_value());
            // Starting a day early and running for three days covers the whole local day in zones
            // on either side of UTC. At 15 minutes a step that is 288 instants for each date.
            base -= day;
            for (int64_t t = base; t < base + 3 * day; t += 15 * 60000) instants.push_back(t);
            for (int h = 0; h < 24; ++h)
                for (int mi : {0, 30}) locals.push_back({2024, m, d, h, mi, 0});
            // One second before midnight of the day before. `d - 1` stays a real date, as the
            // smallest day in the list is 3.
            locals.push_back({2024, m, d - 1, 23, 59, 59});
        }
    }
    // Past the zone files' last transition (2037) the rule of each zone goes on: the days of the
    // months with changes in 2050 and 2099, every two hours and the local times of the night.
    {
        ScopedTz utc("UTC");
        for (int y : {2050, 2099})
            for (int m : {3, 4, 9, 10, 11})
                for (int d = 1; d <= (m == 4 || m == 9 || m == 11 ? 30 : 31); ++d) {
                    int64_t base = 0;
                    ASSERT_FALSE(wf::local_timestamp(ldt(y, unsigned(m), unsigned(d)), base).has_value());
                    for (int64_t t = base; t < base + day; t += 120 * 60000) instants.push_back(t);
                    // Just the early hours are tried here, which keeps the table small over ten
                    // whole months.
                    for (int h : {0, 1, 2, 3})
                        for (int mi : {0, 30}) locals.push_back({y, m, d, h, mi, 0});
                }
    }
    // Runs from the start of 1900 to just after the start of 2100. The -1 lies one millisecond
    // before 1970 and must round down to the previous second; 123 milliseconds at the end must
    // survive.
    for (int64_t t : {int64_t(-2208988800000), int64_t(-1), int64_t(0), int64_t(1), int64_t(4102444800123)})
        instants.push_back(t);
    // One run answers for all four zones. The answers carry no keys of their own and are matched
    // by index, so neither array may change between this call and the loops below.
    json want = run_python(kZoneScript, {{"zones", json(kZones)}, {"instants", instants}, {"locals", locals}});
    for (const char* zone : kZones) {
        ScopedTz tz(zone);
        const json& z = want[zone];
        for (size_t i = 0; i < instants.size(); ++i) {
            wf::LocalDateTime got;
            ASSERT_FALSE(wf::local_datetime(instants[i].get<int64_t>(), got).has_value());
            const json& w = z["locals"][i];
            EXPECT_EQ(show(got), show(ldt(w[0], w[1], w[2], w[3], w[4], w[5], w[6]))) << zone << " at " << instants[i];
        }
        size_t skipped = 0, repeated = 0;
        for (size_t i = 0; i < locals.size(); ++i) {
            const json& l = locals[i];
            // Adds 1 when Python found no instant for this local time.
            skipped += z["instants"][i].empty();
            repeated += z["instants"][i].size() == 2;
            auto local = ldt(l[0], l[1], l[2], l[3], l[4], l[5]);
            int64_t got = 0;
            auto err = wf::local_timestamp(local, got);
            const json& found = z["instants"][i];
            if (found.empty()) {
                ASSERT_TRUE(err.has_value()) << zone << " " << show(local);
                EXPECT_EQ(err->code, "formula-date-range");
                EXPECT_EQ(err->message, "Local date and time does not exist");
            } else {
                ASSERT_FALSE(err.has_value()) << zone << " " << show(local) << ": " << err->message;
                // Python's instants are sorted, so the last one is the later of a repeated pair.
                EXPECT_EQ(got, found.back().get<int64_t>())
                    << zone << " " << show(local) << " (a repeated time takes the later instant)";
            }
        }
        // Guards against a test that passes without testing: if the chosen dates missed a zone's
        // changes, the branches for skipped and repeated times would never run.
        EXPECT_GT(skipped, 0u) << zone;
        EXPECT_GT(repeated, 0u) << zone;
    }
}

// TZ may also hold a rule instead of a zone name. Offsets in such a rule count westwards, so EST5
// is UTC-5 and CET-1 is UTC+1.
TEST(FormulaDateTime, TzWrittenAsPosixRule) {
    auto local_at = [](int64_t ms) {
        wf::LocalDateTime l;
        EXPECT_FALSE(wf::local_datetime(ms, l).has_value());
        return show(l);
    };
    const int64_t jul_2038 = 2161598400000;  // 2038-07-01 12:00 UTC
    const int64_t jul_2050 = 2540289600000;  // 2050-07-01 12:00 UTC
    const int64_t dec_2099 = 4099809600000;  // 2099-12-01 12:00 UTC
    struct Row {
        const char* tz;
        int64_t at;
        std::string want;
    };
    // All rows but one start from noon UTC in summer or winter and can be checked by hand:
    // <+0330>-3:30 gives 15:30, and CET-1CEST in July gives 14:00. In the AEST rows summer time
    // spans the new year, so July has +10 (22:00) and December +11 (23:00). A leading colon and a
    // written-out change time of /2 or /2:00 change nothing.
    const Row rows[] = {
        {"America/New_York", jul_2038, "2038-07-01 08:00:00.000"},
        {"EST5EDT,M3.2.0,M11.1.0", jul_2038, "2038-07-01 08:00:00.000"},
        {"EST5EDT,M3.2.0,M11.1.0", dec_2099, "2099-12-01 07:00:00.000"},
        {":EST5EDT,M3.2.0/2,M11.1.0/2:00", jul_2050, "2050-07-01 08:00:00.000"},
        {"<+0330>-3:30", jul_2050, "2050-07-01 15:30:00.000"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", jul_2050, "2050-07-01 14:00:00.000"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", jul_2050, "2050-07-01 22:00:00.000"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", dec_2099, "2099-12-01 23:00:00.000"},
        {"Nowhere/Unknown", jul_2050, "2050-07-01 12:00:00.000"},  // unknown: UTC, as the C library
    };
    for (const auto& r : rows) {
        ScopedTz tz(r.tz);
        EXPECT_EQ(local_at(r.at), r.want) << r.tz;
    }
    // A rule agrees with the zone file of the same rules at every instant, and a local time round-
    // trips, from 2008 to 2100 (each 13 hours, so every hour of the day comes round).
    const std::pair<const char*, const char*> pairs[] = {{"EST5EDT,M3.2.0,M11.1.0", "America/New_York"},
                                                         {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney"}};
    for (auto [rule, file] : pairs) {
        std::vector<std::string> by_rule, by_file;
        for (auto [tz, out] : {std::pair{rule, &by_rule}, std::pair{file, &by_file}}) {
            ScopedTz scoped(tz);
            // Begins in 2008, since the zone files hold other rules for earlier years and a single
            // rule could not agree with them.
            for (int64_t t = 1199145600000; t < 4102444800000; t += 13 * 3600000) out->push_back(local_at(t));
        }
        ASSERT_EQ(by_rule.size(), by_file.size());
        // Counting the differences gives one failure for a wrong rule instead of one for each
        // instant.
        size_t differ = 0;
        for (size_t i = 0; i < by_rule.size(); ++i) differ += by_rule[i] != by_file[i];
        EXPECT_EQ(differ, 0u) << rule;
        // The loop above has already restored TZ, so the rule must be set again for the way back.
        ScopedTz scoped(rule);
        int64_t back = 0;
        ASSERT_FALSE(wf::local_timestamp(ldt(2099, 7, 4, 12, 0), back).has_value());
        EXPECT_EQ(local_at(back), "2099-07-04 12:00:00.000") << rule;
    }
    ScopedTz ny("EST5EDT,M3.2.0,M11.1.0");
    int64_t ms = 0;
    // The second Sunday of March 2077 is the 14th, the latest date it can fall on.
    auto err = wf::local_timestamp(ldt(2077, 3, 14, 2, 30), ms);  // the clocks skip 02:00-03:00
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message, "Local date and time does not exist");
}

// Week numbers are hard around the new year, where a date can belong to a week of the neighbouring
// year. Each year therefore gives 24 December to 7 January, and one day in June as a plain case.
TEST(FormulaDateTime, IsoWeeksAgreeWithIsocalendar) {
    json dates = json::array();
    for (int y = 1998; y <= 2032; ++y) {
        for (unsigned d = 24; d <= 31; ++d) dates.push_back({y, 12, d});
        for (unsigned d = 1; d <= 7; ++d) dates.push_back({y + 1, 1, d});
        dates.push_back({y, 6, 15});
    }
    // The first and last dates Python can represent.
    dates.push_back({1, 1, 1});
    dates.push_back({9999, 12, 31});
    json want = run_python(R"PY(
import json, sys
from datetime import date
print(json.dumps([list(date(y, m, d).isocalendar())[1:] for (y, m, d) in json.load(open(sys.argv[1]))]))
)PY",
                           dates);
    for (size_t i = 0; i < dates.size(); ++i) {
        auto l = ldt(dates[i][0], dates[i][1], dates[i][2]);
        // The script cuts off the ISO year, so index 0 is the week and index 1 the weekday, from 1
        // for Monday to 7 for Sunday.
        EXPECT_EQ(wf::iso_week(l), want[i][0].get<unsigned>()) << show(l);
        EXPECT_EQ(wf::iso_weekday(l), want[i][1].get<unsigned>()) << show(l);
    }
    // The cases the language documents: 1 January 2027 is in week 53, 30 December 2024 in week 1.
    EXPECT_EQ(wf::iso_week(ldt(2027, 1, 1)), 53u);
    // A week belongs to the year that holds its Thursday. 30 December 2024 is a Monday, and the
    // Thursday after it is 2 January 2025.
    EXPECT_EQ(wf::iso_week(ldt(2024, 12, 30)), 1u);
}

TEST(FormulaDateTime, CalendarStepsAndUnits) {
    ScopedTz tz("America/New_York");
    auto local_ms = [](wf::LocalDateTime l) {
        int64_t ms = 0;
        EXPECT_FALSE(wf::local_timestamp(l, ms).has_value()) << show(l);
        return ms;
    };
    // Returns errors as text too, so rows that succeed and rows that fail share one column.
    auto moved = [](int64_t t, int64_t n, std::string_view unit) {
        int64_t out = 0;
        auto err = wf::add_date_unit(t, n, unit, out);
        wf::LocalDateTime l;
        if (err) return "error " + err->code + ": " + err->message;
        EXPECT_FALSE(wf::local_datetime(out, l).has_value());
        return show(l);
    };
    struct Row {
        wf::LocalDateTime from;
        int64_t amount;
        std::string_view unit;
        std::string want;
    };
    // Months and years keep the day and fall back to the month's last one: 31 January plus a month
    // is 29 February in 2024 and 28 February in 2023. Days keep the clock time, hours count
    // elapsed time: from 9 March 12:00 a day leads to 12:00, but 24 hours lead to 13:00 because an
    // hour is skipped that night. A day step that lands inside the skipped hour is an error and is
    // not moved. 200,000,000,000 days would be 1.728e19 milliseconds, more than int64_t can hold.
    const Row rows[] = {
        {ldt(2024, 1, 31, 9, 30), 1, "month", "2024-02-29 09:30:00.000"},
        {ldt(2023, 1, 31, 9, 30), 1, "months", "2023-02-28 09:30:00.000"},
        {ldt(2024, 2, 29, 12), 1, "year", "2025-02-28 12:00:00.000"},
        {ldt(2024, 3, 31), -1, "months", "2024-02-29 00:00:00.000"},
        {ldt(2024, 3, 9, 12), 1, "day", "2024-03-10 12:00:00.000"},
        {ldt(2024, 3, 9, 12), 24, "hours", "2024-03-10 13:00:00.000"},
        {ldt(2024, 3, 9, 2, 30), 1, "day", "error formula-date-range: Local date and time does not exist"},
        {ldt(2024, 11, 2, 1, 30), 1, " Days ", "2024-11-03 01:30:00.000"},
        {ldt(2024, 1, 1), 2, "weeks", "2024-01-15 00:00:00.000"},
        {ldt(2024, 1, 1), 90, "minutes", "2024-01-01 01:30:00.000"},
        {ldt(2024, 1, 1), 1, "fortnight", "error formula-date-unit: Unsupported date unit: fortnight"},
        {ldt(2024, 1, 1), INT64_MAX, "ms", "error formula-date-range: Date arithmetic overflowed"},
        {ldt(2024, 1, 1), INT64_MAX / 2, "weeks", "error formula-date-range: Date arithmetic overflowed"},
        {ldt(2024, 1, 1), 200000000000LL, "days", "error formula-date-range: Date arithmetic overflowed"},
        {ldt(2024, 1, 1), INT64_MAX, "years", "error formula-date-range: Date is outside the supported range"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(moved(local_ms(r.from), r.amount, r.unit), r.want)
            << show(r.from) << " + " << r.amount << " " << r.unit;
    // Across the spring-forward night a day step is 23 hours of elapsed time.
    int64_t a = local_ms(ldt(2024, 3, 9, 12)), b = 0;
    ASSERT_FALSE(wf::add_date_unit(a, 1, "day", b).has_value());
    EXPECT_EQ(b - a, 23 * 3600000);

    int64_t unit = 0;
    // Case is ignored and spaces around the name are trimmed, including Unicode ones such as the
    // no-break space and the em space.
    for (auto [name, ms] :
         {std::pair<std::string_view, int64_t>{"MS", 1}, {"\u00a0seconds\u2003", 1000}, {"Week", 604800000}}) {
        ASSERT_FALSE(wf::duration_unit_millis(name, unit).has_value()) << name;
        EXPECT_EQ(unit, ms);
    }
    // A month and a year have no fixed length in milliseconds, so they are refused here although
    // add_date_unit accepts them. The short forms "s" and "h" are no units either, unlike "ms".
    for (std::string_view bad : {"month", "year", "s", "h", ""}) {
        auto err = wf::duration_unit_millis(bad, unit);
        ASSERT_TRUE(err.has_value()) << bad;
        EXPECT_EQ(err->message, "Unsupported date unit: " + std::string(bad));
    }
}

TEST(FormulaDateTime, ParseDateReadsTheTwoForms) {
    ScopedTz tz("Europe/Berlin");
    struct Row {
        std::string_view text;
        int64_t start;  // -1: local midnight of 2026-07-25
        bool include_time;
        bool ok;
    };
    int64_t midnight = 0;
    ASSERT_FALSE(wf::local_timestamp(ldt(2026, 7, 25), midnight).has_value());
    // Berlin is at UTC+2 in July, so its midnight is 22:00 UTC on the 24th. The fixed number also
    // guards the rows below, which compare against `midnight`.
    EXPECT_EQ(midnight, 1784930400000);
    // A start of 0 means that the instant is not compared. Fractions are cut, not rounded: .2599
    // gives 259 milliseconds. The offset is taken away from the clock time, so 14:05:09 at -00:30
    // is 14:35:09 UTC. A time without Z or an offset is refused, while a bare date is read as
    // local midnight without a time.
    const Row rows[] = {
        {"2026-07-25T14:05:09Z", 1784988309000, true, true},
        {"2026-07-25T14:05:09.250+02:00", 1784981109250, true, true},
        {"2026-07-25t14:05:09.2599-00:30", 1784990109259, true, true},
        {"2026-07-25", -1, false, true},
        {"2026-7-5", 0, false, true},
        {"2026-07-25T14:05", 0, false, false},
        {"2026-07-25T14:05:09", 0, false, false},
        {"25.07.2026", 0, false, false},
        {" 2026-07-25", 0, false, false},
        {"2026-02-30", 0, false, false},
        {"1785074709000", 0, false, false},
    };
    for (const auto& r : rows) {
        wf::ParsedDate got;
        auto err = wf::parse_date(r.text, got);
        if (!r.ok) {
            ASSERT_TRUE(err.has_value()) << r.text;
            EXPECT_EQ(err->code, "formula-date-parse");
            EXPECT_EQ(err->message, "parseDate() expects ISO-8601 text");
            continue;
        }
        ASSERT_FALSE(err.has_value()) << r.text;
        if (r.start != 0) {
            EXPECT_EQ(got.start, r.start == -1 ? midnight : r.start) << r.text;
        }
        EXPECT_EQ(got.include_time, r.include_time) << r.text;
    }
}

// Formatting has two steps: tokens such as YYYY become % conversions, then those are filled in.
// Conversions typed by hand reach the second step too, which is where unsupported ones are
// refused.
TEST(FormulaDateTime, FormatDateTranslatesTokensAndRefusesUnknownConversions) {
    const auto l = ldt(2026, 7, 25, 14, 5, 9);
    struct Row {
        std::string_view pattern;
        std::string want;  // "!" + code for an error
    };
    // Tokens are case-sensitive and a single D is none, so "yyyy dd hh" and the D in the third row
    // stay as they are. The last row puts a non-ASCII character after the percent sign, which must
    // be refused like any other unknown conversion.
    const Row rows[] = {
        {"YYYY-MM-DD HH:mm:ss", "2026-07-25 14:05:09"},
        {"MMM YY", "Jul 26"},
        {"MMMM D, YYYY", "July D, 2026"},
        {"yyyy dd hh", "yyyy dd hh"},
        {"YYYYY", "%y"},
        {"100%%", "100%"},
        {"%j", "!formula-type"},
        {"%", "!formula-type"},
        {"%z", "!formula-type"},
        {"%\xc3\xa9", "!formula-type"},
    };
    for (const auto& r : rows) {
        std::string out;
        auto err = wf::format_local_datetime(wf::translate_date_pattern(r.pattern), l, out);
        // The exclamation mark is free to flag an error because no expected output begins with
        // one.
        if (r.want.starts_with('!')) {
            ASSERT_TRUE(err.has_value()) << r.pattern;
            EXPECT_EQ("!" + err->code, r.want);
        } else {
            ASSERT_FALSE(err.has_value()) << r.pattern << ": " << err->message;
            EXPECT_EQ(out, r.want) << r.pattern;
        }
    }
    // Replacing YYYY by %Y leaves %YY, and replacing YY by %y then gives %%y. The formatter reads
    // %% as a plain percent sign, hence the "%y" in the table.
    EXPECT_EQ(wf::translate_date_pattern("YYYYY"), "%%y");
    std::string out;
    // Years before zero keep four digits after the sign. The two-digit year is the remainder
    // counted upwards, so -44 gives 56 and not 44.
    ASSERT_FALSE(wf::format_local_datetime("%Y|%y", ldt(-44, 3, 15), out).has_value());
    EXPECT_EQ(out, "-0044|56");
}

TEST(FormulaDateTime, RangeEdgesAreErrorsNotWraps) {
    ScopedTz tz("UTC");
    wf::LocalDateTime l;
    for (int64_t t : {INT64_MAX, INT64_MIN, int64_t(9e18)}) {
        auto err = wf::local_datetime(t, l);
        ASSERT_TRUE(err.has_value()) << t;
        EXPECT_EQ(err->message, "Date is outside the supported range");
    }
    // Dividing -1 by 1000 towards zero would give second 0 of 1970 with a negative millisecond.
    // The result has to be the last millisecond of 1969.
    ASSERT_FALSE(wf::local_datetime(-1, l).has_value());
    EXPECT_EQ(show(l), "1969-12-31 23:59:59.999");
    int64_t ms = 0;
    // A day that the month does not have must be an error; normalising it, as the C library's
    // mktime does, would silently give 1 March.
    EXPECT_TRUE(wf::local_timestamp(ldt(2023, 2, 29), ms).has_value());
}
