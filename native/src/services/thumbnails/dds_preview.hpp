#pragma once
// PNG renderings of DDS textures in the artifact cache (namespace thumbnails, provider "dds-preview",
// version 1, "{key}.png"), with the texture's alpha.
#include <string>

#include "artifact_cache/runtime.hpp"
#include "services/dds/dds.hpp"

typedef struct _VipsImage VipsImage;

namespace korvel::services::thumbnails {

// The picture as a four-band 8-bit image (a new reference; the caller unrefs it).
VipsImage* rgba_to_vips(const dds::RgbaImage& img);

// The PNG's path (lossy UTF-8). Throws "File does not exist", "Failed to stat file: {}", "Failed to
// create cache dir: {}", the decoder's texts, "PNG encode failed: {}" and "Failed to finalize decoded
// DDS: {}". A failed run leaves no temporary file; two runs for one texture never share one.
std::string decode_dds_to_png(const artifact_cache::ArtifactCacheState& cache, const std::string& path);

}  // namespace korvel::services::thumbnails
