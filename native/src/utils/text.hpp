#pragma once
// Small text rules shared across the native half: Unicode white-space trimming and the two ways a path
// becomes text (lossy: invalid UTF-8 turns into U+FFFD; strict: the caller fails instead).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::utils::text {

// `s` with A-Z as a-z and every other byte as it is: the case rule of ASCII names (file extensions,
// header and keyword names, identifiers). Case in user text is Unicode's (utils::to_lower).
std::string ascii_lower(std::string_view s);
// Whether `a` and `b` are the same when A-Z and a-z are not told apart (other bytes compare as they are).
bool ascii_iequals(std::string_view a, std::string_view b);

// `s` without the characters of Unicode's White_Space property at either end. Invalid UTF-8 is kept
// as it is (it is never white space).
std::string trim(std::string_view s);

bool is_utf8(std::string_view s);
// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

inline std::string lossy_path(const std::filesystem::path& p) { return lossy(p.native()); }
// The path as text, or nothing when it is not valid UTF-8.
inline std::optional<std::string> strict_path(const std::filesystem::path& p) {
    if (!is_utf8(p.native())) return std::nullopt;
    return p.native();
}

}  // namespace korvel::utils::text
