/*
 * Checks the encoder and the strict validator against byte strings written out by hand. Encoded
 * results go back through is_valid_utf8, so encoder and validator have to agree, while the
 * rejection table also asks invalid_utf8_at where the text goes wrong.
 */
#include <gtest/gtest.h>

#include "utils/utf8.hpp"

using korvel::utils::invalid_utf8_at;

// The values straddle the changes of length: 0x7F takes one byte and 0x80 two, 0x7FF two and 0x800
// three, 0xFFFF three and 0x10000 four.
TEST(Utf8, EncodesEachLengthAtItsBounds) {
    struct Case {
        char32_t cp;
        // A std::string, because a C string would end at the zero byte of U+0000.
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        // The leading x shows that append_utf8 adds to the string and keeps what it held.
        std::string out = "x";
        korvel::utils::append_utf8(out, c.cp);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<uint32_t>(c.cp);
        EXPECT_TRUE(korvel::utils::is_valid_utf8(out));
    }
}

TEST(Utf8, StrictValidation) {
    struct Case {
        std::string text;
        // The offset of the faulty sequence's first byte, so the cut-short "\xE2\x82" gives 0, not
        // 2; nullopt means valid.
        std::optional<size_t> bad;
    } cases[] = {
        {"", std::nullopt},
        {"plain ascii", std::nullopt},
        {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},  // é € 😀
        {"a\xC0\xAF", 1},                                              // overlong "/"
        {"ab\xE0\x80\xAF", 2},                                         // overlong, 3 bytes
        {"\xED\xA0\x80", 0},                                           // surrogate U+D800
        {"x\xF4\x90\x80\x80", 1},                                      // above U+10FFFF
        {"\xC3", 0},                                                   // cut short
        {"ok\x80", 2},                                                 // lone continuation byte
        {"\xE2\x82", 0},
    };
    for (auto& c : cases) EXPECT_EQ(invalid_utf8_at(c.text), c.bad) << ::testing::PrintToString(c.text);
}
