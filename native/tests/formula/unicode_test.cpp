// The Unicode side of the text functions, checked against outside references: the classes \d \w \s
// against the Unicode data files (Debian's unicode-data), the regex dialect against ripgrep (whose
// engine speaks the same dialect) where the two agree, and case mapping against Node's toUpperCase
// and toLowerCase.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "formula/eval_support.hpp"
#include "utils/regex.hpp"

namespace {

namespace wf = korvel::services::workspace_formula;
namespace rx = korvel::utils::regex;
using CodePoints = std::set<char32_t>;

// The code points given a property in a Unicode data file ("0041..005A ; Alphabetic # …").
CodePoints read_property(const std::string& file, const std::set<std::string>& values) {
    // A file that cannot be opened fails the expectation but still yields an empty set; the
    // caller's size checks are what stop the test.
    std::ifstream in("/usr/share/unicode/" + file);
    EXPECT_TRUE(in) << file;
    CodePoints out;
    std::string line;
    while (std::getline(in, line)) {
        // The comment goes first, so that a semicolon inside it is not taken for the field
        // separator. Blank and comment-only lines then have no semicolon and are skipped.
        auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        auto semi = line.find(';');
        if (semi == std::string::npos) continue;
        std::string range = line.substr(0, semi), value = line.substr(semi + 1);
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        range = trim(range);
        value = trim(value);
        // The value is everything after the first semicolon and must match as a whole, so a line
        // with further fields does not count as its first one.
        if (!values.count(value)) continue;
        auto dots = range.find("..");
        char32_t a = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
        char32_t b =
            dots == std::string::npos ? a : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
        // Both ends belong to the range. Surrogates are dropped because they are not characters
        // and have no UTF-8 form.
        for (char32_t c = a; c <= b; ++c)
            if (c < 0xD800 || c > 0xDFFF) out.insert(c);
    }
    return out;
}

// Ends are inclusive, as in read_property, so the two sets compare directly. Surrogates are not
// filtered here: a class range that covered them would show up as a difference.
CodePoints of_ranges(const std::vector<std::pair<char32_t, char32_t>>& ranges) {
    CodePoints out;
    for (auto [a, b] : ranges)
        for (char32_t c = a; c <= b; ++c) out.insert(c);
    return out;
}

// Encodes one code point: U+20AC takes the three-byte branch and gives E2 82 AC. Nothing is
// checked here, so callers must keep out surrogates and values above U+10FFFF.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80)
        s += static_cast<char>(c);
    else if (c < 0x800)
        s += static_cast<char>(0xC0 | (c >> 6)), s += static_cast<char>(0x80 | (c & 0x3F));
    else if (c < 0x10000)
        s += static_cast<char>(0xE0 | (c >> 12)), s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            s += static_cast<char>(0x80 | (c & 0x3F));
    else
        s += static_cast<char>(0xF0 | (c >> 18)), s += static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), s += static_cast<char>(0x80 | (c & 0x3F));
    return s;
}

TEST(FormulaUnicode, ClassesMatchTheUnicodeData) {
    CodePoints digits = read_property("extracted/DerivedGeneralCategory.txt", {"Nd"});
    CodePoints space = read_property("PropList.txt", {"White_Space"});
    // \w is a union of Alphabetic, the marks (Mn, Mc, Me), decimal digits, connector punctuation
    // such as the underscore, and the join controls. The sets are built from the data files alone,
    // so they do not depend on the tables under test.
    CodePoints word = read_property("DerivedCoreProperties.txt", {"Alphabetic"});
    for (char32_t c : read_property("extracted/DerivedGeneralCategory.txt", {"Mn", "Mc", "Me", "Nd", "Pc"}))
        word.insert(c);
    for (char32_t c : read_property("PropList.txt", {"Join_Control"})) word.insert(c);
    // Guards against an unread or wrongly parsed file, which would leave a set too small to
    // compare against.
    ASSERT_GT(digits.size(), 600u);
    ASSERT_EQ(space.size(), 25u);
    EXPECT_EQ(of_ranges(rx::perl_class_ranges('d')), digits);
    EXPECT_EQ(of_ranges(rx::perl_class_ranges('s')), space);
    EXPECT_EQ(of_ranges(rx::perl_class_ranges('w')), word);

    // The compiled classes, probed at both ends of every range and just outside them.
    rx::Options o;
    o.perl_dialect = true;
    struct Probe {
        std::string pattern;
        // A reference, so the sets must outlive the probes; they are locals of the test and do.
        const CodePoints& set;
        bool negated;
    };
    // Negation is tried outside a class, inside one and doubled: [^\D] is \d again, hence negated
    // is false for it.
    for (const auto& p :
         {Probe{"^\\d$", digits, false}, Probe{"^\\w$", word, false}, Probe{"^\\s$", space, false},
          Probe{"^[\\W]$", word, true}, Probe{"^[^\\D]$", digits, false}, Probe{"^\\S$", space, true}}) {
        auto re = std::get<rx::Regex>(rx::Regex::compile(p.pattern, o));
        std::set<char32_t> probes;
        // Only edges are probed, since a search for every code point would be slow and a wrong
        // range shows at its ends. For 0030..0039 this adds 002F and 0030, then 0039 and 003A.
        for (char32_t c : p.set) {
            if (!p.set.count(c - 1)) probes.insert(c), probes.insert(c - 1);
            if (!p.set.count(c + 1)) probes.insert(c), probes.insert(c + 1);
        }
        for (char32_t c : probes) {
            // The neighbours can fall on surrogates or beyond the last code point, which utf8 must
            // not be given. The neighbour below 0 would wrap to a huge value and is dropped here
            // too.
            if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) continue;
            // Membership differs from `negated` exactly when a match is due: a member gives 1 !=
            // false, true for \d, and 1 != true, false for \S.
            EXPECT_EQ(re.search(utf8(c)), p.set.count(c) != p.negated) << p.pattern << " U+" << std::hex << uint32_t(c);
        }
    }
}

