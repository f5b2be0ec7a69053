/*
 * Gives a folder its thumbnail: the cover candidates are tried first, and if none yields a
 * picture, up to four image files are composed into a mosaic. The mosaic's key is built from its
 * sources, so the listing comes before the cache lookup. A miss takes the turn for that key, looks
 * again, makes the source thumbnails, encodes under a temporary name and renames. The set of busy
 * keys is the state that requests share here.
 */
#include "services/thumbnails/folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <vips/vips.h>

#include "platform/posix/posix.hpp"
#include "services/folder_image/folder_image.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"
#include "utils/mime.hpp"
#include "utils/text.hpp"
#include "services/thumbnails/vips_image.hpp"

namespace korvel::services::thumbnails {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderProvider = "folder-thumb";

using utils::text::ascii_lower;

std::string text_of(const fs::path& p) { return platform::posix::lossy_utf8(p.string()); }

// Requests for the same key share one temporary name: they take turns.
class KeyTurns {
public:
    // Holds a key for as long as it lives; the destructor gives it back, also when an exception
    // passes. Copying is deleted because a second owner would release the key too early; take()
    // still returns one by value, as it is built in place.
    class Turn {
    public:
        Turn(KeyTurns& t, std::string key) : t_(t), key_(std::move(key)) {}
        Turn(const Turn&) = delete;
        ~Turn() {
            {
                std::lock_guard lock(t_.mutex_);
                t_.busy_.erase(key_);
            }
            // Waiters for different keys share one condition variable, so all are woken; waking a
            // single one could pick a thread whose key is still busy and leave the right one
            // asleep.
            t_.cv_.notify_all();
        }

    private:
        KeyTurns& t_;
        std::string key_;
    };
    // Waits while the key is in the set. Test and insert happen under one lock, so two threads
    // cannot both get the key; different keys do not hold each other up.
    Turn take(const std::string& key) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !busy_.contains(key); });
        busy_.insert(key);
        return Turn(*this, key);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> busy_;
};
KeyTurns& key_turns() {
    // Never destroyed, so a request still running at process exit does not meet a dead mutex.
    static KeyTurns* t = new KeyTurns();  // lives for the whole process
    return *t;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The image files directly inside `dir`, by case-insensitive path, at most four.
std::vector<MosaicSource> mosaic_sources(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) throw Error::format("Failed to read directory: {}", ec.message());
    std::vector<MosaicSource> sources;
    // A failed increment turns the iterator into the end iterator, so the loop stops and the check
    // of `ec` after it reports the failure. Errors of a single file go to `sec` and do not mix
    // with it.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code sec;
        if (!fs::is_regular_file(p, sec)) continue;  // follows links; a broken one is skipped
        const std::string text = text_of(p);
        if (utils::mime::get_file_category(text) != utils::mime::MimeCategory::Image) continue;
        struct stat st;
        // A file that vanishes after the check above fails the whole listing.
        if (::stat(p.c_str(), &st) != 0)
            throw Error::format("Failed to stat file: {}", std::error_code(errno, std::system_category()).message());
        sources.push_back({text, system_time_to_millis(st.st_mtim)});
    }
    if (ec) throw Error::format("Failed to read directory entry: {}", ec.message());
    // Sorted before the cut to four, so the choice does not hang on directory order: "b.png",
    // "A.png" gives "A.png" first. Paths that differ only in letter case compare equal and keep
    // their listing order.
    std::stable_sort(sources.begin(), sources.end(), [](const MosaicSource& a, const MosaicSource& b) {
        return ascii_lower(a.path) < ascii_lower(b.path);
    });
    if (sources.size() > 4) sources.resize(4);
    return sources;
}

}  // namespace

nlohmann::ordered_json to_ordered_json(const FolderThumbnail& t) {
    nlohmann::ordered_json j;
    j["path"] = t.path;
    j["kind"] = t.kind;
    return j;
}

