#pragma once
// File categories by file-name extension alone: a fixed table, no file-system access. The order of
// `MimeCategory` is part of the contract (callers keep "up to Audio" for media).
#include <string_view>

namespace korvel::utils::mime {

enum class MimeCategory { Image, Video, Audio, Document, PlainText, Code, Archive, Folder, Unknown };

// The category of the path's last component by its extension (text after the last dot; a name whose
// only dot leads has none). Never Folder.
MimeCategory get_file_category(std::string_view path);
// "Folder" when `is_dir`, else the label of the path's category.
std::string_view file_kind_label(std::string_view path, bool is_dir);
std::string_view category_label(MimeCategory c);

}  // namespace korvel::utils::mime
