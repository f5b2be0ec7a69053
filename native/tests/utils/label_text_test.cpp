/*
 * Pins the limits on a label: at most 256 characters, valid UTF-8, and no control or
 * text-direction characters. One table drives both entry points, label_text_problem, which returns
 * the problem text or nothing, and check_label_text, which throws an Error with that same text, so
 * the two have to agree on each row.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/error.hpp"
#include "utils/label_text.hpp"

using korvel::utils::check_label_text;
using korvel::utils::label_text_problem;

TEST(LabelText, BoundsAndRefusedCharacters) {
    struct Case {
        std::string text;
        const char* problem;  // nullptr: accepted
    };
    const std::string long_ascii(257, 'a');
    std::string long_wide;
    // The result is 512 bytes long, so its row passes only if the limit counts characters, not
    // bytes; one more "e" makes 257 and is refused.
    for (int i = 0; i < 256; ++i) long_wide += "\xC3\xA9";  // é, two bytes each: 256 characters
    // The NUL row passes a length of 3, because a plain C string would end after "a". The U+202E
    // row splits its literal, since "cd" would otherwise be read as more hex digits of \xAE.
    // U+200D and U+206A sit right beside refused characters and mark where the refused ranges end.
    const Case cases[] = {
        {"", nullptr},
        {"Project Δ ✓", nullptr},
        {std::string(256, 'a'), nullptr},
        {long_wide, nullptr},
        {"\xF0\x9F\x93\x81 files", nullptr},    // a character outside the basic plane
        {"\u05E9\u05DC\u05D5\u05DD", nullptr},  // right-to-left letters are text, not controls
        {long_ascii, "Tag label is longer than 256 characters"},
        {long_wide + "e", "Tag label is longer than 256 characters"},
        {std::string("a\0b", 3), "Tag label contains a control character"},
        {"a\nb", "Tag label contains a control character"},
        {"a\tb", "Tag label contains a control character"},
        {"a\x7F", "Tag label contains a control character"},
        {"a\xC2\x85", "Tag label contains a control character"},      // U+0085, C1
        {"a\xC2\x9F", "Tag label contains a control character"},      // U+009F, C1
        {"a\xE2\x80\x8E", "Tag label contains a control character"},  // U+200E
        {"a\xE2\x80\x8F", "Tag label contains a control character"},  // U+200F
        {"a\xE2\x80\xAA", "Tag label contains a control character"},  // U+202A
        {"ab\xE2\x80\xAE"
         "cd",
         "Tag label contains a control character"},                   // U+202E
        {"a\xE2\x81\xA6", "Tag label contains a control character"},  // U+2066
        {"a\xE2\x81\xA9", "Tag label contains a control character"},  // U+2069
        {"a\xE2\x80\x8D", nullptr},                                   // U+200D joiner stays
        {"a\xE2\x81\xAA", nullptr},                                   // U+206A is not refused
        {"a\xFF", "Tag label is not valid UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto problem = label_text_problem(c.text, "Tag label");
        if (!c.problem) {
            EXPECT_FALSE(problem) << *problem;
            EXPECT_NO_THROW(check_label_text(c.text, "Tag label"));
        } else {
            ASSERT_TRUE(problem);
            EXPECT_EQ(*problem, c.problem);
            try {
                check_label_text(c.text, "Tag label");
                ADD_FAILURE() << "accepted";
            } catch (const korvel::Error& e) {
                EXPECT_STREQ(e.what(), c.problem);
            }
        }
    }
}
