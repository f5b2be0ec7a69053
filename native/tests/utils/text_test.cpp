// The ASCII case rule of names and keywords: only A-Z change, every other byte (UTF-8 included)
// stays as it is, so that a name that is not ASCII is never altered or matched by accident.
#include <gtest/gtest.h>

#include "utils/text.hpp"

using korvel::utils::text::ascii_iequals;
using korvel::utils::text::ascii_lower;

TEST(AsciiCase, LowersOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("IMG_0042.JPEG"), "img_0042.jpeg");
    EXPECT_EQ(ascii_lower("\xC3\x84pfel.PNG"), "\xC3\x84pfel.png");  // "Äpfel": the Ä is not ASCII
    EXPECT_EQ(ascii_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
    EXPECT_EQ(ascii_lower("@[`{"), "@[`{");  // the neighbours of the letters
}

TEST(AsciiCase, EqualityIgnoresAsciiCaseOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"INF", "inf", true},
        {"", "", true},
        {"nan", "nana", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x84", "\xC3\xA4", false},
        {"\xC3\x84", "\xC3\x84", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}