// Runs a command and returns what it printed on standard output.
std::string run_tool(const std::vector<std::string>& argv) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Only standard output goes to the pipe; what the tool prints on standard error still
        // appears with the test's own output.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        // The arguments reach the tool without a shell, so patterns full of backslashes, quotes
        // and dollar signs need no escaping. execvp wants a null pointer at the end of the list.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit ends the child without flushing the stdio buffers it
        // copied from the test process. The caller then sees an empty output.
        _exit(127);
    }
    // The parent has to close its copy of the write end, or read would never report the end of the
    // output.
    close(out[1]);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after reading to the end: a tool with more output than the pipe holds would
    // otherwise block on writing while the parent blocked here.
    waitpid(pid, &status, 0);
    return s;
}

// mkstemp fills in the X's of `name` in place, so the array must be writable. The caller removes
// the file.
std::string temp_file(const std::string& content) {
    char name[] = "/tmp/korvel-formula-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return name;
}

// match() of the formula language and `rg -o` print the same matches (neither pattern nor text
// holds a line feed, and no pattern matches the empty text, which rg does not print).
TEST(FormulaUnicode, DialectAgreesWithRipgrep) {
    struct Case {
        std::string pattern, text;
    };
    // Several rows turn on preference, not just on what can match: a|ab on "ab" takes "a" because
    // the first alternative wins, and (?U) swaps greed, so a+ finds three single letters in "aaa"
    // and a+? finds one run.
    const std::vector<Case> cases = {
        {"\\d+", "A1 B22 \u0663\u0664 \uff17"},
        {"\\w+", "caf\u00e9 na\u00efve \u24b6b x\u200dy \u2160\u2161 _k"},
        {"\\W+", "a, b\u3000c"},
        {"\\s+", "a \u3000\u00a0 b\tc"},
        {"\\S+", "a \u3000\u00a0 b\tc"},
        {"[^\\W\\d]+", "ab12cd\u0663e"},
        {"[\\d\\s]+", "a1 2b"},
        {"\\p{Greek}+", "abc \u03b1\u03b2\u03b3 def"},
        {"\\p{L}+", "a1\u00e9\u4e2d"},
        {"\\p{Lu}", "aBcD\u00c9"},
        {"\\pN+", "x\u00bd12\u2167y"},
        {"\\P{L}+", "ab12-cd"},
        {"\\p{Alphabetic}+", "ab\u24b6\u0345c1"},
        {"(?i)stra\u00dfe", "STRA\u00dfE Stra\u00dfe"},
        {"(?i)\u03c3+", "\u03a3\u03c3\u03c2"},
        {"(?i:ab)c", "ABc ABC abc"},
        {"a(?i)b", "aB AB ab"},
        {"(?x) a \\  b # a comment", "a b ab"},
        {"(?x)[ a b ]+", "abba c"},
        {"(?x: a b )c", "abc a bc"},
        {"(?x)a(?-x: b)", "a b ab"},
        {"a+?", "aaa"},
        {"(?U)a+", "aaa"},
        {"(?U)a+?", "aaa"},
        {"a{2,3}", "aaaaaaa"},
        {"a{2}", "aaaaa"},
        {"a|ab", "ab"},
        {"(?:ab|a)c|b", "abc ac b"},
        {"(?P<n>b)c", "abcbc"},
        {"[[:alpha:]]+", "ab1\u00e9c"},
        {"\\x{e9}|\\x41", "A\u00e9e"},
        {"...", "h\u00e9llo w"},
        {"^a|b$", "ab aab"},
        {"\\bfoo\\b", "foo food foo_ foo-bar"},
        {"[a-c]+", "abcdcba"},
        {"[^a-c]+", "abcdcba"},
        {"[]a]+", "a]b"},
        {"\\.\\*", "a.*b"},
    };
    for (const auto& c : cases) {
        std::string file = temp_file(c.text + "\n");
        // The options strip file names, line numbers and colours, leaving one bare match per line.
        // -e marks the next argument as the pattern whatever it begins with.
        std::string rg =
            run_tool({"rg", "-o", "--no-filename", "--no-line-number", "--color", "never", "-e", c.pattern, file});
        unlink(file.c_str());
        wf::FormulaInputs inputs;
        inputs["t"] = wf::FormulaValue::of_text(c.text);
        // Passed as a property, the pattern skips the escapes of a formula's string literal, so
        // both engines get the same characters.
        inputs["p"] = wf::FormulaValue::of_text(c.pattern);
        auto r = eval_support::evaluate("match(prop('t'), prop('p'))", inputs);
        ASSERT_EQ(r.status, wf::FormulaResultStatus::Ready) << c.pattern << ": " << eval_support::show(r);
        std::string ours;
        for (const auto& item : r.value.items) ours += item.text + "\n";
        EXPECT_EQ(ours, rg) << c.pattern << " on " << c.text;
    }
}

