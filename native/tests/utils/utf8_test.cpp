#include <gtest/gtest.h>

#include "utils/utf8.hpp"

using korvel::utils::invalid_utf8_at;

TEST(Utf8, StrictValidation) {
    struct Case {
        std::string text;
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
