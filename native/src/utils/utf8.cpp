/*
 * Checks, measures, quotes and builds UTF-8 byte by byte, without a library decoder or shared
 * state. The functions are independent and differ in strictness: the validator rejects every
 * malformed form, the tail check looks only at lead and continuation bits, and the appender does
 * not check its input.
 */
#include "utils/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace korvel::utils {

std::optional<size_t> invalid_utf8_at(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t min, cp;
        // C0 and C1 could only start overlong two-byte forms, and F5 and above would pass
        // U+10FFFF, so none of them is a lead byte here.
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, min = 0x80, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, min = 0x800, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, min = 0x10000, cp = c & 0x07;
        else
            return i;
        if (n - i < len) return i;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800. The offset answered is
        // the lead byte's, not that of the byte that failed.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
        i += len;
    }
    return std::nullopt;
}

size_t incomplete_utf8_tail(std::string_view s) {
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // E2 82 at the end needs 3 bytes and has 2, so the answer is 2; with AC after it, `need`
        // equals `back` and the answer is 0.
        return need > back ? back : 0;
    }
    return 0;
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    // As unsigned char, bytes from 0x80 up stay out of the control test below, so multi-byte
    // characters are copied as they are.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\u{{{:x}}}", c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace korvel::utils
