#pragma once
// Percent encoding of URL components and its inverse.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::utils {

// Every byte except the unreserved characters (A–Z a–z 0–9 - . _ ~) becomes "%XX".
std::string percent_encode(std::string_view s);
// "%XX" sequences become their byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);
// The same for a text that must be wholly encoded: a "%" not followed by two hex digits makes it
// no encoding at all (nullopt).
std::optional<std::string> percent_decode_strict(std::string_view s);

}  // namespace korvel::utils
