/*
 * Checks that doubles are written to JSON with the fewest digits that still read back to the same
 * value, laid out the way nlohmann's dump lays them out. A table pins exact texts, a seeded random
 * sweep compares the output with std::from_chars, std::to_chars and dump, and a last case keeps
 * number-like text inside strings untouched. significant_digits lets the sweep compare texts whose
 * layouts differ, such as plain and exponent notation.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>

#include "utils/json_text.hpp"

namespace jt = korvel::utils::json_text;
using nlohmann::ordered_json;

namespace {
// Significant digits of a number's text: what is left of the mantissa without sign, point and
// the zeros that only place it.
size_t significant_digits(const std::string& t) {
    // Without an 'e', find gives npos and substr keeps the whole text.
    std::string m = t.substr(0, t.find('e'));
    std::string d;
    for (char c : m)
        if (c >= '0' && c <= '9') d.push_back(c);
    // For "0.001" the digits 0001 become 1. A text of zeros alone gives npos here, which empties
    // the string, so zero counts as 0 digits.
    d.erase(0, d.find_first_not_of('0'));
    if (t.find('e') == std::string::npos) {
        // "200.0", "200": trailing zeros only place the digits.
        while (!d.empty() && d.back() == '0') d.pop_back();
    }
    return d.size();
}
}  // namespace

TEST(JsonText, DoublesAreWrittenInTheShortestFormThatReadsBackInNlohmannsLayout) {
    struct Case {
        double x;
        const char* text;
    };
    for (const Case& c : std::initializer_list<Case>{{-3.556169393814842e-26, "-3.556169393814842e-26"},
                                                     {200, "200.0"},
                                                     {0.1, "0.1"},
                                                     {0.001, "0.001"},
                                                     {1e-5, "1e-05"},
                                                     {1e21, "1e+21"},
                                                     {123456789012345.0, "123456789012345.0"},
                                                     {1.5e300, "1.5e+300"}}) {
        EXPECT_EQ(jt::shortest_double(c.x), c.text) << c.text;
        EXPECT_EQ(jt::compact(ordered_json{{"valueNumber", c.x}}), std::string("{\"valueNumber\":") + c.text + "}");
    }
}

TEST(JsonText, RandomDoublesReadBackWithTheFewestDigitsAndTheRestOfTheTextIsNlohmanns) {
    std::mt19937_64 rng(42);
    size_t rewritten = 0;
    for (int i = 0; i < 50000; ++i) {
        uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // NaN is unequal to itself and infinity minus itself is NaN, so this skips both; JSON has
        // no number for them.
        if (x != x || x - x != 0) continue;
        const std::string ours = jt::compact(nlohmann::json(x));
        const std::string theirs = nlohmann::json(x).dump();
        double back = 0;
        auto r = std::from_chars(ours.data(), ours.data() + ours.size(), back);
        ASSERT_EQ(r.ptr, ours.data() + ours.size()) << ours;
        ASSERT_EQ(back, x) << ours;
        char shortest[64];
        // Without a precision argument to_chars gives the shortest digits that round-trip. It
        // writes no terminator, so the text ends at s.ptr.
        auto s = std::to_chars(shortest, shortest + sizeof shortest, x, std::chars_format::scientific);
        ASSERT_EQ(significant_digits(ours), significant_digits(std::string(shortest, s.ptr))) << ours;
        if (ours != theirs) {
            ++rewritten;
            EXPECT_LT(significant_digits(ours), significant_digits(theirs)) << ours << " " << theirs;
        } else {
            // Same text, or another choice of as many digits: the layout is the same.
            EXPECT_EQ(jt::shortest_double(x).size(), theirs.size()) << theirs;
        }
    }
    EXPECT_GT(rewritten, 0u) << "the sample holds numbers nlohmann writes one digit longer";
}

TEST(JsonText, OnlyNumberTokensAreRewrittenNeverTextInsideStrings) {
    // This 17-digit literal is the same double as the 16-digit text expected below. The assertion
    // on dump makes sure that the longer form is what nlohmann writes, or the case would show
    // nothing.
    const double x = -3.5561693938148423e-26;
    const std::string longer = nlohmann::json(x).dump();
    ASSERT_EQ(longer, "-3.5561693938148423e-26");
    ordered_json v{{"name", longer}, {"a\"b", {x, 1, "\\" + longer}}, {"n", x}};
    EXPECT_EQ(jt::compact(v),
              "{\"name\":\"-3.5561693938148423e-26\",\"a\\\"b\":[-3.556169393814842e-26,1,"
              "\"\\\\-3.5561693938148423e-26\"],\"n\":-3.556169393814842e-26}");
}
