#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::utils {

// The offset of the first byte that breaks strict UTF-8, if any.
std::optional<size_t> invalid_utf8_at(std::string_view s);
inline bool is_valid_utf8(std::string_view s) { return !invalid_utf8_at(s); }
// How many bytes at the end of `s` are the start of a character that the text cuts off (0 to 3).
size_t incomplete_utf8_tail(std::string_view s);
// Appends the UTF-8 bytes of the code point `cp`, which the caller has checked to be a scalar value.
void append_utf8(std::string& out, char32_t cp);
// `s` between double quotes with quotes and backslashes escaped, \n \r \t as such and other control
// characters as \u{hex} (the form error texts show a value in).
std::string debug_quoted(std::string_view s);

}  // namespace korvel::utils
