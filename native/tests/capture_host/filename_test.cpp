// File names of captures: the title rules, the byte budget and the free name in a folder.
#include <gtest/gtest.h>

#include <fstream>

#include "capture_host/filename.hpp"
#include "support/temp_dir.hpp"

namespace {

using korvel::capture_host::capture_filename;
using korvel::capture_host::disambiguate_filename;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(CaptureFilename, TitlesBecomeNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Report: Q1/Q2?  ", "Report Q1Q2.md"},
        {"...", "Untitled.md"},
        {"", "Untitled.md"},
        {". Hello", " Hello.md"},  // blanks go before full stops
        {repeat("a", 100), repeat("a", 80) + ".md"},
        {"a\tb\nc", "abc.md"},
        {"\u00a0 x \u3000", "x.md"},  // Unicode white space at the ends
        {"a\"*:<>?\\|b\x7f\xc2\x85", "ab.md"},
        {"notes.md", "notes.md.md"},
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd.md"},  // bytes that are no UTF-8
        // bidirectional controls: a name never displays in another order than it is
        {"\u202Egpj.exe", "gpj.exe.md"},
        {"a\u200Eb\u200Fc", "abc.md"},
        {"\u202A\u202B\u202C\u202Dx\u2066\u2067\u2068\u2069", "x.md"},
        {"  \u202E  ", "Untitled.md"},
        // invisible characters and the Arabic letter mark
        {"a\u061Cb\u200Bc\uFEFFd\u2028e\u2029f", "abcdef.md"},
        {"\u200D\u2060\u2065\u206A", "\u200D\u2060\u2065\u206A.md"},  // neighbours that are no such control
    };
    for (const auto& [title, name] : cases) EXPECT_EQ(capture_filename(title), name) << title;
}

TEST(CaptureFilename, LongCharactersAreCutOnACharacterBoundaryWithinTheNameLimit) {
    const std::string grin = "\xF0\x9F\x98\x80";  // four bytes
    const std::string name = capture_filename(repeat(grin, 80));
    EXPECT_EQ(name, repeat(grin, 63) + ".md");
    EXPECT_LE(name.size(), 255u);
    // Two-byte characters: 80 of them fit whole.
    EXPECT_EQ(capture_filename(repeat("\xC3\xA9", 80)), repeat("\xC3\xA9", 80) + ".md");
}

TEST(CaptureFilename, FreeNamesInAFolder) {
    korvel::testing::TempDir dir;
    auto touch = [&](const std::string& n) { std::ofstream(dir.path() / n) << ""; };
    EXPECT_EQ(disambiguate_filename(dir.path(), "Page.md"), "Page.md");
    touch("Page.md");
    touch("Page (2).md");
    EXPECT_EQ(disambiguate_filename(dir.path(), "Page.md"), "Page (3).md");
    touch("notes.md.md");
    EXPECT_EQ(disambiguate_filename(dir.path(), "notes.md.md"), "notes.md (2).md");
    // A stem at the limit gives up whole characters for its suffix.
    const std::string grin = "\xF0\x9F\x98\x80";
    const std::string full = repeat(grin, 63) + ".md";
    touch(full);
    const std::string next = disambiguate_filename(dir.path(), full);
    EXPECT_LE(next.size(), 255u);
    EXPECT_EQ(next, repeat(grin, 62) + " (2).md");
    touch(next);
    EXPECT_TRUE(std::ofstream(dir.path() / disambiguate_filename(dir.path(), full)).good());
}

}  // namespace
