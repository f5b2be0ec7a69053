#pragma once
// Random identifiers for temporary names, tokens and labels.
#include <string>

namespace korvel::utils {

// A new random (version 4) UUID, hyphenated, lower case (36 characters).
std::string new_uuid_v4();

}  // namespace korvel::utils
