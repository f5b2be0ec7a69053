#pragma once
// JPEG proxies of camera-raw photos in the artifact cache (namespace media-proxies, provider
// "raw-proxy", version 2, "{key}.jpg"): the largest embedded preview that exiftool reads out (at least
// 512 pixels on its long edge), else an ffmpeg conversion fitted into 4096 × 4096; either turned
// upright by the photo's EXIF Orientation.
//
// Every exiftool and ffmpeg run is polled and killed at kToolSeconds. Decodes stay within the
// thumbnails' pixel budget. Each run writes a temporary name of its own.
#include <optional>
#include <string>

#include "artifact_cache/runtime.hpp"

namespace korvel::services::raw_proxy {

inline constexpr uint32_t kMinLongEdge = 512;
inline constexpr size_t kMinPreviewBytes = 256;
inline constexpr uint32_t kFfmpegBox = 4096;
inline constexpr int kToolSeconds = 120;
inline constexpr int kReencodeQuality = 88;
inline constexpr const char* kPreviewTags[] = {"PreviewImage", "JpgFromRaw", "OtherImage", "ThumbnailImage"};

bool is_camera_raw_path(const std::string& path);
std::string proxy_key(const std::string& path, int64_t mtime_ms);

// Blocks. Throws the texts listed with each step.
std::string get_or_create_raw_proxy(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                    const std::optional<std::string>& exiftool,
                                    const std::optional<std::string>& ffmpeg);

// Writes the largest usable embedded preview's bytes to `out`. Throws "Failed to spawn exiftool: {}",
// "No embedded preview found", "Embedded preview too small", "Failed to write embedded preview: {}".
void try_embedded_preview(const std::string& exiftool, const std::string& raw, const std::string& out);
// The larger side of a JPEG file, decoded whole within the pixel budget; none when it does not decode.
std::optional<uint32_t> image_long_edge(const std::string& path);
// Rewrites `proxy` upright (quality 88) when the raw file's Orientation is not 1.
void normalize_proxy_orientation(const std::string& exiftool, const std::string& raw, const std::string& proxy);
void run_ffmpeg_raw_proxy(const std::string& ffmpeg, const std::string& raw, const std::string& out,
                          bool skip_rotation);
// The arguments given to ffmpeg (without the program; the input as "file:{raw}"), for tests.
std::vector<std::string> ffmpeg_raw_proxy_args(const std::string& raw, const std::string& out, bool skip_rotation);

}  // namespace korvel::services::raw_proxy
