/*
 * Names temporary files of the caches and clears out old ones. Both functions rely on the same
 * "{key}.tmp." prefix, by which a sweep recognises files that were never renamed.
 */
#include "services/thumbnails/tool_run.hpp"

#include <fmt/format.h>

#include "platform/posix/posix.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"

namespace korvel::services::thumbnails {

namespace fs = std::filesystem;

void sweep_stale_temporaries(const fs::path& dir, const std::string& key, std::chrono::seconds age) {
    std::error_code ec;
    const std::string prefix = key + ".tmp.";
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        std::error_code tec;
        const auto t = fs::last_write_time(it->path(), tec);
        // A file whose time cannot be read is left alone. With an age of 60 seconds, one changed
        // 59 seconds ago stays.
        if (tec || now - t < age) continue;
        fs::remove(it->path(), tec);
    }
}

fs::path unique_temporary(const fs::path& dir, const std::string& key, const std::string& ext) {
    return dir / fmt::format("{}.tmp.{}.{}", key, platform::posix::random_uuid().substr(0, 8), ext);
}

}  // namespace korvel::services::thumbnails
