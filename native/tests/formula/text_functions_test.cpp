// The text functions and display texts: the worked examples as one table, charges, and limits.
#include <gtest/gtest.h>

#include <chrono>

#include "formula/eval_support.hpp"

namespace {

namespace wf = korvel::services::workspace_formula;
using eval_support::run;

struct Case {
    std::string formula, want;
};

const std::vector<Case> kCases = {
    // format and display texts
    {"format(1e21)", "'1000000000000000000000'"},
    {"format(2 ^ 60)", "'1152921504606846976'"},
    {"format(1e23)", "'99999999999999991611392'"},
    {"format(0.1 + 0.2)", "'0.30000000000000004'"},
    {"format(1 / 3)", "'0.3333333333333333'"},
    {"format(1e-7)", "'0.0000001'"},
    {"format(-2.5)", "'-2.5'"},
    {"format(123.456)", "'123.456'"},
    {"format(-0)", "'-0'"},
    {"format(true)", "'true'"},
    {"format(null)", "''"},
    {"format([1, [2, 3]])", "'1, 2, 3'"},
    {"format([])", "''"},
    // length
    {"length('h\u00e9llo')", "5"},
    {"length(123.5)", "5"},
    {"length([1, [2, 3]])", "2"},
    {"length(null)", "0"},
    {"length('\U0001F44D\U0001F3FD')", "2"},
    // case and white space
    {"upper('stra\u00dfe')", "'STRASSE'"},
    {"lower('\u03a3\u0391\u03a3')", "'\u03c3\u03b1\u03c2'"},
    {"lower('\u0130')", "'i\u0307'"},
    {"upper(1.5)", "'1.5'"},
    {"trim('\u00a0\u3000 in ner\t\u00a0')", "'in ner'"},
    {"trim('\u200b x')", "'\u200b x'"},  // U+200B is no white space
    // repeat
    {"repeat('ab', 0)", "''"},
    {"repeat('ab', -3)", "''"},
    {"repeat('ab', 2.9)", "'abab'"},
    {"repeat('', 2049)", "formula-list-limit: Formula list exceeds the 2048 item limit"},
    {"repeat('', 2048)", "''"},
    {"repeat('x', 'two')", "formula-type: Expected a number; received \"two\""},
    // substring
    {"substring('h\u00e9llo', 1, 3)", "'\u00e9l'"},
    {"substring('abc', -2)", "'bc'"},
    {"substring('abc', 2, 0)", "'ab'"},
    {"substring('abc', 5)", "''"},
    {"substring('abc', -10, 1)", "'a'"},
    {"substring('abc', 1, 1)", "''"},
    {"substring('abc', 1e19)", "formula-number-range: Formula integer is outside the supported range"},
    // split
    {"split('a,b,', ',')", "['a', 'b', '']"},
    {"split('', ',')", "['']"},
    {"split('abc', '')", "['a', 'b', 'c']"},
    {"split('', '')", "[]"},
    {"split('a--b--c', '--')", "['a', 'b', 'c']"},
    {"split(12321, 2)", "['1', '3', '1']"},
    // contains, startsWith, endsWith
    {"contains([1, 2], 2)", "true"},
    {"contains([1, 2], '2')", "false"},
    {"contains(123, 2)", "true"},
    {"contains('abc', '')", "true"},
    {"contains('abc', 'B')", "false"},
    {"startsWith('abc', '')", "true"},
    {"startsWith('ab', 'abc')", "false"},
    {"startsWith('abc', 'ab')", "true"},
    {"endsWith('abc', 'bc')", "true"},
    {"endsWith('abc', 'abcd')", "false"},
    // patterns
    {"test('abc', 'B')", "false"},
    {"test('abc', '(?i)B')", "true"},
    {"test('abc', '(')", "formula-regex: Invalid or too complex regular expression: regex parse error: missing ): ("},
    {"test(12, 2)", "true"},
    {"match('A1 B22', '\\\\d+')", "['1', '22']"},
    {"match('abc', 'x*')", "['', '', '', '']"},
    {"match('abc', 'z')", "[]"},
    {"match('aab', 'a*')", "['aa', '']"},
    {"match('h\u00e9', '')", "['', '', '']"},
    {"match('caf\u00e9 na\u00efve', '\\\\w+')", "['caf\u00e9', 'na\u00efve']"},
    {"match('x\u0663\u0664y', '\\\\d+')", "['\u0663\u0664']"},
    {"replace('1-2-3', '-', ':')", "'1:2-3'"},
    {"replaceAll('1-2-3', '-', ':')", "'1:2:3'"},
    {"replaceAll('abc', '(b)', '[$1]')", "'a[b]c'"},
    {"replaceAll('abc', 'b', '$$')", "'a$c'"},
    {"replace('a.b', '.', 'x')", "'x.b'"},
    {"replace('abc', 'z', 'x')", "'abc'"},
    {"replace('ab', '(?P<first>a)(b)', '${2}${first}$0')", "'baab'"},
    {"replace('ab', '(?<first>a)', '<$first>')", "'<a>b'"},
    {"replace('ab', '(a)', '[$1a|${1}a|$9|$]')", "'[|aa||$]b'"},
    {"replaceAll('aaa', 'a*', '-')", "'-'"},
    {"replaceAll('abc', '', '-')", "'-a-b-c-'"},
};

TEST(TextFunctions, WorkedExamples) {
    for (const auto& c : kCases) EXPECT_EQ(run(c.formula), c.want) << c.formula;
}

wf::FormulaInputs text_input(std::string name, std::string text) {
    wf::FormulaInputs inputs;
    inputs[name] = wf::FormulaValue::of_text(std::move(text));
    return inputs;
}

TEST(TextFunctions, Limits) {
    EXPECT_EQ(run("repeat(prop('t'), 2000)", text_input("t", std::string(100, 'x'))),
              "formula-text-limit: Formula text exceeds the 131072 byte limit");
    EXPECT_EQ(run("length(repeat(prop('t'), 2))", text_input("t", std::string(65536, 'x'))), "131072");
    EXPECT_EQ(run("length(prop('t') + 'x')", text_input("t", std::string(131072, 'x'))),
              "formula-text-limit: Formula text exceeds the 131072 byte limit");
    EXPECT_EQ(run("split(prop('t'), ',')", text_input("t", std::string(2048, ','))),
              "formula-list-limit: Formula list exceeds the 2048 item limit");
    EXPECT_EQ(run("length(split(prop('t'), ','))", text_input("t", std::string(2047, ','))), "2048");
    EXPECT_EQ(run("match(prop('t'), 'x')", text_input("t", std::string(2049, 'x'))),
              "formula-list-limit: Formula list exceeds the 2048 item limit");
    EXPECT_EQ(run("test('a', prop('p'))", text_input("p", std::string(2049, 'a'))),
              "formula-regex-limit: Regular expression exceeds the 2048 byte limit");
    EXPECT_EQ(run("test('a', prop('p'))", text_input("p", std::string(2048, 'a'))), "false");
    // Output bound: 2,000 bytes with 100 one-byte matches; '$0' adds 1 × 2,000 - 1 per match and
    // passes 131,072 at the 33rd; a plain replacement stays at 2,000.
    std::string t;
    for (int i = 0; i < 100; ++i) t += "m" + std::string(19, '.');
    EXPECT_EQ(run("replaceAll(prop('t'), 'm', '$0')", text_input("t", t)),
              "formula-text-limit: Formula text exceeds the 131072 byte limit");
    EXPECT_EQ(run("length(replaceAll(prop('t'), 'm', 'x'))", text_input("t", t)), "2000");
    // Patterns whose program passes the compiled-size bound; the longest pattern of Unicode classes is
    // refused without RE2 parsing all of it.
    std::string classes;
    for (int i = 0; i < 1024; ++i) classes += "\\w";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("test('a', prop('p'))", text_input("p", classes)),
              "formula-regex: Invalid or too complex regular expression: regex parse error: pattern too large - "
              "compile failed");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(run("test('a', '\\\\w{100}')"),
              "formula-regex: Invalid or too complex regular expression: regex parse error: pattern too large - "
              "compile failed");
    EXPECT_EQ(run("test('a', '(((a{100}){100}){100})')").substr(0, 64),
              "formula-regex: Invalid or too complex regular expression: regex ");
}

