/*
 * Trims, repairs and compares text, with GLib decoding and replacing UTF-8. Trimming steps over
 * whole code points and tolerates broken bytes, while the two ASCII functions treat each byte
 * alone, so multi-byte characters pass through them unchanged. No state is kept between calls.
 */
#include "utils/utf8.hpp"
#include "utils/text.hpp"

#include <glib.h>

namespace korvel::utils::text {

namespace {

bool is_white_space(gunichar c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the code point starting at `i`; nothing when the bytes there are not valid UTF-8.
std::optional<gunichar> decode_at(std::string_view s, size_t i, size_t& len) {
    gunichar c = g_utf8_get_char_validated(s.data() + i, (gssize)(s.size() - i));
    // GLib answers -1 for an invalid sequence and -2 for one cut off by the end of the text; both
    // count as invalid here.
    if (c == (gunichar)-1 || c == (gunichar)-2) return std::nullopt;
    len = (size_t)(g_utf8_next_char(s.data() + i) - (s.data() + i));
    return c;
}

}  // namespace

std::string trim(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len = 0;
        auto c = decode_at(s, begin, len);
        if (!c || !is_white_space(*c)) break;
        begin += len;
    }
    // Walk forward from `begin`, remembering where the last non-white-space character ended.
    size_t end = begin, i = begin;
    while (i < s.size()) {
        size_t len = 1;
        auto c = decode_at(s, i, len);
        // A broken byte is stepped over alone and counts as content, so it moves `end`.
        if (!c) len = 1;
        i += len;
        if (!c || !is_white_space(*c)) end = i;
    }
    // For " a b " `begin` is 1 and `end` is 4, which gives "a b"; text of white space only leaves
    // both at its size and gives an empty string.
    return std::string(s.substr(begin, end - begin));
}

bool is_utf8(std::string_view s) { return utils::is_valid_utf8(s); }

std::string lossy(std::string_view s) {
    if (is_utf8(s)) return std::string(s);
    gchar* valid = g_utf8_make_valid(s.data(), (gssize)s.size());
    std::string out(valid);
    g_free(valid);
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
    return true;
}

}  // namespace korvel::utils::text
