#pragma once
// The head of a file for the text and NFO thumbnails: at most 32 lines and 32,768 bytes.
#include <cstddef>
#include <string>

namespace korvel::services::text_thumbnail {

inline constexpr size_t kMaxLines = 32;
inline constexpr size_t kMaxBytes = 32768;

std::string read_thumbnail_prefix_bytes(const std::string& path);
// The prefix as UTF-8; a character cut at the very end is dropped.
std::string read_text_thumbnail_prefix(const std::string& path);

}  // namespace korvel::services::text_thumbnail
