#pragma once
// Names of capture files: a page title made into a file name, and a name not yet taken in a folder.
//
// A name stays within the file system's 255 bytes: the title is cut on a character boundary when its
// first 80 characters are longer than that (80 four-byte characters are 320 bytes), and a stem gives
// up characters at its end to make room for a " (n)" or "-{uuid}" suffix.
#include <filesystem>
#include <string>

namespace korvel::capture_host {

inline constexpr size_t kMaxNameBytes = 255;

// The trimmed title without the characters no file name may hold, at most 80 characters, no full
// stops at either end, "Untitled" when nothing is left; ".md" appended.
std::string capture_filename(const std::string& title);
// `name` when nothing exists at folder/name, else "{stem} ({n}).md" for the first free n from 2 to
// 9999, else "{stem}-{uuid}.md".
std::string disambiguate_filename(const std::filesystem::path& folder, const std::string& name);
// The longest prefix of `text` of at most `budget` bytes that ends on a UTF-8 character boundary.
std::string cut_to_bytes(const std::string& text, size_t budget);

}  // namespace korvel::capture_host
