#pragma once
// A disk image's own icon (its "icns" resource) as a square PNG in the artifact cache (namespace
// thumbnails, provider "dmg-icon", version 2), with an empty ".miss" marker for images that have
// none, so each image version and size is examined once. The image is never attached for this.
#include <cstdint>
#include <string>

#include "artifact_cache/runtime.hpp"

namespace korvel::services::dmg {

inline constexpr const char* kDmgThumbnailMiss = "DMG_THUMBNAIL_MISS";

std::string dmg_thumbnail_key(const std::string& dmg_path, int64_t mtime_ms, uint32_t size);

// Throws "DMG file does not exist", "Path is not a file", "Failed to stat DMG: {}", the cache's own
// texts, "Failed to create cache dir: {}", "Failed to write DMG thumbnail miss: {}" and exactly
// "DMG_THUMBNAIL_MISS" when the image has no usable icon.
std::string get_or_create_dmg_thumbnail(const artifact_cache::ArtifactCacheState& cache, const std::string& dmg_path,
                                        uint32_t size);

void write_dmg_thumbnail_miss(const std::string& marker_path);

}  // namespace korvel::services::dmg
