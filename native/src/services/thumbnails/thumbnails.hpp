#pragma once
// Thumbnails of images and videos, stored in the artifact cache (namespace thumbnails, providers
// "image-thumb" version 3 and "video-thumb" version 1) under BLAKE3 keys of the source path, its modification
// time and the request.
//
// Images decode in process with libvips: the header is read first and a picture over
// kMaxDecodePixels is refused before anything is decoded; the decode shrinks on load, so a large
// photo never costs its full size in memory. Only the loaders of the formats thumbnails support
// (JPEG, PNG, GIF, WebP, TIFF) run in process; anything else is tried with ffmpeg for JPEG output.
// ffmpeg runs in a child with a memory limit, a time limit, standard streams on the null device
// and its input as a "file:" path (or an inherited descriptor when the name holds a "%").
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "artifact_cache/runtime.hpp"

typedef struct _VipsImage VipsImage;

namespace korvel::services::thumbnails {

inline constexpr uint64_t kMaxDecodePixels = uint64_t{1} << 28;  // 268 million pixels
inline constexpr uint64_t kToolMemoryLimit = uint64_t{2} << 30;  // address space of an ffmpeg child
inline constexpr unsigned kToolJobLimit = 3;
inline constexpr int kImageFfmpegSeconds = 10;
inline constexpr int kVideoFfmpegSeconds = 15;

// Lower-case hexadecimal BLAKE3 of `text`: the artifact cache's entry keys.
std::string blake3_hex(const std::string& text);
std::string thumb_key(const std::string& path, int64_t mtime_ms, uint32_t size, const std::string& format,
                      uint8_t quality, const std::string& variant);
std::string video_thumb_key(const std::string& path, int64_t mtime_ms, uint32_t size, const std::string& format,
                            uint8_t quality);
std::string safe_ext(const std::string& format);
bool format_requested_as_webp(const std::string& format);
int64_t system_time_to_millis(const struct timespec& t);
// The ffmpeg quantiser for an encoder quality: 31 − ⌊29 × (q − 1) ÷ 99⌋ with q clamped to 1..100.
int ffmpeg_quantiser(uint8_t quality);

// The tool-job limiter: at most kToolJobLimit holders at once.
class SemaphoreGuard {
public:
    SemaphoreGuard() = default;
    SemaphoreGuard(SemaphoreGuard&& o) noexcept : held_(o.held_) { o.held_ = false; }
    SemaphoreGuard& operator=(SemaphoreGuard&&) = delete;
    ~SemaphoreGuard();

private:
    friend SemaphoreGuard acquire_semaphore();
    bool held_ = false;
};
SemaphoreGuard acquire_semaphore();
unsigned semaphore_holders();  // for tests

// A tool run: in a process group of its own, standard streams on the null device, an address-space
// limit, polled and killed at a time limit.
struct ToolRun {
    std::string program;
    std::vector<std::string> args;  // an argument equal to kInputPlaceholder names the input file
    std::string input;              // handed over as "file:{input}", or as descriptor 3 when it holds a "%"
    std::chrono::milliseconds poll{10};
    std::chrono::milliseconds limit{120000};
    std::string name = "ffmpeg";  // in the error texts
    std::string timeout_text;     // the error when the limit passes
    // A program that is not there (exit 127 and not executable) fails as "Failed to spawn"; off, it is
    // reported by its exit status.
    bool missing_program_fails_spawn = true;
    // The child's address space. Encoders start a thread (and its buffers) per core, so a proxy of a
    // full-size photo needs far more room than a thumbnail does.
    uint64_t memory_limit = uint64_t{16} << 30;
};
inline constexpr const char* kInputPlaceholder = "\x01input";

// Runs to its end in a process group of its own, standard streams on the null device. Throws
// "Failed to spawn {name}: {}", "Failed while waiting for {name}: {}", "{name} exited with status: {}"
// or the timeout text (the group killed and reaped first).
void run_to_null(const ToolRun& run);

// One frame of `input`, fitted into size × size, written to `output` (encoder chosen by its
// extension). Throws the runner's texts.
void run_ffmpeg_thumbnail(const std::string& ffmpeg, const std::string& input, const std::string& output, uint32_t size,
                          uint8_t quality, int limit_seconds);

// The arguments given to ffmpeg (without the program), for tests.
std::vector<std::string> ffmpeg_thumbnail_args(const std::string& input, const std::string& output, uint32_t size,
                                               uint8_t quality);

// Decodes `source` (header checked against the pixel budget), turns it upright by its EXIF
// orientation unless told not to (a picture made upright already), fits it into size × size and
// encodes it to `dest` in the format safe_ext picks. Throws "Failed to decode image: {}" or the
// encoder's texts.
void thumbnail_in_process(const std::string& source, const std::string& dest, uint32_t size, const std::string& format,
                          uint8_t quality, bool apply_orientation = true);
// Starts libvips once per process: no operation cache, loaders unfit for untrusted input blocked.
// Throws "Failed to decode image: libvips could not start".
void init_vips();
// The loaders that run in process (the formats thumbnails and the image editor read); a loader's
// class name is one of these followed by "File", "Buffer" or "Source". Heif is libheif (HEIC through
// libde265, AVIF through dav1d); the editor still opens only the formats it can write back.
inline constexpr const char* kAllowedLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",  "VipsForeignLoadNsgif",
                                                  "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadHeif"};
