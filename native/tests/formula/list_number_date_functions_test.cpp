// The list, number, date and rich-text families as case tables of formula → value or exact error,
// numbers checked against Python's decimal and '%.*f', dates with TZ pinned.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "formula/eval_support.hpp"
#include "services/workspace_formula/functions.hpp"

using eval_support::run;
namespace wf = korvel::services::workspace_formula;
using nlohmann::json;

namespace {

// `want` is the exact text that run gives: the printed value, with text in single quotes, or the
// error as "code: message".
struct Case {
    const char* formula;
    const char* want;
};

// Uses EXPECT, so one wrong row does not keep the rest from running, and each failure names its
// formula.
void check_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(run(c.formula), c.want) << c.formula;
}

// Sets TZ for the whole process while the object lives and puts the earlier state back at the end
// of the scope, so that later tests in the same process do not inherit the zone.
struct ScopedTz {
    std::string saved;
    // Kept apart from `saved` because an unset TZ and an empty one are different states, and the
    // destructor has to restore the right one.
    bool had;
    explicit ScopedTz(const char* zone) {
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        // Copied before setenv runs, since the pointer from getenv may not survive a change of the
        // same variable.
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

// Runs the code from a temporary file, so its quotes and newlines need no shell escaping, and
// returns what it prints, including the final newline. A non-zero exit fails the test and shows
// the output gathered so far.
std::string python(const std::string& code) {
    char path[] = "/tmp/korvel-py-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, code.data(), code.size()), ssize_t(code.size()));
    close(fd);
    FILE* p = popen(("python3 " + std::string(path)).c_str(), "r");
    std::string out;
    char buf[65536];
    // The pipe is drained before pclose waits for the interpreter, so a long answer cannot block
    // it.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    unlink(path);
    return out;
}

}  // namespace

// range stops before its end, and the 2048 limit is inclusive: range(0, 2048) passes and one more
// item fails. concat and flat apply the limit to their result, so two lists of 1500 fail together.
// range adds its step again and again: ten additions of 0.1 give 0.9999999999999999, still below
// 1, which is why that is the last item. In the overflow row, 1e308 + 1e308 exceeds the largest
// double, and that is an error, not the end of the list.
TEST(FormulaListFunctions, Examples) {
    // Positions are cut to whole numbers, and negative ones count from the end: at(…, 1.9) reads
    // index 1, and -5 on three items stops at the first, whereas an index past the end gives null.
    // slice leaves out its end and swaps reversed bounds, so 3, 1 becomes 1, 3 and yields the
    // items at 1 and 2. A single value acts as a list of one and null as an empty list. Sorting
    // puts numbers before text, and 'B' before 'a'.
    check_table({
        {"range(0, 5)", "[0, 1, 2, 3, 4]"},
        {"range(10, 0, -2)", "[10, 8, 6, 4, 2]"},
        {"range(5, 0)", "[]"},
        {"range(0, 1, 0.25)", "[0, 0.25, 0.5, 0.75]"},
        {"length(range(0, 2048))", "2048"},
        {"range(0, 2049)", "formula-list-limit: Formula list exceeds the 2048 item limit"},
        {"range(0, 5, 0)", "formula-range-step: range() step cannot be zero"},
        {"range(1e308, 1.5e308, 1e308)", "formula-number-range: range() overflowed"},
        {"last(range(0, 1, 0.1))", "0.9999999999999999"},
        {"first([])", "null"},
        {"last(null)", "null"},
        {"first(5)", "5"},
        {"last([1, [2, 3]])", "[2, 3]"},
        {"at([1, 2, 3], 1)", "2"},
        {"at([1, 2, 3], -1)", "3"},
        {"at([1, 2, 3], 3)", "null"},
        {"at([1, 2, 3], 10)", "null"},
        {"at([1, 2, 3], -5)", "1"},
        {"at([1, 2, 3], 1.9)", "2"},
        {"at([1, 2, 3], '2')", "3"},
        {"slice([1, 2, 3, 4], 1)", "[2, 3, 4]"},
        {"slice([1, 2, 3, 4], -2)", "[3, 4]"},
        {"slice([1, 2, 3, 4], 3, 1)", "[2, 3]"},
        {"slice([1, 2, 3, 4], 2, 2)", "[]"},
        {"concat([1, 2], 3, [[4]])", "[1, 2, 3, [4]]"},
        {"concat(null)", "[]"},
        {"concat(range(0, 1500), range(0, 1500))", "formula-list-limit: Formula list exceeds the 2048 item limit"},
        {"unique([1, 1.0, '1', 1])", "[1, '1']"},
        {"reverse('ab')", "['ab']"},
        {"sort([3, 1, 2])", "[1, 2, 3]"},
        {"sort(['b', 'B', 'a'])", "['B', 'a', 'b']"},
        {"sort([true, false])", "[false, true]"},
        {"sort(['b', 10, 'a'])", "[10, 'a', 'b']"},
        {"sort(null)", "[]"},
        {"length(sort(map(range(0, 2000), if(current % 2 == 0, current, format(current)))))", "2000"},
        {"sort([10, 9, '5'])", "[9, 10, '5']"},
        {"join([1, 2, 3], '-')", "'1-2-3'"},
        {"join([[1, 2], 3], '; ')", "'1, 2; 3'"},
        {"join('ab', '-')", "'ab'"},
        {"join([], ',')", "''"},
        {"join([1, 2], 0)", "'102'"},
        {"flat([[1], [2, [3]], 4])", "[1, 2, [3], 4]"},
        {"flat([range(0, 2048), 1])", "formula-list-limit: Formula list exceeds the 2048 item limit"},
        {"[empty(0), empty(false), empty(''), empty([]), empty(null)]", "[true, true, true, true, true]"},
        {"[empty(' '), empty(-1), empty([[]]), empty(now())]", "[false, false, false, false]"},
        {"first()", "formula-arity: first() expects 1 arguments; received 0"},
    });
}

// round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. The row with
// 0.49999999999999994 rules out adding 0.5 and taking the floor, because that sum rounds up to 1.
// formatNumber instead takes exact ties to even, so 2.5 with 0 decimals prints '2'. The two
// disagree on ties and cannot share one rounding routine.
TEST(FormulaNumberFunctions, Examples) {
    // Negative zero is kept: sign(-0) is -1, and sum(-0, -0) prints '-0', which a sum started at
    // plain 0 would lose. NaN may enter as text: max skips it when another number is there, and
    // fails only when NaN would be the result. formatNumber returns text, so it can print 'inf'
    // and 'NaN' where numeric functions report a non-finite number. Nested lists are refused:
    // sum([1, 2, 3], 4, 5) opens one level, sum([[1]]) fails.
    check_table({
        {"[sign(0), sign(-0), sign(-7)]", "[1, -1, -1]"},
        {"[round(0.5), round(-0.5), round(0.49999999999999994)]", "[1, -1, 0]"},
        {"[round(2.5), round(-2.5), round(3.14159, 2), round(1234.5, -2), round(1.005, 2)]", "[3, -3, 3.14, 1200, 1]"},
        {"[round(2.345, 2), round(1.015, 2), round(5, 20), round(3.14159, '2')]", "[2.35, 1.01, 5, 3.14]"},
        {"round(1, 1e300)", "formula-number-range: Formula integer is outside the supported range"},
        {"format(ceil(-0.5))", "'-0'"},
        {"[abs(-0), floor(-0.5), sqrt(16), round(cbrt(-27), 12)]", "[0, -1, 4, -3]"},
        // exact cubes have exact roots, others keep the library's root
        {"[cbrt(27), cbrt(-27), cbrt(1000000), cbrt(-0), cbrt(2), cbrt(0.001)]",
         "[3, -3, 100, -0, 1.2599210498948734, 0.1]"},
        {"formatNumber(1234.567, 2)", "'1234.57'"},
        {"formatNumber(0.125, 2)", "'0.12'"},
        {"formatNumber(2.5, 0)", "'2'"},
        {"formatNumber(-0.001, 2)", "'-0.00'"},
        {"formatNumber(1, 2.5)", "formula-number-format: formatNumber() decimals must be an integer from 0 through 15"},
        {"formatNumber(1, 16)", "formula-number-format: formatNumber() decimals must be an integer from 0 through 15"},
        {"formatNumber(1, -1)", "formula-number-format: formatNumber() decimals must be an integer from 0 through 15"},
        {"formatNumber(1234.5)", "'1234.5'"},
        {"formatNumber('inf', 2)", "'inf'"},
        {"formatNumber('-inf', 2)", "'-inf'"},
        {"formatNumber('nan', 3)", "'NaN'"},
        {"toNumber(' 12.5 ')", "12.5"},
        {"[toNumber(true), toNumber(null), toNumber('1e3')]", "[1, 0, 1000]"},
        {"toNumber(now())", "1700000000000"},
        {"toNumber('1,5')", "formula-type: Expected a number; received \"1,5\""},
        {"toNumber('nan')", "formula-non-finite-number: toNumber produced a non-finite number"},
        {"toNumber([1])", "formula-type: Expected a number-compatible value"},
        {"min(4, 2, 9)", "2"},
        {"min([1, 2])", "formula-type: Expected a number-compatible value"},
        {"max('nan', 3)", "3"},
        {"max('nan', 'nan')", "formula-non-finite-number: max produced a non-finite number"},
        {"sum([1, 2, 3], 4, 5)", "15"},
        {"[sum([]), mean([]), median([])]", "[0, null, null]"},
        {"format(sum(-0, -0))", "'-0'"},
        {"median(1, 2, 4)", "2"},
        {"median([1, 2, 3], 4)", "2.5"},
        {"mean(1, 2)", "1.5"},
        {"sum([[1]])", "formula-type: Expected a number-compatible value"},
        {"exp(710)", "formula-non-finite-number: exp produced a non-finite number"},
        {"ln(0)", "formula-non-finite-number: ln produced a non-finite number"},
        {"sqrt(-1)", "formula-non-finite-number: sqrt produced a non-finite number"},
        {"log10(-1)", "formula-non-finite-number: log10 produced a non-finite number"},
        {"[pi(), e(), log2(8), log10(1000)]", "[3.141592653589793, 2.718281828459045, 3, 3]"},
        {"pi(1)", "formula-arity: pi() expects 0 arguments; received 1"},
    });
}

TEST(FormulaNumberFunctions, FormatNumberAgreesWithPythonOnExactValues) {
    // Ties, near-ties and large values: Python's '%.*f' rounds the exact binary value, ties to even,
    // and decimal shows that exact value.
    const std::vector<double> xs = {0.125,
                                    0.375,
                                    2.5,
                                    3.5,
                                    1.005,
                                    1.015,
                                    2.675,
                                    1e21,
                                    123456789.125,
                                    -0.5,
                                    -1.25e-7,
                                    0.1,
                                    1.0 / 3,
                                    9.995,
                                    2.2250738585072014e-308,
                                    1.7976931348623157e308};
    // Sixteen values with five precisions each make 80 pairs. The values must be finite, since
    // JSON has no form for infinity or NaN.
    json cases = json::array();
    for (double x : xs)
        for (int d : {0, 1, 2, 3, 15}) cases.push_back({x, d});
    // A JSON array of numbers is also a valid Python list, so the dump is pasted straight into the
    // program as a literal.
    std::string out =
        python("import json\ncases = " + cases.dump() + "\nprint(json.dumps(['%.*f' % (d, x) for (x, d) in cases]))\n");
    json want = json::parse(out);
    // Python answers in the order of `cases`, so the index pairs each expected text with its value
    // and precision.
    for (size_t i = 0; i < cases.size(); ++i) {
        char formula[160];
        // Seventeen significant digits bring back exactly the same double, so both sides round the
        // same binary value. %g switches to an exponent for large numbers, so even
        // 1.7976931348623157e308 fits the buffer; the long expansion appears only in the result.
        snprintf(formula, sizeof formula, "formatNumber(%.17g, %d)", cases[i][0].get<double>(), cases[i][1].get<int>());
        EXPECT_EQ(run(formula), "'" + want[i].get<std::string>() + "'") << formula;
    }
    // The documented roundings, against the exact binary values that decimal shows.
    std::string exact = python(
        "from decimal import Decimal\nprint(Decimal(1.005 * 100), Decimal(2.345 * 100), Decimal(1.015 * 100))\n");
    // Decimal prints many more digits, so only the first 18 characters are compared, and only for
    // the first of the three products. It lies just below 100.5.
    EXPECT_EQ(exact.substr(0, 18), "100.49999999999998");
    // round scales before it rounds: 1.005 * 100 falls just short of 100.5, so it becomes 100 and
    // the result is 1, not 1.01. 2.345 * 100 does not fall short of its half, which gives 2.35.
    EXPECT_EQ(run("[round(1.005, 2), round(2.345, 2), round(1.015, 2)]"), "[1, 2.35, 1.01]");
}

TEST(FormulaDateFunctions, ExamplesInNewYork) {
    // Has to come before the first evaluation, because local midnights and daylight saving shifts
    // below depend on the zone.
    ScopedTz tz("America/New_York");
    // Clocks go forward on 2024-03-10, which separates calendar units from elapsed ones. From noon
    // on March 9, one day later is noon again, but 24 hours later is 13:00. dateBetween measures
    // elapsed time, so that day counts 23/24 = 0.9583333333333334 days. Adding a day to 02:30 on
    // March 9 lands in the skipped hour and is an error. Amounts are cut to whole numbers (1.9
    // days adds one), and months stop at the last day: January 31 plus one month is February 29 in
    // 2024 and February 28 in 2023.
    check_table({
        {"timestamp(parseDate('2026-07-25T14:05:09Z'))", "1784988309000"},
        {"formatDate(parseDate('2026-07-25T14:05:09Z'), 'YYYY-MM-DD HH:mm:ss')", "'2026-07-25 10:05:09'"},
        {"formatDate(parseDate('2026-07-25'), 'YYYY-MM-DD HH:mm')", "'2026-07-25 00:00'"},
        {"formatDate(parseDate('2026-07-25'), 'MMM YY')", "'Jul 26'"},
        {"formatDate(parseDate('2026-07-25'), 'MMMM D, YYYY')", "'July D, 2026'"},
        {"formatDate(parseDate('2026-07-25'))", "formula-arity: formatDate() expects 2 arguments; received 1"},
        {"parseDate('2026-07-25T14:05')", "formula-date-parse: parseDate() expects ISO-8601 text"},
        {"parseDate('25.07.2026')", "formula-date-parse: parseDate() expects ISO-8601 text"},
        {"parseDate(now())", "formula-date-parse: parseDate() expects ISO-8601 text"},
        {"formatDate(dateAdd(parseDate('2024-01-31'), 1, 'month'), 'YYYY-MM-DD')", "'2024-02-29'"},
        {"formatDate(dateAdd(parseDate('2023-01-31'), 1, 'months'), 'YYYY-MM-DD')", "'2023-02-28'"},
        {"formatDate(dateAdd(parseDate('2024-02-29'), 1, 'year'), 'YYYY-MM-DD')", "'2025-02-28'"},
        {"formatDate(dateSubtract(parseDate('2024-03-31'), 1, 'months'), 'YYYY-MM-DD')", "'2024-02-29'"},
        {"formatDate(dateAdd(parseDate('2024-03-09T12:00:00-05:00'), 1.9, 'days'), 'YYYY-MM-DD HH:mm')",
         "'2024-03-10 12:00'"},
        {"formatDate(dateAdd(parseDate('2024-03-09T12:00:00-05:00'), 24, 'hours'), 'YYYY-MM-DD HH:mm')",
         "'2024-03-10 13:00'"},
        {"formatDate(dateAdd(parseDate('2024-01-01'), 2, ' Days '), 'YYYY-MM-DD')", "'2024-01-03'"},
        {"dateAdd(parseDate('2024-03-09T02:30:00-05:00'), 1, 'day')",
         "formula-date-range: Local date and time does not exist"},
        {"dateAdd(now(), 1, 'fortnight')", "formula-date-unit: Unsupported date unit: fortnight"},
        {"dateBetween(parseDate('2024-01-02'), parseDate('2024-01-01'), 'days')", "1"},
        {"dateBetween(parseDate('2024-01-02'), parseDate('2024-01-01'), 'hours')", "24"},
        {"dateBetween(parseDate('2024-01-01'), parseDate('2024-01-02'), 'days')", "-1"},
        {"dateBetween(parseDate('2024-03-11'), parseDate('2024-03-10'), 'days')", "0.9583333333333334"},
        {"dateBetween(now(), now(), 'months')", "formula-date-unit: Unsupported date unit: months"},
        {"dateRange(parseDate('2024-01-02'), parseDate('2024-01-01'))", "date(1704171600000..1704085200000)"},
        {"dateEnd(parseDate('2024-01-01'))", "date(1704085200000)"},
        {"dateStart(dateRange(parseDate('2024-01-01'), parseDate('2024-01-02')))", "date(1704085200000)"},
        {"dateEnd(dateRange(parseDate('2024-01-01'), parseDate('2024-01-02')))", "date(1704171600000)"},
        {"[day(parseDate('2026-07-26')), day(parseDate('2026-07-27'))]", "[7, 1]"},
        {"[week(parseDate('2027-01-01')), year(parseDate('2027-01-01')), week(parseDate('2024-12-30'))]",
         "[53, 2027, 1]"},
        {"[minute(parseDate('2026-07-25T14:05:09Z')), hour(parseDate('2026-07-25T14:05:09Z')), "
         "month(parseDate('2026-07-25'))]",
         "[5, 10, 7]"},
        {"fromTimestamp(0)", "date(0)"},
        {"fromTimestamp(1e300)", "formula-number-range: Formula integer is outside the supported range"},
        {"fromTimestamp(9e18)", "formula-date-range: Timestamp is out of range"},
        {"dateAdd('x', 1, 'day')", "formula-type: Expected a date-compatible value"},
        {"today() == today()", "true"},
        {"timestamp(now())", "1700000000000"},
    });
    // today() is local midnight of the request's day and has no time.
    auto today = eval_support::evaluate("today()");
    // The value is meaningful only for a Ready result, so the test stops here on an error.
    ASSERT_EQ(today.status, wf::FormulaResultStatus::Ready);
    EXPECT_FALSE(today.value.include_time);
    EXPECT_EQ(today.value.start, 1699938000000);  // 2023-11-14 00:00 in New York
    // The flag follows the form of the text: a full timestamp has a time, a bare date has none,
    // even though both are stored as an instant.
    EXPECT_TRUE(eval_support::evaluate("parseDate('2026-07-25T14:05:09Z')").value.include_time);
    EXPECT_FALSE(eval_support::evaluate("parseDate('2026-07-25')").value.include_time);
}

TEST(FormulaRichTextFunctions, StylesAndLinks) {
    // Prints a result as its quoted text followed by one bracket per span, so that text, styles
    // and links are checked in a single comparison. Errors come out as "code: message", the same
    // form as in the tables above.
    auto spans = [](const char* formula) {
        auto r = eval_support::evaluate(formula);
        if (r.status != wf::FormulaResultStatus::Ready) return r.code + ": " + r.message;
        std::string s = "'" + r.value.text + "'";
        for (const auto& sp : r.value.spans) {
            s += " [" + sp.text;
            // Style and href are independent options: a span that is only a link prints no flags,
            // and one that is only styled prints no arrow.
            if (sp.style) {
                const auto& st = *sp.style;
                // The flags appear in the fixed order b i u s c, whatever order the formula gave
                // them in, so expected strings must follow this order.
                s += std::string(st.bold ? " b" : "") + (st.italic ? " i" : "") + (st.underline ? " u" : "") +
                     (st.strikethrough ? " s" : "") + (st.code ? " c" : "");
                if (st.color) s += " color=" + std::string(wf::to_string(*st.color));
                if (st.background) s += " bg=" + std::string(wf::to_string(*st.background));
            }
            if (sp.href) s += " -> " + *sp.href;
            s += "]";
        }
        return s;
    };
    // Text color and background are separate slots: the suffix "_background" selects the second,
    // so red and yellow can stand together.
    EXPECT_EQ(spans("style('Important', 'b', 'red', 'yellow_background')"),
              "'Important' [Important b color=red bg=yellow]");
    EXPECT_EQ(spans("style('x', 'B', 'Italic')"), "'x' [x b i]");
    // Within one slot the last token wins, so blue replaces red.
    EXPECT_EQ(spans("style('x', 'red', 'blue')"), "'x' [x color=blue]");
    EXPECT_EQ(spans("style('x', 'grey')"), "'x' [x color=gray]");
    // The suffix is removed as often as it occurs, which leaves "blue".
    EXPECT_EQ(spans("style('x', 'blue_background_background')"), "'x' [x bg=blue]");
    // The message shows the token after the suffix is gone, here nothing at all, so the expected
    // string ends in a space.
    EXPECT_EQ(spans("style('x', '_background')"), "formula-style-token: Unsupported Formula style token: ");
    EXPECT_EQ(spans("style('x', 'purple_background', 'default_background')"), "'x' [x bg=default]");
    EXPECT_EQ(spans("style('x', 'Red_Background')"), "'x' [x bg=red]");
    // Tokens ignore case but are not trimmed. The two spaces in the message are its own separator
    // and the leading space of the token.
    EXPECT_EQ(spans("style('x', ' bold')"), "formula-style-token: Unsupported Formula style token:  bold");
    EXPECT_EQ(spans("style('x', '')"), "formula-style-token: Unsupported Formula style token: ");
    // An outer style adds to the inner one instead of replacing it: italic stays, bold joins it,
    // and only the color changes from red to green.
    EXPECT_EQ(spans("style(style(style('x', 'i', 'red'), 'bold'), 'green')"), "'x' [x b i color=green]");
    EXPECT_EQ(spans("style(42, 'b')"), "'42' [42 b]");
    EXPECT_EQ(spans("style('x')"), "formula-arity: style() expects 2 or more arguments; received 1");
    // The stored href is the normalized URL, with a lower-case host and a slash for the empty
    // path, not the text from the formula.
    EXPECT_EQ(spans("link('Open', 'https://Example.com')"), "'Open' [Open -> https://example.com/]");
    EXPECT_EQ(spans("link('Open', 'HTTPS://a.b/c')"), "'Open' [Open -> https://a.b/c]");
    EXPECT_EQ(spans("link('Mail', 'mailto:someone@example.com')"), "'Mail' [Mail -> mailto:someone@example.com]");
    EXPECT_EQ(spans("link('x', 'example.com')"),
              "formula-link-scheme: Formula links require an absolute http(s), mailto, or korvel URL");
    for (const char* scheme : {"file:///etc/passwd", "ftp://x/", "data:text/plain,x"})
        EXPECT_EQ(spans((std::string("link('x', '") + scheme + "')").c_str()),
                  "formula-link-scheme: Formula link scheme is not allowed");
    // link keeps the style already on the span and adds the href to it.
    EXPECT_EQ(spans("link(style('A', 'b'), 'https://a.b')"), "'A' [A b -> https://a.b/]");
    EXPECT_EQ(spans("link('x', 'https://a.b', 'c')"), "formula-arity: link() expects 2 arguments; received 3");
    // No bracket follows the text, so unstyle has removed the link along with the style.
    EXPECT_EQ(spans("unstyle(link(style('A', 'b'), 'https://a.b'))"), "'A'");
}

// Calls each name without arguments and looks only for the unsupported-function code. Other
// errors, such as the arity message of first(), count as success, because they show that the name
// was recognized. The test therefore catches a name added to the catalog without an
// implementation, but says nothing about its results; those need rows in the tables above.
TEST(FormulaFunctions, EveryNameOfTheCatalogIsImplemented) {
    for (std::string_view name : wf::kFormulaFunctionNames) {
        std::string got = run(std::string(name) + "()");
        EXPECT_EQ(got.find("formula-unsupported-function"), std::string::npos) << name << ": " << got;
    }
}
