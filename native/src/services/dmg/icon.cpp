/*
 * Extracts the icon stored inside a disk image and keeps it as a PNG in the artifact cache,
 * remembering images that yield none. Path, modification time and size form a key that names both
 * the PNG and its miss marker, and whichever exists answers a request without parsing the image.
 * Otherwise the icon resource is taken from the parsed image, written to a temporary icns file and
 * converted. Failing to read, find or convert the icon leaves the marker behind and raises the
 * same miss error.
 */
#include "services/dmg/icon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "services/dmg/udif.hpp"
#include "services/thumbnails/app_icon.hpp"
#include "services/filesystem/entry.hpp"
#include "platform/posix/posix.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"

namespace korvel::services::dmg {

namespace fs = std::filesystem;
namespace th = services::thumbnails;

namespace {

std::string os_error(int e) {
    return fmt::format("{} (os error {})", std::error_code(e, std::system_category()).message(), e);
}

void make_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error::format("Failed to create cache dir: {}", ec.message());
}

// lstat does not follow links, so a dangling link under the name also counts as present.
bool present(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Goes on after short writes and interrupted calls. The result of close counts too, because some
// file systems report a write error only then. On false a partial file may remain, which the
// caller removes.
bool write_file(const fs::path& p, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

// The marker is written before the throw; if that fails, its own error reaches the caller instead
// of the miss.
[[noreturn]] void miss(const fs::path& marker) {
    write_dmg_thumbnail_miss(marker.string());
    throw Error(kDmgThumbnailMiss);
}

}  // namespace

std::string dmg_thumbnail_key(const std::string& dmg_path, int64_t mtime_ms, uint32_t size) {
    return th::blake3_hex(fmt::format("dmg-thumbnail|{}|{}|{}", dmg_path, mtime_ms, size));
}

void write_dmg_thumbnail_miss(const std::string& marker_path) {
    std::error_code ec;
    fs::create_directories(fs::path(marker_path).parent_path(), ec);
    if (ec) throw Error::format("Failed to create cache dir: {}", ec.message());
    const int fd = ::open(marker_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw Error::format("Failed to write DMG thumbnail miss: {}", os_error(errno));
    ::close(fd);
}

std::string get_or_create_dmg_thumbnail(const artifact_cache::ArtifactCacheState& cache, const std::string& dmg_path,
                                        uint32_t size) {
    if (size == 0) throw Error("Icon size must be at least 1 pixel");
    th::check_thumbnail_size(size);
    struct stat st {};
    if (::stat(dmg_path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw Error("DMG file does not exist");
        throw Error::format("Failed to stat DMG: {}", os_error(errno));
    }
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    // A modification time before 1970 counts as 0.
    const int64_t mtime = std::max<int64_t>(0, th::system_time_to_millis(st.st_mtim));
    const std::string key = dmg_thumbnail_key(dmg_path, mtime, size);
    const fs::path dir = cache.provider_dir(0, "dmg-icon", 2);
    make_dir(dir);
    const fs::path png = dir / fmt::format("{}.png", key);
    const fs::path marker = dir / fmt::format("{}.miss", key);
    if (present(png)) return platform::posix::lossy_utf8(png.string());
    if (present(marker)) throw Error(kDmgThumbnailMiss);

    std::optional<std::string> icon;
    // A file that is no disk image or is damaged ends up as a miss, just like an image without an
    // icon.
    try {
        icon = pick_icon_resource(read_udif(dmg_path));
    } catch (const Error&) {}
    if (!icon) miss(marker);
    const fs::path tmp = dir / fmt::format("{}.tmp.icns", key);
    make_dir(dir);
    if (!write_file(tmp, *icon)) {
        std::error_code ec;
        fs::remove(tmp, ec);
        miss(marker);
    }
    std::string result;
    bool converted = true;
    try {
        result = services::thumbnails::app_icon::extract_icon_to_png(tmp.string(), png.string(), size);
    } catch (const std::exception&) {
        converted = false;
    }
    // The temporary file goes before miss is called, since miss throws and nothing after it would
    // run.
    std::error_code ec;
    fs::remove(tmp, ec);
    if (!converted) miss(marker);
    th::note_artifact_write(cache, png);
    return result;
}

}  // namespace korvel::services::dmg