bool is_allowed_file_loader(const char* name);
// Whether libvips would open `source` with one of the in-process loaders.
bool in_process_loader(const std::string& source);
// Fitted dimensions of a w × h picture in a size × size box (or a box_w × box_h box): each side
// rounded to the nearest pixel and at least 1.
std::pair<int, int> fit_dimensions(int w, int h, uint32_t size);
std::pair<int, int> fit_dimensions(int w, int h, uint32_t box_w, uint32_t box_h);

// Encodes a decoded picture as 8-bit RGB (alpha dropped) to `dest` in the format safe_ext picks:
// lossless WebP, fast PNG or JPEG at `quality`. Throws "Failed to create thumbnail: {}" or
// "{PNG,WebP,JPEG} encode failed: {}".
void encode_image(VipsImage* img, const std::string& dest, const std::string& format, uint8_t quality);
// A size × size picture of up to four thumbnails in a 2 × 2 grid on 0x121212: each fitted into its
// cell keeping its aspect ratio and centred; a file that does not decode leaves its cell empty.
// The caller owns the result (g_object_unref).
VipsImage* compose_mosaic(const std::vector<std::string>& thumbs, uint32_t size);

std::optional<std::string> resolve_existing_image_thumbnail_disk(const std::filesystem::path& dir,
                                                                 const std::string& key, const std::string& format);
void ensure_dir(const std::filesystem::path& dir);
void note_artifact_write(const artifact_cache::ArtifactCacheState& cache, const std::filesystem::path& written);

// A temporary name in `dir` for `key` with the ".tmp." infix, unique per call.
std::filesystem::path temporary_path(const std::filesystem::path& dir, const std::string& key, const std::string& ext);

// The largest box edge a thumbnail may be asked for: far above any tile, far below a picture whose
// encoding would take seconds and hundreds of MB (or whose fitted size would overflow).
inline constexpr uint32_t kMaxThumbnailSize = 4096;
// "Thumbnail size {} is too large (at most 4096 pixels)" for a larger size.
void check_thumbnail_size(uint32_t size);

// The fast lookups (command bodies) and the jobs (blocking pool).
std::optional<std::string> try_resolve_existing_image_thumbnail(const artifact_cache::ArtifactCacheState& cache,
                                                                const std::string& path, uint32_t size,
                                                                const std::string& format, uint8_t quality);
std::string get_or_create_thumbnail(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                    uint32_t size, const std::string& format, uint8_t quality,
                                    const std::optional<std::string>& ffmpeg,
                                    const std::optional<std::string>& exiftool);
std::optional<std::string> try_resolve_existing_video_thumbnail(const artifact_cache::ArtifactCacheState& cache,
                                                                const std::string& path, uint32_t size,
                                                                const std::string& format, uint8_t quality);
std::string get_or_create_video_thumbnail(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                          uint32_t size, const std::string& format, uint8_t quality,
                                          const std::string& ffmpeg);

// PDF thumbnails rendered by the interface (provider "pdf-thumb", version 1, "{key}.jpg"): the bytes
// are stored as posted; a second save of one key keeps the first file.
std::string pdf_thumb_key(const std::string& path, int64_t mtime_ms, uint32_t size, uint8_t quality);
std::string save_pdf_thumbnail(const artifact_cache::ArtifactCacheState& cache, const std::string& path, uint32_t size,
                               uint8_t quality, const std::string& bytes);
std::optional<std::string> try_resolve_existing_pdf_thumbnail(const artifact_cache::ArtifactCacheState& cache,
                                                              const std::string& path, uint32_t size, uint8_t quality);

bool is_camera_raw_extension(const std::string& lower_ext);

// A camera-raw photo's thumbnail is made from its upright JPEG proxy: the maker returns the proxy's
// path (blocking, throwing its own error texts). The raw proxy service hands its maker in when it is
// linked in; without one, a raw photo's thumbnail fails with "Camera RAW proxies are unavailable".
using RawProxyMaker = std::string (*)(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                      const std::optional<std::string>& exiftool,
                                      const std::optional<std::string>& ffmpeg);
void set_raw_proxy_maker(RawProxyMaker make);

}  // namespace korvel::services::thumbnails
