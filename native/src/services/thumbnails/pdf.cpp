// PDF thumbnails: the interface renders page 1 and posts the encoded bytes; they are kept as they
// came in the provider "pdf-thumb" (version 1) under a key of the path, its modification time, the
// size and the quality.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"

namespace korvel::services::thumbnails {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPdfProvider = "pdf-thumb";
constexpr const char* kPdfVariant = "pdf-p1-fit";

std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }

}  // namespace

std::string pdf_thumb_key(const std::string& path, int64_t mtime_ms, uint32_t size, uint8_t quality) {
    // The variant sets this key apart from those of other thumbnails of the same path, and the
    // format is fixed because the file is always named ".jpg".
    return thumb_key(path, mtime_ms, size, "jpg", quality, kPdfVariant);
}

std::string save_pdf_thumbnail(const artifact_cache::ArtifactCacheState& cache, const std::string& path, uint32_t size,
                               uint8_t quality, const std::string& bytes) {
    // Refused before anything is written: the first file under a key is kept, so an empty one
    // would be returned for later requests too.
    if (bytes.empty()) throw Error("PDF thumbnail bytes are empty");
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error("File does not exist");
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    if (::stat(path.c_str(), &st) != 0) throw Error::format("Failed to stat file: {}", os_text(errno));
    // The modification time is read now, so a PDF edited since its last thumbnail gets a new key
    // and the old file is simply no longer found.
    const std::string key = pdf_thumb_key(path, system_time_to_millis(st.st_mtim), size, quality);
    const fs::path dir = cache.provider_dir(0, kPdfProvider, 1);
    ensure_dir(dir);
    const fs::path final_path = dir / fmt::format("{}.jpg", key);
    struct stat existing;
    // Only existence is checked; the posted bytes are not compared with the stored ones.
    if (::stat(final_path.c_str(), &existing) == 0) return final_path.string();
    // A name of its own per write (the cache's sweep removes stale ".tmp." files), removed on failure.
    const fs::path tmp = temporary_path(dir, key, "jpg");
    {
        // Writing under a temporary name keeps a half-written file from being found under the
        // final one. The inner block closes the stream before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (out) out.flush();
        if (!out) {
            // Saved before the removal below, which may change errno; EIO stands in when the
            // stream failed without setting it.
            const int e = errno;
            std::error_code ec;
            fs::remove(tmp, ec);
            throw Error::format("Failed to write PDF thumbnail: {}", os_text(e ? e : EIO));
        }
    }
    std::error_code ec;
    // Both names lie in one directory, so the rename stays within it and the finished file appears
    // in a single step.
    fs::rename(tmp, final_path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        throw Error::format("Failed to finalize PDF thumbnail: {}", ec.message());
    }
    note_artifact_write(cache, final_path);
    return final_path.string();
}

std::optional<std::string> try_resolve_existing_pdf_thumbnail(const artifact_cache::ArtifactCacheState& cache,
                                                              const std::string& path, uint32_t size, uint8_t quality) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error::format("Failed to stat file: {}", os_text(errno));
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    const std::string key = pdf_thumb_key(path, system_time_to_millis(st.st_mtim), size, quality);
    // Provider, version, key and extension must match those in save_pdf_thumbnail, or stored files
    // are not found. An empty result means only that no thumbnail exists; a missing source throws.
    const fs::path file = cache.provider_dir(0, kPdfProvider, 1) / fmt::format("{}.jpg", key);
    struct stat found;
    if (::stat(file.c_str(), &found) == 0) return file.string();
    return std::nullopt;
}

}  // namespace korvel::services::thumbnails