// Maps texts with Node: [[upper, lower], …].
nlohmann::json node_case_mappings(const std::vector<std::string>& texts) {
    std::string in = temp_file(nlohmann::json(texts).dump());
    // With -e there is no script path, so argv[1] is the first argument after the script: the file
    // of texts. A file also avoids the length limit on arguments.
    std::string script =
        "const t = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        "process.stdout.write(JSON.stringify(t.map(s => [s.toUpperCase(), s.toLowerCase()])));";
    std::string out = run_tool({"node", "-e", script, in});
    unlink(in.c_str());
    return nlohmann::json::parse(out);
}

std::string formula_case(const char* function, const std::string& text) {
    wf::FormulaInputs inputs;
    inputs["t"] = wf::FormulaValue::of_text(text);
    auto r = eval_support::evaluate(std::string(function) + "(prop('t'))", inputs);
    EXPECT_EQ(r.status, wf::FormulaResultStatus::Ready);
    return r.value.text;
}

// upper() and lower() against Node over every code point up to U+1FFFF, one by one and in runs (so
// the final-sigma rule meets its contexts), and a few texts chosen for their special mappings.
// Node carries a newer Unicode than the system's ICU: characters are compared where both versions
// know every character involved (assigned by the Unicode data files' version, DerivedAge.txt).
TEST(FormulaUnicode, CaseMappingAgreesWithNode) {
    CodePoints known;
    {
        std::ifstream in("/usr/share/unicode/DerivedAge.txt");
        std::string line;
        while (std::getline(in, line)) {
            auto semi = line.find(';');
            if (line.empty() || line[0] == '#' || semi == std::string::npos) continue;
            // The range ends at the first space or semicolon, whichever comes first, so no
            // trimming is needed.
            std::string range = line.substr(0, line.find_first_of(" ;"));
            auto dots = range.find("..");
            char32_t a = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
            char32_t b =
                dots == std::string::npos ? a : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
            for (char32_t c = a; c <= b; ++c) known.insert(c);
        }
    }
    ASSERT_GT(known.size(), 200000u);
    // Decodes UTF-8 by hand and expects well-formed text. The first byte gives the length n, and
    // 0x7F >> n masks off its marker bits: for C3 A9, n is 2, C3 & 1F is 3, and (3 << 6) | 29 is
    // E9.
    auto all_known = [&](const std::string& s) {
        for (size_t i = 0; i < s.size();) {
            auto c = static_cast<unsigned char>(s[i]);
            size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            char32_t cp = n == 1 ? c : c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            if (!known.count(cp)) return false;
            i += n;
        }
        return true;
    };
    std::vector<std::string> singles;
    for (char32_t c = 0x20; c < 0x20000; ++c)
        if ((c < 0xD800 || c > 0xDFFF) && known.count(c)) singles.push_back(utf8(c));
    // One call maps all the characters, since starting Node for each of them would be far too
    // slow.
    auto single_maps = node_case_mappings(singles);
    ASSERT_EQ(single_maps.size(), singles.size());
    // Chosen for mappings that change the length, such as ß to SS, and for sigma at the start,
    // middle and end of words, alone, and beside combining marks.
    std::vector<std::string> texts = {"stra\u00dfe",
                                      "\u03a3\u0391\u03a3",
                                      "\u1f48\u0394\u03a5\u03a3\u03a3\u0395\u038e\u03a3",
                                      "\u0130stanbul",
                                      "\u01c5",
                                      "\ufb01",
                                      "\u0149",
                                      "\u03a3",
                                      "a\u03a3 b",
                                      "\u0391\u03a3.",
                                      "\u0587",
                                      "\U00010400",
                                      "\u0390",
                                      "\u03a3\u0345",
                                      "A\u03a3\u0301b",
                                      "\u1e9e",
                                      "\u0345\u03a3"};
    // Characters one by one (each between spaces) and in runs.
    std::string spaced, run;
    size_t compared = 0;
    for (size_t i = 0; i < singles.size(); ++i) {
        std::string up = single_maps[i][0], low = single_maps[i][1];
        if (!all_known(up) || !all_known(low)) continue;  // mapped differently once Unicode added a partner
        ++compared;
        spaced += singles[i] + " ";
        run += singles[i];
        // Chunks of about 4,000 bytes stay far below the formula text limit and narrow down a
        // failure. clear() gives the moved-from string a definite empty state before it is filled
        // again.
        if (spaced.size() > 4000) texts.push_back(std::move(spaced)), spaced.clear();
        if (run.size() > 4000) texts.push_back(std::move(run)), run.clear();
    }
    texts.push_back(spaced);
    texts.push_back(run);
    // Keeps the filter above from quietly skipping so many characters that the comparison proves
    // little.
    EXPECT_GT(compared, 80000u);
    auto maps = node_case_mappings(texts);
    ASSERT_EQ(maps.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // Comparing inside EXPECT_TRUE keeps a failure to the text's index instead of printing
        // thousands of characters.
        EXPECT_TRUE(formula_case("upper", texts[i]) == maps[i][0].get<std::string>()) << "upper of text " << i;
        EXPECT_TRUE(formula_case("lower", texts[i]) == maps[i][1].get<std::string>()) << "lower of text " << i;
    }
}

