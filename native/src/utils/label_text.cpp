/*
 * Judges text by code point, decoding it by hand once it is known to be valid UTF-8. The throwing
 * check wraps the one that returns a message. The file-name predicate has a set of its own: U+061C
 * and U+200B are in it, yet pass in a label.
 */
#include "utils/label_text.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "utils/error.hpp"
#include "utils/utf8.hpp"

namespace korvel::utils {

namespace {

bool refused_code_point(uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp == 0x200E || cp == 0x200F) return true;
    if (cp >= 0x202A && cp <= 0x202E) return true;
    return cp >= 0x2066 && cp <= 0x2069;
}

}  // namespace

bool is_hidden_name_character(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200B || cp == 0xFEFF || cp == 0x2028 || cp == 0x2029;
}

std::optional<std::string> label_text_problem(std::string_view text, std::string_view what) {
    if (!is_valid_utf8(text)) return fmt::format("{} is not valid UTF-8 text", what);
    size_t chars = 0;
    bool control = false;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length and the following bytes are read without a bounds
        // check, which holds only for valid UTF-8. E2 80 8F gives 0x2, 0x80, then 0x200F.
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        control = control || refused_code_point(cp);
        ++chars;
        i += len;
    }
    // Length is tested first, so a text with both problems is reported as too long.
    if (chars > kMaxLabelChars) return fmt::format("{} is longer than {} characters", what, kMaxLabelChars);
    if (control) return fmt::format("{} contains a control character", what);
    return std::nullopt;
}

void check_label_text(std::string_view text, std::string_view what) {
    if (auto problem = label_text_problem(text, what)) throw Error(std::move(*problem));
}

}  // namespace korvel::utils
