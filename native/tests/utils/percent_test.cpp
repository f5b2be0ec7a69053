/*
 * Checks percent encoding and its two decoders: the lenient one copies a malformed escape through,
 * the strict one gives no value for it.
 */
#include <gtest/gtest.h>

#include "utils/percent.hpp"

using korvel::utils::percent_decode;
using korvel::utils::percent_encode;

TEST(Percent, EncodesAllButUnreservedAndDecodesBack) {
    EXPECT_EQ(percent_encode("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(percent_encode("/home/ü ser?&#"), "%2Fhome%2F%C3%BC%20ser%3F%26%23");
    EXPECT_EQ(percent_decode("%2Fhome%2F%C3%BC%20ser"), "/home/ü ser");
    EXPECT_EQ(percent_decode("%2fx"), "/x");
    // A "%" without two hex digits stays as it is.
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    // Decoding goes on after a bad escape: "%zz" is copied and the "%41" behind it still becomes
    // "A".
    EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
    std::string all;
    // Includes NUL and bytes that are not valid UTF-8, so the round trip has to work byte by byte.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(percent_decode(percent_encode(all)), all);
}

TEST(Percent, StrictDecodingRefusesABadEscape) {
    EXPECT_EQ(korvel::utils::percent_decode_strict("%2Fhome%2F%C3%BC%20ser").value_or("(none)"), "/home/ü ser");
    EXPECT_EQ(korvel::utils::percent_decode_strict("plain").value_or("(none)"), "plain");
    for (const char* bad : {"%zz", "/a/%zz", "100%", "%4", "%4g", "%%41"})
        EXPECT_FALSE(korvel::utils::percent_decode_strict(bad)) << bad;
}
