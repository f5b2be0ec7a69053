#pragma once
// Percent encoding of URL components and its inverse.
#include <string>
#include <string_view>

namespace korvel::utils {

// Every byte except the unreserved characters (A–Z a–z 0–9 - . _ ~) becomes "%XX".
std::string percent_encode(std::string_view s);
// "%XX" sequences become their byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace korvel::utils
