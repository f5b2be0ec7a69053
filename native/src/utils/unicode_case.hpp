#pragma once
// Full Unicode lower-casing of UTF-8 text (root locale); ASCII text takes a byte loop.
#include <string>
#include <string_view>

namespace korvel::utils {

std::string to_lower(std::string_view s);
// Lower-cases into `out` (reused buffer).
void to_lower_into(std::string_view s, std::string& out);

// Full Unicode upper-casing (root locale): "ß" becomes "SS".
std::string to_upper(std::string_view s);

}  // namespace korvel::utils
