/*
 * Renders a DDS texture at full size as a PNG in the cache and returns its path. The source's path
 * and modification time make the key, and a stored PNG for it ends the call early. Otherwise the
 * texture is decoded, wrapped as a libvips image, saved under a temporary name, renamed into place
 * and reported to the cache.
 */
#include "services/thumbnails/dds_preview.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <vips/vips.h>

#include "services/thumbnails/tool_run.hpp"
#include "platform/posix/posix.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "services/thumbnails/vips_image.hpp"
#include "utils/error.hpp"

namespace korvel::services::thumbnails {

namespace fs = std::filesystem;
namespace th = services::thumbnails;

namespace {

// Leftovers of a run that died are removed once they are this old; a run in flight is younger.
constexpr std::chrono::seconds kStaleTemporaryAge{600};

}  // namespace

// Copies the pixels, so `img` may go away while the result is in use. The buffer has to hold width
// × height × 4 bytes.
VipsImage* rgba_to_vips(const dds::RgbaImage& img) {
    th::init_vips();
    VipsImage* out = vips_image_new_from_memory_copy(img.pixels.data(), img.pixels.size(), static_cast<int>(img.width),
                                                     static_cast<int>(img.height), 4, VIPS_FORMAT_UCHAR);
    if (!out) throw Error("Failed to create image from decoded DDS pixels");
    // Plain memory carries no colour space, so the image is marked as sRGB for later steps and the
    // encoder.
    out->Type = VIPS_INTERPRETATION_sRGB;
    return out;
}

std::string decode_dds_to_png(const artifact_cache::ArtifactCacheState& cache, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error("File does not exist");
    if (::stat(path.c_str(), &st) != 0)
        throw Error::format("Failed to stat file: {}", std::error_code(errno, std::system_category()).message());
    const int64_t mtime = th::system_time_to_millis(st.st_mtim);
    // Size 0 and quality 100 are fixed fillers, as the preview is not scaled: for one texture only
    // the path and the modification time change the key.
    const std::string key = th::thumb_key(path, mtime, 0, "dds-preview", 100, "dds");
    const fs::path dir = cache.provider_dir(0, "dds-preview", 1);
    th::ensure_dir(dir);
    const fs::path final_path = dir / fmt::format("{}.png", key);
    if (::stat(final_path.c_str(), &st) == 0) return platform::posix::lossy_utf8(final_path.string());

    // Decoded before a temporary name is made, so a texture that fails to decode leaves nothing in
    // the folder.
    const dds::RgbaImage img = dds::decode_dds(path);
    sweep_stale_temporaries(dir, key, kStaleTemporaryAge);
    const fs::path tmp = unique_temporary(dir, key, "png");
    VipsImage* v = rgba_to_vips(img);
    // RGBA: the texture's alpha is kept.
    const int rc = vips_pngsave(v, tmp.c_str(), "compression", 6, "strip", TRUE, nullptr);
    // Released before the result is looked at, so the failure path does not leak the image.
    g_object_unref(v);
    std::error_code ec;
    if (rc != 0) {
        const std::string why = th::vips_error_text();
        fs::remove(tmp, ec);
        throw Error::format("PNG encode failed: {}", why);
    }
    // The final name appears only with a complete PNG behind it, which is what the early return
    // above relies on.
    fs::rename(tmp, final_path, ec);
    if (ec) {
        std::error_code rec;
        fs::remove(tmp, rec);
        throw Error::format("Failed to finalize decoded DDS: {}", ec.message());
    }
    th::note_artifact_write(cache, final_path);
    return platform::posix::lossy_utf8(final_path.string());
}

}  // namespace korvel::services::thumbnails
