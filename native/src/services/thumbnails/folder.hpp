#pragma once
// Folder thumbnails: the image thumbnail of the folder's cover picture ("folder-image"), or a 2 × 2
// mosaic of the thumbnails of its first four image files ("mosaic"), stored in the artifact cache
// (namespace thumbnails, provider "folder-thumb", version 2) as "{key}.folder.{ext}". Only the folder
// itself is read: the files directly inside it, never a subfolder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "artifact_cache/runtime.hpp"

namespace korvel::services::thumbnails {

struct FolderThumbnail {
    std::string path;  // empty when the folder holds no image
    std::string kind;  // "folder-image" or "mosaic"
};
// {"path", "kind"} in this order.
nlohmann::ordered_json to_ordered_json(const FolderThumbnail& t);

// One image of a mosaic: its path text and modification time in ms (0 when unknown or before 1970).
struct MosaicSource {
    std::string path;
    int64_t mtime_ms = 0;
};

// BLAKE3 hex of "folder|fjt3|{path}|{size}|{format}|{quality}" followed by "|{path}@{mtime}" per source.
std::string folder_thumb_key(const std::string& folder, const std::vector<MosaicSource>& sources, uint32_t size,
                             const std::string& format, uint8_t quality);

// A finished mosaic of `key` in `dir`: for a WebP request "{key}.folder.webp", then its JPEG
// fallback "{key}.folder.jpg"; otherwise "{key}.folder.{safe_ext(format)}".
std::optional<std::string> resolve_existing_folder_thumbnail_disk(const std::filesystem::path& dir,
                                                                  const std::string& key, const std::string& format);

// The job (blocking pool). Throws "Directory does not exist", "Path is not a directory", the listing
// texts, "Failed to stat file: {}", a mosaic source's thumbnail error, the encoder's texts or
// "Failed to finalize thumbnail: {}".
FolderThumbnail get_or_create_folder_thumbnail(std::shared_ptr<artifact_cache::ArtifactCacheState> cache,
                                               std::string path, uint32_t size, std::string format, uint8_t quality,
                                               std::optional<std::string> ffmpeg,
                                               std::optional<std::string> exiftool = std::nullopt);

}  // namespace korvel::services::thumbnails