TEST(TextFunctions, MatchesKeepCharactersWhole) {
    // \B holds between the bytes of one character; no match may begin there, so results and
    // replacements stay UTF-8. \C (one byte) is refused.
    const std::vector<Case> cases = {
        {"replaceAll('€€', '\\\\B', '|')", "'|€|€|'"},
        {"match('€€', '\\\\B')", "['', '', '']"},
        {"replaceAll('日本', '', '-')", "'-日-本-'"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.formula), c.want) << c.formula;
    for (const char* f : {"test('a', '\\\\C')", "replaceAll('é', '[\\\\C]', 'x')", "match('é', 'a|\\\\C+')"})
        EXPECT_EQ(
            run(f),
            "formula-regex: Invalid or too complex regular expression: regex parse error: invalid escape sequence: \\C")
            << f;
    // Quoted, it is two literal characters.
    EXPECT_EQ(run("test('x\\\\Cy', '\\\\Q\\\\C\\\\E')"), "true");
}

// Seconds for one evaluation of `formula` over a text of `bytes` copies of `fill`.
double seconds_for(const std::string& formula, size_t bytes, char fill, std::string* shown = nullptr) {
    auto inputs = text_input("t", std::string(bytes, fill));
    auto start = std::chrono::steady_clock::now();
    auto r = eval_support::evaluate(formula, inputs);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (shown) *shown = eval_support::show(r);
    return s;
}

