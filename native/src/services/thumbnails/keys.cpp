/*
 * Names thumbnail files in the cache and limits how many tool jobs run at once. The key functions
 * join the source path, its modification time and the request into one text and hash it, so a
 * changed source or request leads to another file name. The lookup then tries those names in a
 * directory. Separately, a process-wide counter under a mutex hands out job slots: acquiring
 * blocks until one is free, and the guard's destructor gives it back.
 */
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <blake3.h>
#include <fmt/format.h>

#include "platform/posix/posix.hpp"
#include "services/thumbnails/folder.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"
#include "utils/text.hpp"

namespace korvel::services::thumbnails {

namespace fs = std::filesystem;

std::string blake3_hex(const std::string& text) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, text.data(), text.size());
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    static const char* hex = "0123456789abcdef";
    std::string s;
    // The 32 hash bytes become two digits each, high half first: 0xA7 is written as "a7".
    s.reserve(64);
    for (uint8_t b : out) {
        s.push_back(hex[b >> 4]);
        s.push_back(hex[b & 15]);
    }
    return s;
}

namespace {

using utils::text::ascii_lower;

struct Limiter {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned holders = 0;
};
Limiter& limiter() {
    static Limiter* l = new Limiter();  // lives for the whole process
    return *l;
}

}  // namespace

std::string thumb_key(const std::string& path, int64_t mtime_ms, uint32_t size, const std::string& format,
                      uint8_t quality, const std::string& variant) {
    // The format enters as spelled, so "JPG" and "jpg" give different keys although safe_ext maps
    // both to the same extension.
    return blake3_hex(fmt::format("{}|{}|{}|{}|{}|{}", path, mtime_ms, size, format, quality, variant));
}

std::string video_thumb_key(const std::string& path, int64_t mtime_ms, uint32_t size, const std::string& format,
                            uint8_t quality) {
    return blake3_hex(fmt::format("video|fit|{}|{}|{}|{}|{}", path, mtime_ms, size, format, quality));
}

std::string folder_thumb_key(const std::string& folder, const std::vector<MosaicSource>& sources, uint32_t size,
                             const std::string& format, uint8_t quality) {
    std::string text = fmt::format("folder|fjt3|{}|{}|{}|{}", folder, size, format, quality);
    // Sources are appended in the order given, so a reordered, added or modified one changes the
    // key.
    for (const auto& s : sources) text += fmt::format("|{}@{}", s.path, s.mtime_ms);
    return blake3_hex(text);
}

std::string safe_ext(const std::string& format) {
    const std::string f = ascii_lower(format);
    if (f == "png") return "png";
    if (f == "webp") return "webp";
    return "jpg";
}

bool format_requested_as_webp(const std::string& format) { return format.size() == 4 && ascii_lower(format) == "webp"; }

int64_t system_time_to_millis(const struct timespec& t) {
    // Times before the epoch become 0. Later ones drop the part below a millisecond: 5 s and
    // 1,999,999 ns give 5001.
    if (t.tv_sec < 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int ffmpeg_quantiser(uint8_t quality) {
    int q = std::clamp<int>(quality, 1, 100);
    // Quality 1 gives 31 and 100 gives 2. For 80, 29 × 79 = 2291, divided by 99 is 23, so the
    // result is 8.
    return 31 - (29 * (q - 1)) / 99;
}

SemaphoreGuard acquire_semaphore() {
    auto& l = limiter();
    std::unique_lock lock(l.mutex);
    // The condition is tested again under the lock after each wake-up, so a spurious one cannot
    // push the count past the limit.
    l.cv.wait(lock, [&] { return l.holders < kToolJobLimit; });
    ++l.holders;
    SemaphoreGuard g;
    // Only a guard marked here returns a slot; default-made and moved-from guards destroy without
    // touching the counter.
    g.held_ = true;
    return g;
}

SemaphoreGuard::~SemaphoreGuard() {
    if (!held_) return;
    auto& l = limiter();
    {
        std::lock_guard lock(l.mutex);
        if (l.holders > 0) --l.holders;
    }
    l.cv.notify_one();
}

unsigned semaphore_holders() {
    auto& l = limiter();
    std::lock_guard lock(l.mutex);
    return l.holders;
}

std::optional<std::string> resolve_existing_image_thumbnail_disk(const fs::path& dir, const std::string& key,
                                                                 const std::string& format) {
    std::vector<std::string> names;
    // A WebP request also accepts a JPEG stored under the same key, but the WebP file wins when
    // both exist.
    if (format_requested_as_webp(format))
        names = {key + ".webp", key + ".jpg"};
    else
        names = {key + "." + safe_ext(format)};
    for (const auto& n : names) {
        struct stat st;
        fs::path p = dir / n;
        if (::stat(p.c_str(), &st) == 0) return p.string();
    }
    return std::nullopt;
}

void ensure_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error::format("Failed to create cache dir: {}", ec.message());
}

void note_artifact_write(const artifact_cache::ArtifactCacheState& cache, const fs::path& written) {
    try {
        // The file is already in place, so a failure to record it must not fail the thumbnail.
        cache.note_write(written);
    } catch (...) {}
}

fs::path temporary_path(const fs::path& dir, const std::string& key, const std::string& ext) {
    return dir / fmt::format("{}.tmp.{}.{}", key, platform::posix::random_uuid().substr(0, 8), ext);
}

bool is_camera_raw_extension(const std::string& e) {
    static const char* list[] = {"raw", "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
                                 "orf", "rw2", "raf", "pef", "ptx", "rwl", "srw", "x3f", "dcr", "kdc",
                                 "3fr", "fff", "iiq", "mef", "mrw", "erf", "mos", "bay"};
    // The match is exact: "cr2" is found, while "CR2" and ".cr2" are not.
    return std::any_of(std::begin(list), std::end(list), [&](const char* x) { return e == x; });
}

}  // namespace korvel::services::thumbnails