// What the dialect takes beyond ripgrep's line-oriented view: dot and line feeds, multi-line anchors.
TEST(FormulaUnicode, LineFlags) {
    // \B between two word characters after a previous match (ripgrep's -o loses that context).
    EXPECT_EQ(eval_support::run("match('foo boot', '\\\\Bo\\\\B')"), "['o', 'o', 'o']");
    // The pattern is a property here, so "\\w" in C++ is already \w; the literal in the check
    // above needs its backslashes doubled once more.
    auto run = [](const std::string& pattern) {
        wf::FormulaInputs inputs;
        inputs["t"] = wf::FormulaValue::of_text("ab\ncd\n");
        inputs["p"] = wf::FormulaValue::of_text(pattern);
        return eval_support::show(eval_support::evaluate("match(prop('t'), prop('p'))", inputs));
    };
    EXPECT_EQ(run("b.c"), "[]");
    EXPECT_EQ(run("(?s)b.c"), "['b\nc']");
    EXPECT_EQ(run("^\\w"), "['a']");
    EXPECT_EQ(run("(?m)^\\w"), "['a', 'c']");
    // Without (?m), $ holds only at the very end of the text, not before a final line feed. The
    // last character is a line feed, so no word character qualifies.
    EXPECT_EQ(run("\\w$"), "[]");
    EXPECT_EQ(run("(?m)\\w$"), "['b', 'd']");
    EXPECT_EQ(run("\\p{Nope}"),
              "formula-regex: Invalid or too complex regular expression: regex parse error: Unicode property not "
              "found: Nope");
    EXPECT_EQ(
        run("(a)\\1"),
        "formula-regex: Invalid or too complex regular expression: regex parse error: invalid escape sequence: \\1");
    // Look-ahead is refused like the back-reference above. Only the first 58 characters, the fixed
    // prefix, are compared, which leaves the engine's own wording open.
    EXPECT_EQ(run("a(?=b)").substr(0, 58), "formula-regex: Invalid or too complex regular expression: ");
}

}  // namespace
