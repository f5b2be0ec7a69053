#pragma once
// Random identifiers for temporary names, tokens and labels, and the reading of UUID text.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::utils {

// A new random (version 4) UUID, hyphenated, lower case (36 characters).
std::string new_uuid_v4();

// UUID text as hyphenated (36 characters), 32 hexadecimal digits, braced or "urn:uuid:"-prefixed, in
// either case: its lower-case hyphenated text, or none with the parser's reason in `message`.
std::optional<std::string> try_parse_uuid(std::string_view text, std::string& message);

}  // namespace korvel::utils
