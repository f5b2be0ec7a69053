/*
 * Turns an audio file into a cached WAV copy by running ffmpeg, and hands back the path of that
 * copy. The cache name is a hash of the source's path, size and modification time, so a lookup is
 * a single stat of the expected name. On a miss ffmpeg writes to a temporary in the same folder,
 * which is renamed to the final name only after the run succeeded. The folder is then trimmed to
 * its byte budget, with modification times serving as the order of last use.
 */
#include "services/audio_proxy/audio_proxy.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "services/thumbnails/tool_run.hpp"
#include "platform/posix/posix.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "utils/error.hpp"

namespace korvel::services::audio_proxy {

namespace fs = std::filesystem;
namespace th = services::thumbnails;
using th::kInputPlaceholder;
using th::run_to_null;
using th::sweep_stale_temporaries;
using th::ToolRun;
using th::unique_temporary;

namespace {
// 3 * 300 = 900 seconds, well past the 300 second limit of a run, so age tells leftovers from
// temporaries still being written.
constexpr std::chrono::seconds kStaleTemporaryAge{3 * kFfmpegSeconds};
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}
}  // namespace

// A source whose size or time changes gets a new key, and its former copy stays until the budget
// removes it. The fixed suffix is part of the hash: change it along with the ffmpeg arguments, or
// copies made the old way are still reused.
std::string proxy_key(const std::string& path, uint64_t size, uint64_t mtime_ms) {
    return th::blake3_hex(fmt::format("{}|{}|{}|audio-playback-proxy-v1", path, size, mtime_ms));
}

std::vector<std::string> ffmpeg_audio_proxy_args(const std::string& input, const std::string& out) {
    return {"-hide_banner", "-loglevel", "error", "-nostdin",  "-y", "-i",  input, "-map",
            "0:a:0",        "-vn",       "-c:a",  "pcm_s16le", "-f", "wav", out};
}

// With a budget of 100 and files of 60, 50 and 40 from oldest to newest, the total is 150;
// removing the first leaves 90 and the loop stops. `keep` counts towards the total, so the folder
// stays over budget when that file alone exceeds it.
void enforce_budget(const fs::path& folder, uint64_t budget, const fs::path& keep) {
    struct Entry {
        fs::path path;
        uint64_t size;
        fs::file_time_type time;
    };
    std::vector<Entry> files;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".tmp.") != std::string::npos) continue;  // a run in flight
        std::error_code fec;
        if (!it->is_regular_file(fec) || it->is_symlink(fec)) continue;
        const uint64_t size = it->file_size(fec);
        if (fec) continue;
        const auto t = it->last_write_time(fec);
        if (fec) continue;
        files.push_back({it->path(), size, t});
        total += size;
    }
    if (total <= budget) return;
    std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const auto& f : files) {
        if (total <= budget) break;
        if (f.path == keep) continue;
        std::error_code rec;
        // Only a removal that happened lowers the total; otherwise the next oldest file is tried.
        if (fs::remove(f.path, rec)) total -= f.size;
    }
}

std::string get_or_create_audio_playback_proxy(const fs::path& folder, const std::string& path,
                                               const std::string& ffmpeg, uint64_t byte_budget) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error("File does not exist");
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    if (::stat(path.c_str(), &st) != 0)
        throw Error::format("Failed to stat file: {}", std::error_code(errno, std::system_category()).message());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Error::format("Failed to create cache dir: {}", ec.message());
    // Times before 1970 become 0, since a negative value would wrap to a huge one in the unsigned
    // key.
    const int64_t mtime = std::max<int64_t>(0, th::system_time_to_millis(st.st_mtim));
    const std::string key = proxy_key(path, static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(mtime));
    const fs::path final_path = folder / fmt::format("{}.wav", key);
    struct stat fst;
    if (::stat(final_path.c_str(), &fst) == 0) {
        // Reused: the budget removes the oldest first, so this copy moves to the back.
        fs::last_write_time(final_path, fs::file_time_type::clock::now(), ec);
        return platform::posix::lossy_utf8(final_path.string());
    }
    sweep_stale_temporaries(folder, key, kStaleTemporaryAge);
    const fs::path tmp = unique_temporary(folder, key, "wav");

    ToolRun run;
    run.program = ffmpeg;
    run.args = ffmpeg_audio_proxy_args(kInputPlaceholder, tmp.string());
    run.input = path;
    run.poll = std::chrono::milliseconds(50);
    run.limit = std::chrono::seconds(kFfmpegSeconds);
    run.name = "ffmpeg";
    run.timeout_text = "ffmpeg audio playback proxy generation timed out";
    try {
        run_to_null(run);
    } catch (...) {
        remove_quietly(tmp);
        throw;
    }
    if (::stat(tmp.c_str(), &fst) != 0) throw Error("FFmpeg did not produce an audio playback proxy");
    fs::rename(tmp, final_path, ec);
    if (ec) {
        remove_quietly(tmp);
        throw Error::format("Failed to finalize audio playback proxy: {}", ec.message());
    }
    enforce_budget(folder, byte_budget, final_path);
    return platform::posix::lossy_utf8(final_path.string());
}

}  // namespace korvel::services::audio_proxy
