// Name patterns, the regex facade and the content search of one file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "services/search/matchers.hpp"
#include "services/search_run/run.hpp"
#include "support/temp_dir.hpp"
#include "utils/regex.hpp"

using namespace korvel::services::search;
using namespace korvel::services::search_run;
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

std::variant<std::monostate, SearchPreview, std::string> search_file(const std::string& bytes,
                                                                     const ContentMatcher& m) {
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
            if (be)
                out += hi, out += lo;
            else
                out += lo, out += hi;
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

TEST(ContentSearch, LongLines) {
    // Lines past the 4 MiB window: searched in overlapping windows, previews from their head.
    const size_t W = 4 << 20;
    auto needle = content("needle", SearchMode::Simple);
    struct Row {
        std::string name, bytes;
        ContentMatcher m;
        std::optional<uint64_t> line;  // none: no match
        std::string text;              // the preview, or its first 12 bytes when it is cut
    };
    std::string x(3 * W, 'x');
    std::vector<Row> rows;
    rows.push_back({"at the end", "a\n" + x + "needle\nb\n", needle, 2, "xxxxxxxxxxxx"});
    rows.push_back(
        {"across a window edge", "head " + std::string(W - 8, 'x') + "needle" + x + "\n", needle, 1, "head xxxxxxx"});
    rows.push_back({"after a long line", x + "\nneedle\n", needle, 2, "needle"});
    rows.push_back(
        {"^ only at the line start", x + "needle\n", content("^needle", SearchMode::Regex), std::nullopt, ""});
    rows.push_back({"$ at the line end", x + "needle\nz\n", content("needle$", SearchMode::Regex), 1, "xxxxxxxxxxxx"});
    rows.push_back({"$ not at a window end", std::string(W - 6, 'x') + "needle" + x + "\n",
                    content("needle$", SearchMode::Regex), std::nullopt, ""});
    rows.push_back({"a last line without end", "a\n" + x + "needle", needle, 2, "xxxxxxxxxxxx"});
    rows.push_back({"trailing CRs", "needle" + std::string(W + 10, '\r') + "\n", needle, 1, "needle"});
    for (const auto& r : rows) {
        auto p = hit(r.bytes, r.m);
        ASSERT_EQ(p.has_value(), r.line.has_value()) << r.name;
        if (!p) continue;
        EXPECT_EQ(p->line, *r.line) << r.name;
        if (r.text.size() == 12) {
            EXPECT_EQ(p->text.substr(0, 12), r.text) << r.name;
            EXPECT_EQ(p->text.size(), 240 + std::string("\u2026").size()) << r.name;
        } else {
            EXPECT_EQ(p->text, r.text) << r.name;
        }
    }
}

TEST(ContentSearch, LongLineTimeGrowsLinearly) {
    // One line that ends with the needle: 4x the bytes take about 4x the time (it grew with the
    // square of the line). The best of two runs each, with a generous margin.
    auto m = content("needle", SearchMode::Simple);
    TempDir d;
    auto seconds_for = [&](size_t bytes) {
        std::string p = (d / ("f" + std::to_string(bytes))).string();
        {
            std::ofstream out(p, std::ios::binary);
            std::string chunk(1 << 20, 'q');
            for (size_t i = 0; i < bytes >> 20; ++i) out << chunk;
            out << "needle\n";
        }
        double best = 1e9;
        for (int i = 0; i < 2; ++i) {
            ContentSearcher s;
            auto t0 = std::chrono::steady_clock::now();
            auto r = content_preview_for_file(p, m, s);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            EXPECT_TRUE(std::holds_alternative<SearchPreview>(r));
        }
        return best;
    };
    double small = seconds_for(size_t(8) << 20), large = seconds_for(size_t(32) << 20);
    EXPECT_LT(large, 8 * small + 0.5) << small << " s for 8 MiB, " << large << " s for 32 MiB";
}

namespace {
// Resident-set growth of `f` in bytes, from the kernel's peak counter reset just before it.
long peak_growth(const std::function<void()>& f) {
    auto read_kb = [](const char* key) {
        std::ifstream status("/proc/self/status");
        std::string k;
        long v = 0;
        while (status >> k) {
            if (k == key) {
                status >> v;
                return v;
            }
        }
        return 0L;
    };
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = read_kb("VmRSS:");
    f();
    return (read_kb("VmHWM:") - before) * 1024;
}
}  // namespace

TEST(ContentSearch, MemoryStaysBoundedOnUtf16) {
    // 32 MiB of UTF-16: 16 MiB of short lines, then one line of 16 MiB; the needle in neither. The
    // whole text was read and then transcoded at once (more than 48 MiB at its peak).
    TempDir d;
    std::string p = (d / "wide.txt").string();
    {
        std::ofstream out(p, std::ios::binary);
        out << "\xFF\xFE";
        std::string line;
        for (char c : std::string("some words on a line of text\n")) line += c, line += '\0';
        std::string chunk;
        while (chunk.size() < (1 << 20)) chunk += line;
        for (int i = 0; i < 16; ++i) out << chunk;
        std::string wide(1 << 20, '\0');
        for (size_t i = 0; i < wide.size(); i += 2) wide[i] = 'w';
        for (int i = 0; i < 16; ++i) out << wide;
    }
    auto m = content("needle", SearchMode::Simple);
    std::variant<std::monostate, SearchPreview, std::string> r;
    long growth = peak_growth([&] {
        ContentSearcher s;
        r = content_preview_for_file(p, m, s);
    });
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r));
    EXPECT_LT(growth, long(20) << 20) << growth / (1 << 20) << " MiB";
}

TEST(ContentSearch, UnreadableIsAnError) {
    TempDir d;
    ContentSearcher s;
    auto m = content("x", SearchMode::Simple);
    EXPECT_TRUE(std::holds_alternative<std::string>(content_preview_for_file(d.path().string(), m, s)));
    EXPECT_TRUE(std::holds_alternative<std::string>(content_preview_for_file((d / "missing").string(), m, s)));
}
