/*
 * Finds or builds the cached PNG of a bundle's icon. Path, modification time and size are hashed
 * into a key, and a file already stored under that key is returned at once. Otherwise the property
 * list gives a name, the Resources folder is searched for it, and the match is converted, written
 * under a temporary name and renamed. The cache is told of the file only after the rename.
 */
#include "services/thumbnails/app_icon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "services/macos_app/plist.hpp"
#include "services/thumbnails/icns.hpp"
#include "services/thumbnails/tool_run.hpp"
#include "platform/posix/posix.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"

namespace korvel::services::thumbnails::app_icon {

namespace fs = std::filesystem;
namespace th = services::thumbnails;

namespace {

// 64 << 20 = 67,108,864 bytes, the bound passed to the read of the icon file.
constexpr uint64_t kMaxIconBytes = uint64_t{64} << 20;
// Must stay longer than a conversion can take, so that a sweep leaves the temporary of a running
// request alone.
constexpr std::chrono::seconds kStaleTemporaryAge{600};

// Follows links and accepts folders too; a failure of any kind counts as absent.
bool file_exists(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// O_EXCL makes the open fail when the name is taken, so an existing file is never written over. A
// write may accept part of the bytes, so the loop resumes at `done`.
void write_all(const fs::path& p, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw Error::format("Failed to write app icon: {}", std::error_code(errno, std::system_category()).message());
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw Error::format("Failed to write app icon: {}", std::error_code(e, std::system_category()).message());
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts as well.
    if (::close(fd) != 0)
        throw Error::format("Failed to write app icon: {}", std::error_code(errno, std::system_category()).message());
}

}  // namespace

std::string app_icon_key(const std::string& bundle, int64_t mtime_ms, uint32_t size) {
    return th::blake3_hex(fmt::format("app-icon|{}|{}|{}", bundle, mtime_ms, size));
}

std::optional<std::string> read_icon_file_name(const std::string& plist_path) {
    // The bundle reader's size and nesting checks come before libplist sees the bytes.
    return services::macos_app::get_plist_string(plist_path, "CFBundleIconFile");
}

// Reading and converting happen in memory first, so a bad icon file fails before a temporary
// exists. The stem of `out` names the temporaries: "ab12.png" gives the key "ab12", which the
// sweep uses too.
std::string extract_icon_to_png(const std::string& icon_path, const std::string& out, uint32_t size) {
    const std::string file = read_file_bounded(icon_path, kMaxIconBytes, "Failed to read icon file: ");
    const std::string png = icns::to_png(file, size);
    const fs::path out_path(out);
    const std::string key = out_path.stem().string();
    sweep_stale_temporaries(out_path.parent_path(), key, kStaleTemporaryAge);
    const fs::path tmp = unique_temporary(out_path.parent_path(), key, "png");
    try {
        write_all(tmp, png);
    } catch (...) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
    std::error_code ec;
    // Both names are in one folder, so the rename swaps the file in whole: a reader sees no file
    // or a complete one, and a second run for the same key just replaces it.
    fs::rename(tmp, out_path, ec);
    if (ec) {
        std::error_code rec;
        fs::remove(tmp, rec);
        throw Error::format("Failed to finalize app icon: {}", ec.message());
    }
    return platform::posix::lossy_utf8(out);
}

std::string get_or_create_app_icon(const artifact_cache::ArtifactCacheState& cache, const std::string& bundle,
                                   uint32_t size) {
    if (size == 0) throw Error("Icon size must be at least 1 pixel");
    th::check_thumbnail_size(size);
    struct stat st;
    if (::stat(bundle.c_str(), &st) != 0) throw Error("App does not exist");
    if (::stat(bundle.c_str(), &st) != 0)
        throw Error::format("Failed to stat app: {}", std::error_code(errno, std::system_category()).message());
    const int64_t mtime = th::system_time_to_millis(st.st_mtim);
    // A bundle folder with a new modification time gets a new key, so the earlier PNG is no longer
    // looked up.
    const std::string key = app_icon_key(bundle, mtime, size);
    const fs::path dir = cache.provider_dir(0, "app-icon", 1);
    th::ensure_dir(dir);
    const fs::path out = dir / fmt::format("{}.png", key);
    // Tested before the semaphore, so a cache hit does not wait for a slot.
    if (file_exists(out)) return platform::posix::lossy_utf8(out.string());

    // Held until the function returns, so it covers the search as well as the conversion.
    auto guard = th::acquire_semaphore();
    const fs::path contents = fs::path(bundle) / "Contents";
    const fs::path plist = contents / "Info.plist";
    if (!file_exists(plist)) throw Error("Contents/Info.plist not found");
    std::string name = read_icon_file_name(plist.string()).value_or("AppIcon");
    if (name.empty()) name = "AppIcon";
    // The name is joined to the Resources folder: it must name a file there, nothing above or below.
    auto strip_icns = [](std::string n) {
        // Searches from the start after each removal, because a removal can form a new match:
        // "x.ic.icnsns" becomes "x.icns" and then "x".
        for (size_t p; (p = n.find(".icns")) != std::string::npos;) n.erase(p, 5);
        return n;
    };
    // The bare form is checked too because the search below also tries it: "...icns" looks
    // harmless but strips to "..", which would name the Contents folder.
    const std::string bare_name = strip_icns(name);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." || name == ".." ||
        bare_name == "." || bare_name == "..")
        throw Error::format("Invalid icon file name in Info.plist: {}", excerpt(name));
    // "AppIcon" becomes "AppIcon.icns". The length test comes first because size() - 5 would wrap
    // around for a shorter name.
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".icns") != 0) name += ".icns";

    const fs::path resources = contents / "Resources";
    std::optional<fs::path> hit;
    if (file_exists(resources / name)) hit = resources / name;
    if (!hit) {
        const std::string bare = strip_icns(name);
        // A name of just ".icns" strips to nothing, and joining that would match the Resources
        // folder itself.
        if (!bare.empty() && file_exists(resources / bare)) hit = resources / bare;
    }
    if (!hit) {
        std::error_code ec;
        // Last resort: the first .icns file in directory order, which is unspecified when there
        // are several. If the folder cannot be listed, the loop is skipped and the search ends as
        // not found.
        for (fs::directory_iterator it(resources, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".icns") {
                hit = it->path();
                break;
            }
        }
    }
    if (!hit) throw Error::format("Icon file not found: {}", name);
    std::string result = extract_icon_to_png(hit->string(), out.string(), size);
    th::note_artifact_write(cache, out);
    return result;
}

}  // namespace korvel::services::thumbnails::app_icon
