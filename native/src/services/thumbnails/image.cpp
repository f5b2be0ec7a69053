#include <fcntl.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <tuple>

#include <fmt/format.h>
#include <vips/vips.h>

#include "services/dds/dds.hpp"
#include "services/thumbnails/dds_preview.hpp"
#include "platform/lazy_libs/lazy_libs.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "services/thumbnails/vips_image.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::services::thumbnails {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImageProvider = "image-thumb";
// 2: photos are turned upright by their EXIF orientation (version 1 left them as stored).
// 3: a picture smaller than the box keeps its own size (version 2 enlarged it to the box).
constexpr uint32_t kImageProviderVersion = 3;
constexpr const char* kVideoProvider = "video-thumb";

std::atomic<RawProxyMaker> raw_proxy_maker{nullptr};  // constant-initialised: set before main runs

}  // namespace

void set_raw_proxy_maker(RawProxyMaker make) { raw_proxy_maker.store(make, std::memory_order_release); }

void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libvips is loaded with the first picture (see lazy_libs.hpp).
        if (std::string why; !platform::lazy_libs::load(platform::lazy_libs::Library::Vips, &why)) {
            log::error("libvips could not be loaded: {}", why);
            throw Error("Failed to decode image: libvips could not start");
        }
        if (VIPS_INIT("korvel") != 0) throw Error("Failed to decode image: libvips could not start");
        // Every thumbnail is of another file: nothing to gain from the operation cache, and it would
        // keep files open.
        vips_cache_set_max(0);
        // Loaders that libvips marks unfit for untrusted input (ImageMagick, PDF, SVG, Matlab, ...)
        // never run.
        vips_block_untrusted_set(TRUE);
    });
}

std::string vips_error_text() {
    std::string s = vips_error_buffer();
    vips_error_clear();
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (s.empty()) s = "unknown libvips error";
    return s;
}

