// Name patterns, the regex facade and the content search of one file.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "services/search/matchers.hpp"
#include "support/temp_dir.hpp"
#include "utils/regex.hpp"

using namespace korvel::services::search;
using korvel::testing::TempDir;

namespace {

bool name_matches(const std::string& text, SearchMode mode, bool cs, const std::string& name) {
    auto p = CompiledPattern::compile(text, mode, cs);
    EXPECT_TRUE(std::holds_alternative<CompiledPattern>(p)) << text;
    return std::get<CompiledPattern>(p).matches(name);
}

ContentMatcher content(const std::string& text, SearchMode mode, bool cs = false) {
    SearchQuery q;
    q.text = text;
    q.target = SearchTarget::Content;
    q.mode = mode;
    q.case_sensitive = cs;
    return *compile_text_matchers(q, true).content;
}

std::variant<std::monostate, SearchPreview, std::string> search_file(const std::string& bytes, const ContentMatcher& m) {
    TempDir d;
    std::string p = (d / "f").string();
    std::ofstream(p, std::ios::binary) << bytes;
    ContentSearcher s;
    return content_preview_for_file(p, m, s);
}

std::optional<SearchPreview> hit(const std::string& bytes, const ContentMatcher& m) {
    auto r = search_file(bytes, m);
    if (auto* p = std::get_if<SearchPreview>(&r)) return *p;
    EXPECT_FALSE(std::holds_alternative<std::string>(r)) << std::get<std::string>(r);
    return std::nullopt;
}

}  // namespace

TEST(NameMatchers, Table) {
    using M = SearchMode;
    struct Case {
        const char* text;
        M mode;
        bool cs;
        const char* name;
        bool expected;
    } cases[] = {
        {"REPORT", M::Simple, false, "Quarterly report.pdf", true},
        {"REPORT", M::Simple, true, "Quarterly report.pdf", false},
        {" notes", M::Simple, false, "notes.txt", false},
        {"ÉTÉ", M::Simple, false, "photos été.jpg", true},
        {"*.JPG", M::Glob, true, "IMG_1.JPG", true},
        {"*.JPG", M::Glob, true, "img_1.jpg", false},
        {"*.JPG", M::Glob, false, "IMG_1.JPG", true},
        {"*.JPG", M::Glob, false, "img_1.jpg", true},
        {"*", M::Glob, false, ".bashrc", true},
        {"?.txt", M::Glob, false, "é.txt", true},
        {"?.txt", M::Glob, false, "ab.txt", false},
        {"report", M::Glob, false, "report.pdf", false},
        {"[a-c]*.md", M::Glob, false, "b-notes.md", true},
        {"[!a-c]*.md", M::Glob, false, "b-notes.md", false},
        {"[^a-c]*.md", M::Glob, false, "d.md", true},
        {"a\\*b", M::Glob, false, "a*b", true},
        {"a\\*b", M::Glob, false, "axb", false},
        {"*a*b*c*", M::Glob, false, "xxaxxbxxc", true},
        {"*a*b*c*", M::Glob, false, "xxaxxcxxb", false},
        {"^a", M::Regex, false, "apple.txt", true},
        {"^a", M::Regex, false, "banana", false},
        {"^A", M::Regex, false, "apple.txt", true},
        {"^A", M::Regex, true, "apple.txt", false},
        {"\\d{4}", M::Regex, false, "scan ٢٠٢٤.pdf", true},  // Unicode digits
        {"^\\w+$", M::Regex, false, "café", true},
        {"^[\\w]+$", M::Regex, false, "naïve", true},
        {"\\s", M::Regex, false, "a\u3000b", true},
        {"^\\S+$", M::Regex, false, "a\u3000b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_matches(c.text, c.mode, c.cs, c.name), c.expected)
            << c.text << " / " << c.name << " cs=" << c.cs;
}

TEST(NameMatchers, CompileErrors) {
    auto g = CompiledPattern::compile("[abc", SearchMode::Glob, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(g));
    EXPECT_EQ(std::get<std::string>(g).rfind("Invalid glob pattern: ", 0), 0u) << std::get<std::string>(g);
    auto r = CompiledPattern::compile("[a", SearchMode::Regex, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r).rfind("Invalid regex pattern: ", 0), 0u) << std::get<std::string>(r);
    // Content expressions fail with the engine's own text, without a prefix.
    SearchQuery q;
    q.text = "(a";
    q.target = SearchTarget::Content;
    q.mode = SearchMode::Regex;
    try {
        compile_text_matchers(q, true);
        FAIL();
    } catch (const korvel::Error& e) {
        EXPECT_EQ(std::string(e.what()).find("Invalid"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("missing )"), std::string::npos) << e.what();
    }
    // Nesting beyond 250 groups is refused for content.
    q.text = std::string(251, '(') + "a" + std::string(251, ')');
    EXPECT_THROW(compile_text_matchers(q, true), korvel::Error);
}

TEST(RegexFacade, LinearTimeOnCatastrophicPatterns) {
    // (a+)+$ over many a's and a final b takes exponential time on a backtracking engine.
    auto r = korvel::utils::regex::Regex::compile("(a+)+$");
    ASSERT_TRUE(std::holds_alternative<korvel::utils::regex::Regex>(r));
    std::string text(100000, 'a');
    text += 'b';
    EXPECT_FALSE(std::get<korvel::utils::regex::Regex>(r).search(text));
}

TEST(ContentSearch, LiteralAndLines) {
    auto lit = content("a.b", SearchMode::Simple);
    EXPECT_FALSE(hit("axb\n", lit));
    auto p = hit("one\r\ntwo a.b\r\nthree\n", lit);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->line, 2u);
    EXPECT_EQ(p->text, "two a.b");
    // Case-insensitive by default, case-sensitive on request; Unicode folding.
    EXPECT_TRUE(hit("ÉTÉ\n", content("été", SearchMode::Simple)));
    EXPECT_FALSE(hit("ÉTÉ\n", content("été", SearchMode::Simple, true)));
    // A match never spans a line end; ^ anchors at every line.
    EXPECT_FALSE(hit("foo\nbar\n", content("foo[^x]bar", SearchMode::Regex)));
    auto anchored = hit("xbar\nbar\n", content("^bar", SearchMode::Regex));
    ASSERT_TRUE(anchored);
    EXPECT_EQ(anchored->line, 2u);
    // A last line without terminator.
    auto last = hit("a\nb\nneedle", content("needle", SearchMode::Simple));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->line, 3u);
}