TEST(TextFunctions, RegexWorkIsBounded) {
    // A pattern whose automaton reads to the end of the text at every position, and one with a
    // program far over the size bound: both end with an error, and a 4x longer text takes no
    // longer than a generous multiple of the shorter one.
    const std::string step_limit = "formula-step-limit: Formula exceeded the 50000 evaluation step limit";
    std::string shown;
    for (const char* f : {"replaceAll(prop('t'), '(?:a*c)?', '')", "replaceAll(prop('t'), 'a*c|a', '')"}) {
        double small = seconds_for(f, 32768, 'a');
        double large = seconds_for(f, 131072, 'a', &shown);
        EXPECT_EQ(shown, step_limit) << f;
        EXPECT_LT(large, 8 * small + 0.5) << f << ": " << small << " s, then " << large << " s";
        EXPECT_LT(large, 10.0) << f;
    }
    std::string big;
    for (int i = 0; i < 131; ++i) big += "a{1000}";
    EXPECT_EQ(run("test('a', prop('p'))", text_input("p", big)),
              "formula-regex: Invalid or too complex regular expression: pattern too large - compile failed");
    // A program within the size bound whose one run would take seconds: refused before it runs.
    std::string mid;
    for (int i = 0; i < 16; ++i) mid += "a{1000}";
    wf::FormulaInputs both = text_input("t", std::string(16384, 'a'));
    both["p"] = wf::FormulaValue::of_text(mid);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(eval_support::show(eval_support::evaluate("test(prop('t'), prop('p'))", both)), step_limit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Ordinary work on the longest text passes: every word of 128 KiB, an address pattern of
    // Unicode classes (about 4,200 instructions), and a replacement at each of 2,000 places.
    std::string words;
    while (words.size() < 131072 - 8) words += "word ";
    EXPECT_EQ(run("length(match(prop('t'), '\\\\w+')) > 2000", text_input("t", words)),
              "formula-list-limit: Formula list exceeds the 2048 item limit");
    EXPECT_EQ(run("length(replaceAll(prop('t'), ' ', ''))", text_input("t", words.substr(0, 10000))), "8000");
    EXPECT_EQ(run("test(prop('t'), '[\\\\w.-]+@[\\\\w-]+\\\\.\\\\w+')", text_input("t", words)), "false");
}

TEST(TextFunctions, OutputBound) {
    auto re = std::get<korvel::utils::regex::Regex>(korvel::utils::regex::Regex::compile("m", {.perl_dialect = true}));
    wf::PatternCache cache;
    EXPECT_EQ(wf::replacement_output_bound(re, "m.m.", "xyz", true, cache), 4u - 2 + 6);
    EXPECT_EQ(wf::replacement_output_bound(re, "m.m.", "xyz", false, cache), 4u - 1 + 3);
    EXPECT_EQ(wf::replacement_output_bound(re, "m.m.", "$0", false, cache), 4u - 1 + 2 * 4);
}

// Budget charges of each function (a fresh budget; the evaluation itself charges 96 bytes, a strict
// call 48 per argument, literals their bytes).
TEST(TextFunctions, Charges) {
    auto used = [](const std::string& f) {
        wf::EvaluationMemoryBudget b(wf::kMaxConstructionBytes);
        auto r = eval_support::evaluate(formula_text::parse_definition(f), {}, &b);
        EXPECT_EQ(r.status, wf::FormulaResultStatus::Ready) << f << " " << eval_support::show(r);
        return b.used_bytes;
    };
    const uint64_t base = 96;
    EXPECT_EQ(used("format(true)"), base + 48 + 5 + 4);
    EXPECT_EQ(used("format(12)"), base + 48 + 32 + 2);
    EXPECT_EQ(used("lower('AB')"), base + 2 + 48 + 2 + 6);
    EXPECT_EQ(used("trim(' a ')"), base + 3 + 48 + 3 + 1);
    EXPECT_EQ(used("repeat('ab', 3)"), base + 2 + 96 + 2 + 6);
    EXPECT_EQ(used("substring('abc', 1)"), base + 3 + 96 + 3 + 12 + 2);
    EXPECT_EQ(used("split('a,b', ',')"), base + 4 + 96 + 4 + 96 + 2);
    EXPECT_EQ(used("contains([1], 1)"), base + 48 + 96);
    const uint64_t compile = 524288 + 112;
    EXPECT_EQ(used("test('a', 'a')"), base + 2 + 96 + 1 + 1 + compile + 1);
    // One pattern used twice in one evaluation compiles once.
    EXPECT_EQ(used("[test('a', 'a'), test('b', 'a')]"), base + 96 + 2 * (2 + 96 + 1 + 1) + compile + 1);
    EXPECT_EQ(used("match('a1', '[0-9]')"), base + 7 + 96 + 2 + 5 + compile + 5 + 48 + 1);
    EXPECT_EQ(used("replace('abc', 'b', 'x')"), base + 5 + 144 + 3 + 1 + 1 + compile + 1 + 3);
}

}  // namespace
