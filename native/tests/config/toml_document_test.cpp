// The format-preserving TOML document: round trips over a corpus of hand-written files, refusals
// that name their place, the nesting bound, and the editing operations the merge relies on.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include <time.h>

#include "config/app_config.hpp"
#include "config/toml.hpp"
#include "support.hpp"

namespace korvel::config::testing {
namespace {

// Found next to this source through __FILE__, so the source tree has to be present when the tests
// run.
const fs::path kCorpus = fs::path(__FILE__).parent_path() / "corpus";

// The order matters beyond tidy messages: the mutation test draws from one random sequence across
// the files, so another order would give other mutations.
std::vector<fs::path> corpus() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(kCorpus))
        if (e.path().extension() == ".toml") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The search resumes after the inserted text. Turning "\n" into "\r\n" would otherwise find the
// same line feed again and never end. `from` must not be empty, as an empty pattern matches at
// every position.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
    return s;
}

// Each file, and the same file with CRLF line endings, without its last line ending and after a
// byte-order mark, prints back byte for byte.
TEST(TomlDocument, CorpusPrintsBackUnchanged) {
    auto files = corpus();
    // Guards against an empty or moved corpus folder, with which the loop would check nothing.
    ASSERT_GE(files.size(), 7u);
    for (const auto& f : files) {
        std::string text = read_file(f);
        std::string trimmed = text;
        while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
        // The variants differ in length unless the text gives them nothing to change, so the byte
        // count in the trace tells which one failed.
        for (const std::string& variant : {text, replace_all(text, "\n", "\r\n"), trimmed, "\xEF\xBB\xBF" + text}) {
            SCOPED_TRACE(f.filename().string() + " (" + std::to_string(variant.size()) + " bytes)");
            try {
                EXPECT_EQ(toml::print(toml::parse(variant)), variant);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

// Damaged files: each mutation either still prints back byte for byte or is refused with a parse
// error; nothing else (no other exception, no crash under the sanitizers).
TEST(TomlDocument, MutatedCorpusRoundTripsOrIsRefused) {
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // below are not specified exactly, so another library may draw other mutations.
    std::mt19937 rng(7);
    // Mostly characters that mean something in TOML, so that edits hit the grammar. The bytes C3
    // and A9 form one letter together, but each alone is invalid UTF-8.
    const std::string alphabet = "=[]{}.,\"'#\n\r\t _-+:0123456789aeEtfinxob\\\x7f\xc3\xa9\x00";
    size_t accepted = 0, refused = 0;
    for (const auto& f : corpus()) {
        const std::string text = read_file(f);
        for (int i = 0; i < 400; ++i) {
            std::string m = text;
            for (int k = std::uniform_int_distribution<int>(1, 3)(rng); k > 0; --k) {
                // The position may equal the length. That is valid for an insertion, which then
                // appends, while the erasing and overwriting cases check for it and leave the text
                // alone.
                size_t at = std::uniform_int_distribution<size_t>(0, m.size())(rng);
                char c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
                switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
                    case 0:
                        m.insert(m.begin() + static_cast<long>(at), c);
                        break;
                    case 1:
                        if (at < m.size()) m.erase(at, 1);
                        break;
                    default:
                        if (at < m.size()) m[at] = c;
                }
            }
            try {
                // A mutant that parses must also survive the conversion to JSON, so the decoder
                // gets to see odd but valid documents as well.
                toml::Document d = toml::parse(m);
                ASSERT_EQ(toml::print(d), m);
                (void)decode::to_json(toml::TomlNode(d.root));
                ++accepted;
            } catch (const toml::ParseError&) {
                // Only ParseError is counted here; any other exception escapes the loop and fails
                // the test.
                ++refused;
            }
        }
    }
    // Both outcomes have to be common among the 400 mutants of each file. A parser that refused,
    // or accepted, nearly everything would otherwise go unnoticed.
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(refused, 100u);
}

TEST(TomlDocument, CorpusReadsAsAnIndependentReaderReadsIt) {
    for (const auto& f : corpus()) {
        SCOPED_TRACE(f.filename().string());
        expect_tomli_agrees(f);
    }
}

// Without its reader the cross-check fails instead of passing unchecked.
TEST(TomlDocument, CrossCheckFailsWhenItsReaderIsMissing) {
    // The macro passes only if the statement raises one fatal failure whose message contains the
    // given text. It runs the statement in a static function, which may use kCorpus but no local
    // variable of the test.
    EXPECT_FATAL_FAILURE(expect_tomli_agrees(kCorpus / "config.toml", "/nonexistent/python3"), "cannot run");
}

TEST(TomlDocument, AHandEditedConfigReadsAsTheRecord) {
    // The checks below go with the contents of corpus/config.toml, so an edit to that file may
    // need a matching edit here.
    AppConfig c = from_toml(toml::parse(read_file(kCorpus / "config.toml")));
    EXPECT_EQ(c.appearance.color_scheme, ColorScheme::Dark);
    EXPECT_EQ(c.appearance.dark_theme, "my.theme");
    EXPECT_EQ(c.layout.file_list_width, 360u);
    EXPECT_EQ(c.layout.preview_pane_width, 360u);
    EXPECT_EQ(c.explorer.view_mode, ExplorerViewMode::Thumbnails);
    EXPECT_EQ(c.explorer.hidden_file_globs, (std::vector<std::string>{".DS_Store", "*.pyc", "node_modules"}));
    // The vectors compare in order, so size has to stay the first criterion and name the second.
    EXPECT_EQ(c.explorer.default_sort_criteria,
              (std::vector<ExplorerDefaultSortCriterion>{{"size", SortOrder::Desc}, {"name", SortOrder::Asc}}));
    // Compared as parsed JSON, so neither spacing nor the order of the members matters.
    EXPECT_EQ(c.explorer.default_filter_group, json::parse(R"({"children": [], "logic": "and"})"));
    // The colons mean this key has to be quoted in the TOML file. at() throws if the entry is
    // absent, which also fails the test.
    EXPECT_EQ(c.metadata.display_as_defaults.at("meta:exif:DateTimeOriginal"), "date-iso");
    EXPECT_EQ(
        c.pathbar,
        json::parse(
            R"({"version": 3, "customGroups": [], "items": [{"type": "command", "commandId": "core.nav.back"}]})"));
}

TEST(TomlDocument, RefusalsNameTheLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Lines and columns count from 1, and a position names the character at which reading stopped
    // making sense. In `a = { b = 1, }` that is column 14, the closing brace, not the comma in
    // column 12. A bad number or date is reported at its first character, and a bad table header
    // at the key inside the brackets, hence column 2 for `[a]`. 9223372036854775808 is one more
    // than the largest signed 64-bit integer, and 2023 has no 29 February.
    const std::vector<Case> cases = {
        {"a = 1\nb = \n", "expected a value at line 2 column 5"},
        {"a = 1\n\n  b 1\n", "expected `=` after the key, found `1` at line 3 column 5"},
        {"a = \"open\n", "newline in a single-line string at line 1 column 10"},
        {"a = \"\\q\"", "invalid escape sequence `\\q` at line 1 column 6"},
        {"a = \"\\uD800\"", "unicode escape for U+D800 is not a scalar value at line 1 column 6"},
        {"a = 01", "invalid integer `01` at line 1 column 5"},
        {"a = 1__0", "invalid integer `1__0` at line 1 column 5"},
        {"a = 0x", "invalid integer `0x` at line 1 column 5"},
        {"a = 0xFFFFFFFFFFFFFFFF", "integer `0xFFFFFFFFFFFFFFFF` is out of range at line 1 column 5"},
        {"a = 9223372036854775808", "integer `9223372036854775808` is out of range at line 1 column 5"},
        {"a = 1.", "invalid float `1.` at line 1 column 5"},
        {"a = 2023-02-29", "invalid date-time `2023-02-29` at line 1 column 5"},
        {"a = 07:32", "invalid time `07:32` at line 1 column 5"},
        {"a = [1 2]", "expected `,` or `]` in an array, found `2` at line 1 column 8"},
        {"a = { b = 1, }", "trailing comma in an inline table at line 1 column 14"},
        {"a = { b = 1\n}", "newline in an inline table at line 1 column 12"},
        {"a = 1 b = 2", "expected a newline after a value, found `b` at line 1 column 7"},
        {"[a]\n[a]", "table `a` is defined twice at line 2 column 2"},
        {"a = 1\na = 2", "duplicate key `a` at line 2 column 1"},
        {"a.b = 1\n[a]", "table `a` is defined twice at line 2 column 2"},
        {"a = {}\n[a.b]", "cannot define table `a.b`: `a` is a value at line 2 column 2"},
        {"[a.b]\n[a]\nb.c = 1", "cannot add keys to table `b` here: it is defined elsewhere at line 3 column 1"},
        {"a = [1]\n[[a]]", "cannot define array of tables `a`: the key is already defined at line 2 column 3"},
        {"# \x01", "control character U+0001 in a comment at line 1 column 3"},
        {"a = 1\r", "carriage return without a line feed at line 1 column 6"},
        {"a = \"\xc3\x28\"", "invalid UTF-8 at line 1 column 6"},
        {"a = tru", "invalid value `tru` at line 1 column 5"},
        {"\"\"\"k\"\"\" = 1", "a multi-line string cannot be a key at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            toml::parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const toml::ParseError& e) {
            // The whole message is compared, so a change of wording in the parser has to be
            // repeated in the table above.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(TomlDocument, NestingIsBounded) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Gives a key of 5001 parts, used both before an equals sign and inside a table header.
    std::string dotted = "a";
    for (int i = 0; i < 5000; ++i) dotted += ".a";
    // The columns show where the bound takes effect. Brackets start in column 5, so column 132 is
    // the 128th one. Each `{b=` takes three columns, and 5 + 3 × 127 = 386 is again the 128th
    // level. Key parts start at every second column, so 257 is the 129th part, and the bracket of
    // a header moves it to 258. A second `{` directly after the first is refused earlier, since a
    // key has to come first.
    const std::vector<Case> cases = {
        {"a = " + std::string(200000, '['), "values nested too deeply at line 1 column 132"},
        {"a = " + std::string(200000, '{'), "expected a key, found `{` at line 1 column 6"},
        {[] {
             std::string s = "a = ";
             for (int i = 0; i < 100000; ++i) s += "{b=";
             return s;
         }(),
         "values nested too deeply at line 1 column 386"},
        {dotted + " = 1", "key nested too deeply at line 1 column 257"},
        {"[" + dotted + "]", "key nested too deeply at line 1 column 258"},
    };
    for (const auto& c : cases) {
        try {
            toml::parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const toml::ParseError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Up to the bound is fine, and reads through the decoder.
    std::string ok = "a = " + std::string(decode::kMaxDepth - 1, '[') + std::string(decode::kMaxDepth - 1, ']');
    toml::Document doc = toml::parse(ok);
    EXPECT_EQ(toml::print(doc), ok);
    EXPECT_NO_THROW(decode::to_json(toml::TomlNode(doc.root)));
}

TEST(TomlDocument, EditsKeepTheDecorationTheyShould) {
    toml::Document doc = toml::parse("# above\nkey   =   \"old\"   # after\nother = [\n  1, # one\n]\n");
    toml::Table& root = doc.root;
    // Only the value changes: the wide spacing around the equals sign and the comment after it
    // stay. The new text contains double quotes, so it is printed between single quotes, without
    // escapes.
    root.replace_with_value(*root.find("key"), toml::Value::string("new \"text\""));
    // The comment inside the old array belongs to the value and goes with it.
    root.replace_with_value(*root.find("other"), toml::Value::integer(7));
    root.append_value("added", toml::Value::boolean(true));
    EXPECT_EQ(toml::print(doc), "# above\nkey   =   'new \"text\"'   # after\nother = 7\nadded = true\n");

    toml::Document inl = toml::parse("t = { a = 1, b.c = 2 } # inline\n");
    toml::Table std_table = toml::to_standard_table(inl.root.find("t")->item.value());
    std::vector<std::string> keys;
    for (const auto& e : std_table.entries) keys.push_back(e.key);
    // The dotted key `b.c` shows up as one entry `b` that holds `c`, so two keys are expected and
    // not three.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std_table.kind, toml::TableKind::Header);
    // The converted table takes the place of the inline value under the same key. The checks below
    // do not fix the printed layout, only that it reads back as the same data.
    inl.root.find("t")->item = std::move(std_table);
    std::string printed = toml::print(inl);
    EXPECT_EQ(from_toml(toml::parse(printed)), from_toml(toml::parse("t = { a = 1, b.c = 2 }")));
    EXPECT_EQ(decode::to_json(toml::TomlNode(toml::parse(printed).root)),
              json::parse(R"({"t": {"a": 1, "b": {"c": 2}}})"));

    toml::Document removal = toml::parse("a = 1\n# about b\nb = 2\nc = 3\n");
    // The comment line above `b` is removed with it, as the printed text shows. A second removal
    // finds nothing and returns false.
    EXPECT_TRUE(removal.root.remove("b"));
    EXPECT_FALSE(removal.root.remove("b"));
    EXPECT_EQ(toml::print(removal), "a = 1\nc = 3\n");
}

TEST(TomlDocument, NewValuesAreWrittenAsTomlReadsThem) {
    struct Case {
        toml::Value v;
        const char* text;
    };
    // Strings take the form that needs least escaping: double quotes for plain text, single quotes
    // around a backslash, and double quotes with escapes when both kinds of quote or control
    // characters occur. The float 1 is written as 1.0, because a bare 1 would read back as an
    // integer.
    const std::vector<Case> cases = {
        {toml::Value::string("plain"), "\"plain\""},
        {toml::Value::string("C:\\dir"), "'C:\\dir'"},
        {toml::Value::string("it's \"both\""), "\"it's \\\"both\\\"\""},
        {toml::Value::string("line\nbreak\x01\x7f"), "\"line\\nbreak\\u0001\\u007F\""},
        {toml::Value::floating(1), "1.0"},
        {toml::Value::floating(-0.5), "-0.5"},
        {toml::Value::floating(1e300), "1e+300"},
        {toml::Value::floating(std::numeric_limits<double>::infinity()), "inf"},
        {toml::Value::integer(INT64_MIN), "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toml::value_repr(c.v), c.text);
        toml::Document d = toml::parse(std::string("x = ") + c.text);
        // A reference into `d`, which therefore has to live until the checks below are done.
        const auto& back = d.root.find("x")->item.value();
        EXPECT_EQ(back.kind(), c.v.kind());
        EXPECT_EQ(toml::value_repr(back), c.text);
    }
    // Letters, digits, `_` and `-` need no quotes. Unquoted, `a.b` would mean key b in table a,
    // and an empty key could not be written at all.
    EXPECT_EQ(toml::key_repr("plain_key-1"), "plain_key-1");
    EXPECT_EQ(toml::key_repr("a.b"), "\"a.b\"");
    EXPECT_EQ(toml::key_repr(""), "\"\"");
}

// Reading time grows with the size of the text, not with its square: four times the keys (or the
// values on one line) take about four times as long. The best of two runs of each size is compared.
TEST(TomlDocument, ReadingTimeGrowsLinearly) {
    // Each generator makes one shape of input that grows with n: many keys in one table, many
    // values on a single line, and many table headers.
    auto plain = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "key_" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
        return s;
    };
    auto one_line = [](size_t n) {
        std::string s = "globs = [";
        for (size_t i = 0; i < n; ++i) s += (i ? ", \"*.g" : "\"*.g") + std::to_string(i) + "\"";
        return s + "]\n";
    };
    auto sections = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += "[t" + std::to_string(i) + "]\nk = " + std::to_string(i) + "\n";
        return s;
    };
    // The reading thread's own processor time, the best of seven runs of each size, the two sizes
    // interleaved. Wall time would not do: on a machine with more work than processors a run loses
    // time slices in proportion to its length, but a run shorter than a slice may lose none, so the
    // larger text came out more than 9 times slower with a linear reader.
    auto cpu_now = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    };
    // Covers parsing and the conversion to the record. The text is built beforehand and the
    // document is destroyed after the second clock reading, so neither is counted.
    auto time_of = [&](const std::string& text) {
        double t0 = cpu_now();
        toml::Document d = toml::parse(text);
        (void)from_toml(d);
        return cpu_now() - t0;
    };
    struct Case {
        const char* name;
        std::function<std::string(size_t)> make;
        size_t n;
    };
    for (const Case& c : {Case{"plain keys", plain, 3000}, Case{"one-line array", one_line, 8000},
                          Case{"table headers", sections, 1500}}) {
        const std::string small_text = c.make(c.n), large_text = c.make(4 * c.n);
        // Starts far above any real time, so the first run replaces it. Keeping the minimum picks
        // the run that was disturbed least.
        double small = 1e9, large = 1e9;
        for (int r = 0; r < 7; ++r) {
            small = std::min(small, time_of(small_text));
            large = std::min(large, time_of(large_text));
        }
        // Linear work gives about 4; quadratic work would give 16.
        EXPECT_LT(large / small, 9.0) << c.name << ": " << small << " s for " << c.n << ", " << large << " s for "
                                      << 4 * c.n;
    }
}

}  // namespace
}  // namespace korvel::config::testing