TEST(ContentSearch, PreviewLength) {
    auto m = content("x", SearchMode::Simple);
    std::string l240(240, 'x'), l241(241, 'x');
    EXPECT_EQ(hit(l240 + "\n", m)->text, l240);
    EXPECT_EQ(hit(l241 + "\n", m)->text, l240 + "\u2026");
    std::string wide;
    for (int i = 0; i < 241; ++i) wide += "é";
    auto p = hit("x" + wide + "\n", m);
    std::string expect = "x";
    for (int i = 0; i < 239; ++i) expect += "é";
    EXPECT_EQ(p->text, expect + "\u2026");
}

TEST(ContentSearch, BlockEdges) {
    auto m = content("needle", SearchMode::Simple);
    const size_t B = kContentBlock;
    // A match that straddles the first block edge, on line 3.
    std::string s = "a\nb\n";
    s += std::string(B - s.size() - 3, 'y');
    s += "needle tail\nz\n";
    auto p = hit(s, m);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->line, 3u);
    EXPECT_EQ(p->text.substr(p->text.size() - 3), "\u2026");  // a long line, cut
    // Lines counted across many blocks.
    std::string many;
    for (int i = 0; i < 30000; ++i) many += "line of filler text\n";
    many += "the needle\n";
    auto q = hit(many, m);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->line, 30001u);
    // One line longer than a block.
    std::string longline(3 * B, 'q');
    longline += "needle\n";
    auto r = hit(longline, m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, 1u);
}

TEST(ContentSearch, NulEndsTheFile) {
    auto m = content("needle", SearchMode::Simple);
    // Small file with a NUL anywhere: no preview, even for a match before the NUL.
    EXPECT_FALSE(hit(std::string("needle\n\0x\n", 10), m));
    EXPECT_FALSE(hit(std::string("x\0\nneedle\n", 10), m));
    // A match in the first block counts when the NUL lies in a later block; one after the NUL does not.
    std::string s = "needle\n" + std::string(kContentBlock, 'a') + "\n";
    s += std::string("\0", 1);
    EXPECT_TRUE(hit(s, m));
    std::string t = std::string(kContentBlock + 10, 'a') + "\n" + std::string("\0", 1) + "needle\n";
    EXPECT_FALSE(hit(t, m));
}

TEST(ContentSearch, ByteOrderMarks) {
    auto m = content("héllo", SearchMode::Simple);
    auto utf8 = hit("\xEF\xBB\xBFh\xC3\xA9llo world\n", m);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->text, "h\xC3\xA9llo world");
    // UTF-16 LE and BE with their marks (the zero bytes of ASCII are not NULs of the text).
    auto utf16 = [](const std::u16string& s, bool be) {
        std::string out = be ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
        for (char16_t c : s) {
            char hi = char(c >> 8), lo = char(c & 0xFF);
            if (be) out += hi, out += lo;
            else out += lo, out += hi;
        }
        return out;
    };
    auto le = hit(utf16(u"first\r\nsay h\u00e9llo\r\n", false), m);
    ASSERT_TRUE(le);
    EXPECT_EQ(le->line, 2u);
    EXPECT_EQ(le->text, "say h\xC3\xA9llo");
    auto be = hit(utf16(u"h\u00e9llo\n", true), m);
    ASSERT_TRUE(be);
    EXPECT_EQ(be->text, "h\xC3\xA9llo");
}

TEST(ContentSearch, UnreadableIsAnError) {
    TempDir d;
    ContentSearcher s;
    auto m = content("x", SearchMode::Simple);
    EXPECT_TRUE(std::holds_alternative<std::string>(content_preview_for_file(d.path().string(), m, s)));
    EXPECT_TRUE(std::holds_alternative<std::string>(content_preview_for_file((d / "missing").string(), m, s)));
}