// Tries the names in order and returns the first that exists. A "WebP" request for key "k" looks
// for "k.folder.webp" and then "k.folder.jpg", so an earlier JPEG fallback counts as a hit and the
// failed encoding is not repeated.
std::optional<std::string> resolve_existing_folder_thumbnail_disk(const fs::path& dir, const std::string& key,
                                                                  const std::string& format) {
    std::vector<std::string> names;
    if (ascii_lower(format) == "webp")
        names = {key + ".folder.webp", key + ".folder.jpg"};
    else
        names = {fmt::format("{}.folder.{}", key, safe_ext(format))};
    for (const auto& n : names) {
        struct stat st;
        const fs::path p = dir / n;
        if (::stat(p.c_str(), &st) == 0) return text_of(p);
    }
    return std::nullopt;
}

FolderThumbnail get_or_create_folder_thumbnail(std::shared_ptr<artifact_cache::ArtifactCacheState> cache,
                                               std::string path, uint32_t size, std::string format, uint8_t quality,
                                               std::optional<std::string> ffmpeg, std::optional<std::string> exiftool) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error("Directory does not exist");
    if (!S_ISDIR(st.st_mode)) throw Error("Path is not a directory");

    // A cover picture: its ordinary image thumbnail. A candidate that fails gives way to the next.
    for (const auto& candidate : folder_image::list_candidates(path)) {
        try {
            std::string thumb =
                get_or_create_thumbnail(*cache, text_of(candidate), size, format, quality, ffmpeg, exiftool);
            // An empty path counts as a failure too and moves on to the next candidate. Only Error
            // is caught here; other exceptions end the request.
            if (!thumb.empty()) return {thumb, "folder-image"};
        } catch (const Error&) {}
    }

    const auto sources = mosaic_sources(path);
    // No image is a normal result, not an error; nothing is written to the cache.
    if (sources.empty()) return {"", "mosaic"};

    const std::string ext = safe_ext(format);
    // The paths and times of the chosen sources are part of the key, so replacing or editing one
    // of them, or adding an image that sorts among the first four, leads to a new mosaic.
    const std::string key = folder_thumb_key(path, sources, size, format, quality);
    const fs::path dir = cache->provider_dir(0, kFolderProvider, 2);
    ensure_dir(dir);
    if (auto hit = resolve_existing_folder_thumbnail_disk(dir, key, format)) return {*hit, "mosaic"};

    // Held until the function returns. The temporary name depends only on the key and extension,
    // so without the turn one request could delete or rename the file another is still writing.
    auto turn = key_turns().take(key);
    // Another request for this key may have finished it while this one waited.
    if (auto hit = resolve_existing_folder_thumbnail_disk(dir, key, format)) return {*hit, "mosaic"};

    std::vector<std::string> thumbs;
    for (const auto& s : sources)
        // Camera-raw images of the folder go through their proxies, which read previews with exiftool.
        thumbs.push_back(get_or_create_thumbnail(*cache, s.path, size, format, quality, ffmpeg, exiftool));

    VipsImageRef canvas;
    canvas.img = compose_mosaic(thumbs, size);

    fs::path tmp = dir / fmt::format("{}.folder.tmp.{}", key, ext);
    fs::path final_path = dir / fmt::format("{}.folder.{}", key, ext);
    // Clears what an earlier run that died may have left under this name.
    remove_quietly(tmp);
    try {
        encode_image(canvas.img, tmp.string(), format, quality);
    } catch (const Error&) {
        remove_quietly(tmp);
        if (ascii_lower(format) != "webp") throw;
        // WebP failed: the same picture as JPEG, which the lookup of a WebP request also finds.
        tmp = dir / fmt::format("{}.folder.tmp.jpg", key);
        // The final name changes along with the temporary one, so the extension matches the JPEG
        // content.
        final_path = dir / fmt::format("{}.folder.jpg", key);
        remove_quietly(tmp);
        try {
            encode_image(canvas.img, tmp.string(), "jpg", quality);
        } catch (const Error&) {
            remove_quietly(tmp);
            throw;
        }
    }
    std::error_code ec;
    fs::rename(tmp, final_path, ec);
    if (ec) throw Error::format("Failed to finalize thumbnail: {}", ec.message());
    note_artifact_write(*cache, final_path);
    return {text_of(final_path), "mosaic"};
}

}  // namespace korvel::services::thumbnails