namespace {

std::string lower_ext(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    if (!e.empty()) e.erase(0, 1);
    for (auto& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

// stat following links: the file's status, or errno.
int stat_of(const std::string& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0 ? 0 : errno; }
std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }

// 8-bit RGB: alpha dropped as stored, grey to RGB, deeper samples reduced. A new reference.
VipsImage* to_rgb8(VipsImage* in) {
    VipsImageRef a, b, c;
    VipsImage* img = in;
    if (img->Bands == 2 || img->Bands == 4) {
        if (vips_extract_band(img, &a.img, 0, "n", img->Bands - 1, nullptr) != 0)
            throw Error::format("Failed to decode image: {}", vips_error_text());
        img = a.img;
    }
    if (vips_colourspace(img, &b.img, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        throw Error::format("Failed to decode image: {}", vips_error_text());
    img = b.img;
    if (img->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(img, &c.img, nullptr) != 0)
            throw Error::format("Failed to decode image: {}", vips_error_text());
        img = c.img;
    }
    g_object_ref(img);
    return img;
}

void encode(VipsImage* in, const std::string& dest, const std::string& format, uint8_t quality) {
    VipsImageRef rgb;
    rgb.img = to_rgb8(in);
    VipsImage* img = rgb.img;
    // The destination is created (truncated) first so that its failure has its own text.
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Error::format("Failed to create thumbnail: {}", os_text(errno));
    ::close(fd);
    const std::string ext = safe_ext(format);
    int rc;
    vips_error_clear();
    if (ext == "png") {
        rc = vips_pngsave(img, dest.c_str(), "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_ALL, "strip", TRUE,
                          nullptr);
        if (rc != 0) throw Error::format("PNG encode failed: {}", vips_error_text());
    } else if (ext == "webp") {
        rc = vips_webpsave(img, dest.c_str(), "lossless", TRUE, "strip", TRUE, nullptr);
        if (rc != 0) throw Error::format("WebP encode failed: {}", vips_error_text());
    } else {
        int q = std::clamp<int>(quality, 1, 100);
        rc = vips_jpegsave(img, dest.c_str(), "Q", q, "strip", TRUE, nullptr);
        if (rc != 0) throw Error::format("JPEG encode failed: {}", vips_error_text());
    }
}

bool allowed_loader(const char* name) { return is_allowed_file_loader(name); }

std::string result_text(const fs::path& p) {
    // Lossy UTF-8 of the path.
    std::string s = p.string();
    return s;
}

std::pair<std::string, int64_t> stat_for_key(const std::string& path) {
    struct stat st;
    if (int e = stat_of(path, st)) throw Error::format("Failed to stat file: {}", os_text(e));
    return {path, system_time_to_millis(st.st_mtim)};
}

}  // namespace

bool is_allowed_file_loader(const char* name) {
    if (!name) return false;
    for (const char* ok : kAllowedLoaders)
        if (std::strcmp(name, fmt::format("{}File", ok).c_str()) == 0) return true;
    return false;
}

void check_thumbnail_size(uint32_t size) {
    if (size > kMaxThumbnailSize)
        throw Error::format("Thumbnail size {} is too large (at most {} pixels)", size, kMaxThumbnailSize);
}

std::pair<int, int> fit_dimensions(int w, int h, uint32_t size) { return fit_dimensions(w, h, size, size); }

bool in_process_loader(const std::string& source) {
    init_vips();
    const char* loader = vips_foreign_find_load(source.c_str());
    if (!loader) vips_error_clear();
    return allowed_loader(loader);
}

namespace {

// Decodes `source` with an in-process loader, its header checked against the pixel budget before
// any pixel is read, scaled (shrink-on-load) to the largest size inside box_w × box_h; with
// `enlarge` false a picture that fits the box already keeps its own size. A new reference.
VipsImage* decode_fitted(const std::string& source, uint32_t box_w, uint32_t box_h, bool apply_orientation,
                         bool enlarge) {
    init_vips();
    const char* loader = vips_foreign_find_load(source.c_str());
    if (!allowed_loader(loader)) {
        vips_error_clear();
        throw Error::format("Failed to decode image: {}", "the file is not an image of a supported format");
    }
    // The header alone: nothing is decoded yet. libvips' error buffer is shared by the process (and
    // holds what finding the loader left): cleared, so that a failure reports this file's messages.
    vips_error_clear();
    VipsImageRef header;
    header.img = vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!header.img) throw Error::format("Failed to decode image: {}", vips_error_text());
    const int w = vips_image_get_width(header.img), h = vips_image_get_height(header.img);
    if (w <= 0 || h <= 0) throw Error::format("Failed to decode image: {}", "the image has no pixels");
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxDecodePixels)
        throw Error::format(
            "Failed to decode image: the image is {} × {} pixels, more than the {} pixels a thumbnail may decode", w, h,
            kMaxDecodePixels);
    if (box_w == 0 || box_h == 0) throw Error::format("Failed to decode image: {}", "the thumbnail size is 0");
    // A photo whose EXIF orientation turns it by a quarter is shown with its sides swapped: the box
    // is fitted to the upright picture, which libvips turns while it shrinks.
    const bool swap = apply_orientation && vips_image_get_orientation(header.img) >= 5;
    auto [nw, nh] = swap ? fit_dimensions(h, w, box_w, box_h) : fit_dimensions(w, h, box_w, box_h);
    if (!enlarge && (nw > (swap ? h : w) || nh > (swap ? w : h)))
        std::tie(nw, nh) = swap ? std::pair{h, w} : std::pair{w, h};
    VipsImageRef thumb;
    if (vips_thumbnail(source.c_str(), &thumb.img, nw, "height", nh, "size", VIPS_SIZE_FORCE, "no_rotate",
                       apply_orientation ? FALSE : TRUE, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0)
        throw Error::format("Failed to decode image: {}", vips_error_text());
    // Decoded here (the picture is small now): a file broken past its header fails as a decode, not
    // later in the encoder under the encoder's name.
    VipsImage* pixels = vips_image_copy_memory(thumb.img);
    if (!pixels) throw Error::format("Failed to decode image: {}", vips_error_text());
    return pixels;
}

}  // namespace

std::pair<int, int> fit_dimensions(int w, int h, uint32_t box_w, uint32_t box_h) {
    double f = std::min(static_cast<double>(box_w) / w, static_cast<double>(box_h) / h);
    int nw = std::max(1, static_cast<int>(std::lround(w * f)));
    int nh = std::max(1, static_cast<int>(std::lround(h * f)));
    return {nw, nh};
}

void thumbnail_in_process(const std::string& source, const std::string& dest, uint32_t size, const std::string& format,
                          uint8_t quality, bool apply_orientation) {
    VipsImageRef thumb;
    // A thumbnail is never larger than its picture: the image editor shows HEIC and TIFF through
    // one asked for at the largest side it shows.
    thumb.img = decode_fitted(source, size, size, apply_orientation, false);
    encode(thumb.img, dest, format, quality);
}

void encode_image(VipsImage* img, const std::string& dest, const std::string& format, uint8_t quality) {
    encode(img, dest, format, quality);
}

VipsImage* compose_mosaic(const std::vector<std::string>& thumbs, uint32_t size) {
    init_vips();
    // The background: size × size, 8-bit sRGB, every pixel 0x121212.
    VipsImageRef black, grey, canvas;
    if (vips_black(&black.img, static_cast<int>(size), static_cast<int>(size), "bands", 3, nullptr) != 0 ||
        vips_linear1(black.img, &grey.img, 1.0, 18.0, "uchar", TRUE, nullptr) != 0 ||
        vips_copy(grey.img, &canvas.img, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        throw Error::format("Failed to create thumbnail: {}", vips_error_text());
    const uint32_t half = size / 2, rest = size - half;
    const struct {
        uint32_t x, y, w, h;
    } cells[4] = {{0, 0, half, half}, {half, 0, rest, half}, {0, half, half, rest}, {half, half, rest, rest}};
    for (size_t i = 0; i < thumbs.size() && i < 4; ++i) {
        const auto& cell = cells[i];
        VipsImageRef fitted, rgb, pixels, next;
        try {
            // The cells are thumbnails made here: already upright.
            fitted.img = decode_fitted(thumbs[i], std::max(cell.w, 1u), std::max(cell.h, 1u), false, true);
            rgb.img = to_rgb8(fitted.img);
        } catch (const Error&) {
            vips_error_clear();
            continue;  // an unreadable thumbnail leaves its cell to the background
        }
        // Decoded now, so that a file broken past its header is caught here, not while encoding.
        pixels.img = vips_image_copy_memory(rgb.img);
        if (!pixels.img) {
            vips_error_clear();
            continue;
        }
        const uint32_t sw = static_cast<uint32_t>(vips_image_get_width(pixels.img));
        const uint32_t sh = static_cast<uint32_t>(vips_image_get_height(pixels.img));
        const uint32_t x = cell.x + (sw < cell.w ? (cell.w - sw) / 2 : 0);
        const uint32_t y = cell.y + (sh < cell.h ? (cell.h - sh) / 2 : 0);
        // Not expanded: the canvas keeps its size and the paste clips at its edges.
        if (vips_insert(canvas.img, pixels.img, &next.img, static_cast<int>(x), static_cast<int>(y), nullptr) != 0)
            throw Error::format("Failed to create thumbnail: {}", vips_error_text());
        std::swap(canvas.img, next.img);
    }
    VipsImage* out = canvas.img;
    canvas.img = nullptr;
    return out;
}

std::optional<std::string> try_resolve_existing_image_thumbnail(const artifact_cache::ArtifactCacheState& cache,
                                                                const std::string& path, uint32_t size,
                                                                const std::string& format, uint8_t quality) {
    struct stat st;
    if (int e = stat_of(path, st)) throw Error::format("Failed to stat file: {}", os_text(e));
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    const std::string key = thumb_key(path, system_time_to_millis(st.st_mtim), size, format, quality, "fit");
    auto dir = cache.provider_dir(0, kImageProvider, kImageProviderVersion);
    return resolve_existing_image_thumbnail_disk(dir, key, format);
}

std::string get_or_create_thumbnail(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                    uint32_t size, const std::string& format, uint8_t quality,
                                    const std::optional<std::string>& ffmpeg,
                                    const std::optional<std::string>& exiftool) {
    struct stat st;
    if (stat_of(path, st)) throw Error("File does not exist");
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    const std::string ext_in = lower_ext(path);
    const bool camera_raw = is_camera_raw_extension(ext_in);
    const bool texture = ext_in == "dds";
    auto [p, mtime] = stat_for_key(path);
    const std::string ext = safe_ext(format);
    const std::string key = thumb_key(path, mtime, size, format, quality, "fit");
    auto dir = cache.provider_dir(0, kImageProvider, kImageProviderVersion);
    ensure_dir(dir);
    if (auto hit = resolve_existing_image_thumbnail_disk(dir, key, format)) return *hit;
    fs::path final_path = dir / fmt::format("{}.{}", key, ext);

    auto finish = [&](const fs::path& tmp, const fs::path& dest) {
        std::error_code ec;
        fs::rename(tmp, dest, ec);
        if (ec) {
            fs::remove(tmp, ec);
            throw Error::format("Failed to finalize thumbnail: {}", ec.message());
        }
        note_artifact_write(cache, dest);
        return result_text(dest);
    };

    // Camera raw: the thumbnail of its JPEG proxy. DDS: the decoded texture, fitted here.
    if (camera_raw || texture) {
        fs::path tmp = temporary_path(dir, key, ext);
        auto encode_fallback = [&](auto&& produce) {
            try {
                produce(tmp, format);
            } catch (const Error& e) {
                std::error_code ec;
                fs::remove(tmp, ec);
                if (!format_requested_as_webp(format) || std::string(e.what()).rfind("WebP encode failed", 0) != 0)
                    throw;
                final_path = dir / fmt::format("{}.jpg", key);
                tmp = temporary_path(dir, key, "jpg");
                try {
                    produce(tmp, std::string("jpg"));
                } catch (...) {
                    fs::remove(tmp, ec);
                    throw;
                }
            }
        };
        if (camera_raw) {
            const RawProxyMaker make_proxy = raw_proxy_maker.load(std::memory_order_acquire);
            if (!make_proxy) throw Error("Camera RAW proxies are unavailable");
            const std::string proxy = make_proxy(cache, path, exiftool, ffmpeg);
            encode_fallback([&](const fs::path& t, const std::string& f) {
                // The proxy is upright already; a tag it may still carry is not applied again.
                thumbnail_in_process(proxy, t.string(), size, f, quality, false);
            });
        } else {
            if (size == 0) throw Error::format("Failed to decode image: {}", "the thumbnail size is 0");
            const auto picture = services::dds::decode_dds(path);
            VipsImageRef full, fitted;
            full.img = services::thumbnails::rgba_to_vips(picture);
            auto [nw, nh] = fit_dimensions(static_cast<int>(picture.width), static_cast<int>(picture.height), size);
            if (vips_thumbnail_image(full.img, &fitted.img, nw, "height", nh, "size", VIPS_SIZE_FORCE, nullptr) != 0)
                throw Error::format("Failed to decode image: {}", vips_error_text());
            encode_fallback(
                [&](const fs::path& t, const std::string& f) { encode_image(fitted.img, t.string(), f, quality); });
        }
        return finish(tmp, final_path);
    }

    // In process first: shrink-on-load keeps large photos cheap. Files no in-process loader takes
    // are tried with ffmpeg, which reads many more formats, for JPEG output.
    if (!in_process_loader(path)) {
        if (ffmpeg && ext == "jpg") {
            auto guard = acquire_semaphore();
            fs::path tmp = temporary_path(dir, key, "jpg");
            try {
                run_ffmpeg_thumbnail(*ffmpeg, path, tmp.string(), size, quality, kImageFfmpegSeconds);
                return finish(tmp, final_path);
            } catch (const Error&) {
                std::error_code ec;
                fs::remove(tmp, ec);
            }
        }
    }
    fs::path tmp = temporary_path(dir, key, ext);
    try {
        thumbnail_in_process(path, tmp.string(), size, format, quality);
    } catch (const Error& e) {
        std::error_code ec;
        fs::remove(tmp, ec);
        if (!format_requested_as_webp(format) || std::string(e.what()).rfind("WebP encode failed", 0) != 0) throw;
        // A failed lossless WebP encode falls back to JPEG.
        final_path = dir / fmt::format("{}.jpg", key);
        tmp = temporary_path(dir, key, "jpg");
        try {
            thumbnail_in_process(path, tmp.string(), size, "jpg", quality);
        } catch (...) {
            fs::remove(tmp, ec);
            throw;
        }
    }
    return finish(tmp, final_path);
}

std::optional<std::string> try_resolve_existing_video_thumbnail(const artifact_cache::ArtifactCacheState& cache,
                                                                const std::string& path, uint32_t size,
                                                                const std::string& format, uint8_t quality) {
    struct stat st;
    if (int e = stat_of(path, st)) throw Error::format("Failed to stat file: {}", os_text(e));
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    const std::string key = video_thumb_key(path, system_time_to_millis(st.st_mtim), size, format, quality);
    auto dir = cache.provider_dir(0, kVideoProvider, 1);
    return resolve_existing_image_thumbnail_disk(dir, key, format);
}

std::string get_or_create_video_thumbnail(const artifact_cache::ArtifactCacheState& cache, const std::string& path,
                                          uint32_t size, const std::string& format, uint8_t quality,
                                          const std::string& ffmpeg) {
    struct stat st;
    if (stat_of(path, st)) throw Error("File does not exist");
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    auto [p, mtime] = stat_for_key(path);
    const std::string ext = safe_ext(format);
    const std::string key = video_thumb_key(path, mtime, size, format, quality);
    auto dir = cache.provider_dir(0, kVideoProvider, 1);
    ensure_dir(dir);
    if (auto hit = resolve_existing_image_thumbnail_disk(dir, key, format)) return *hit;
    const fs::path final_path = dir / fmt::format("{}.{}", key, ext);
    auto guard = acquire_semaphore();
    const fs::path tmp = temporary_path(dir, key, ext);
    try {
        run_ffmpeg_thumbnail(ffmpeg, path, tmp.string(), size, quality, kVideoFfmpegSeconds);
    } catch (...) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
    std::error_code ec;
    fs::rename(tmp, final_path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw Error::format("Failed to finalize video thumbnail: {}", ec.message());
    }
    note_artifact_write(cache, final_path);
    return final_path.string();
}

}  // namespace korvel::services::thumbnails
