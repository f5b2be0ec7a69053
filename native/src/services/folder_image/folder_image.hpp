#pragma once
// A folder's cover picture: a file directly inside it named "cover" or "folder" (any letter case)
// with the extension png, jpg, jpeg or webp.
#include <filesystem>
#include <vector>

namespace korvel::services::folder_image {

// The cover candidates of `dir`, best first: by stem (cover, folder), then extension (png, jpg,
// jpeg, webp), then path. Only regular files (after following links) count; hidden names never
// match. Throws "Failed to read directory: {}" or "Failed to read directory entry: {}".
std::vector<std::filesystem::path> list_candidates(const std::filesystem::path& dir);

}  // namespace korvel::services::folder_image
