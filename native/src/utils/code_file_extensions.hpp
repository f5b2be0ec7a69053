#pragma once
// The extensions (lower case, without the dot) of the files that receive the built-in code metadata.
// The list is generated at build time from the interface's file type table
// (ui/src/shared/file-types/file-types.json), so the two always agree.
#include <span>
#include <string_view>

namespace korvel::utils {

// Sorted in byte order, each once.
std::span<const std::string_view> code_file_extensions();
// `ext` with or without its leading dot, any case.
bool is_code_file_extension(std::string_view ext);

}  // namespace korvel::utils
