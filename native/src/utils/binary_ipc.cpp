/*
 * Checks and decodes the parts of a binary request: the raw-body flag, header names and values,
 * small unsigned numbers and a percent-encoded path. Each check throws an Error whose text names
 * the header, except utf8_fault, which returns its finding, and header_name_is, which answers yes
 * or no.
 */
#include "utils/binary_ipc.hpp"

#include <strings.h>

#include <limits>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/percent.hpp"

namespace korvel::utils::binary_ipc {

namespace {

// Accepts decimal digits with an optional leading plus, so "+7" gives 7, while "+" alone and "-1"
// are invalid digits.
template <typename T>
T parse_unsigned(const std::string& text, const std::string& name) {
    auto fail = [&](const char* why) { return Error::format("Invalid `{}` header: {}", name, why); };
    if (text.empty()) throw fail("cannot parse integer from empty string");
    size_t i = text[0] == '+' ? 1 : 0;
    if (i == text.size()) throw fail("invalid digit found in string");
    uint64_t v = 0;
    bool too_large = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') throw fail("invalid digit found in string");
        // Adding stops once the limit is passed, which keeps v from wrapping, but the scan goes on
        // so that a later bad character wins: for uint8_t, "256" is too large and "256x" has an
        // invalid digit.
        if (!too_large) {
            v = v * 10 + static_cast<uint64_t>(c - '0');
            if (v > std::numeric_limits<T>::max()) too_large = true;
        }
    }
    if (too_large) throw fail("number too large to fit in target type");
    return static_cast<T>(v);
}

}  // namespace

// Returns nothing for valid UTF-8, otherwise a text with the byte index where the faulty sequence
// starts.
std::optional<std::string> utf8_fault(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t need;
        // lo and hi bound the second byte only. The narrowed cases shut out overlong forms (after
        // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c == 0xE0)
            need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            need = 2;
        else if (c == 0xED)
            need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            need = 2;
        else if (c == 0xF0)
            need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            need = 3;
        else if (c == 0xF4)
            need = 3, hi = 0x8F;
        else
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        // Counts the bytes accepted so far, lead byte included. For 61 E2 28 the 28 is refused
        // with good at 1, giving 1 byte from index 1; 61 E2 82 ends early and is reported as
        // incomplete from index 1.
        size_t good = 1;
        for (size_t k = 1; k <= need; ++k) {
            if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
            ++good;
        }
        i += need + 1;
    }
    return std::nullopt;
}

void require_raw(bool raw) {
    if (!raw) throw Error("Request body must be raw bytes");
}

// Sizes are compared first because string_view data need not end in NUL, and a mere prefix must
// not match.
bool header_name_is(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && ::strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

std::string checked_header(const std::optional<std::string>& value, const std::string& name) {
    if (!value) throw Error::format("Missing `{}` header", name);
    // Tab and printable ASCII pass; an empty value passes too and is left to the parser that
    // follows.
    for (unsigned char c : *value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E)))
            throw Error::format("Invalid `{}` header: {}", name, "failed to convert header to a str");
    return *value;
}

uint8_t parse_u8_value(const std::string& text, const std::string& name) { return parse_unsigned<uint8_t>(text, name); }

uint32_t parse_u32_value(const std::string& text, const std::string& name) {
    return parse_unsigned<uint32_t>(text, name);
}

// The byte checks must follow the percent decoding, since escapes such as %FF or %00 are plain
// ASCII in the header. "%C3%A9" becomes the two bytes C3 A9 and passes. NUL needs its own test
// because utf8_fault accepts it as ASCII.
std::string decode_path_value(const std::string& header) {
    auto strict = utils::percent_decode_strict(header);
    if (!strict) throw Error::format("Invalid `{}` encoding: {}", kPathHeader, "a bad percent escape");
    std::string decoded = std::move(*strict);
    if (auto fault = utf8_fault(decoded)) throw Error::format("Invalid `{}` encoding: {}", kPathHeader, *fault);
    // A NUL would cut the path short and the write would land on another file.
    if (decoded.find('\0') != std::string::npos)
        throw Error::format("Invalid `{}` encoding: the path contains a NUL byte", kPathHeader);
    return decoded;
}

}  // namespace korvel::utils::binary_ipc
