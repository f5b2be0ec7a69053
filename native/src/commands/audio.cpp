// The audio playback proxy command: a copy of an audio file in a form the web view plays.
#include <filesystem>

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "services/audio_proxy/audio_proxy.hpp"
#include "utils/error.hpp"
#include "utils/ffmpeg_paths.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands::audio {

namespace {

// The cache folder lookup gets its own try so that its failure carries a "Cache dir error" prefix;
// a failure in the proxy service itself passes through this function unchanged.
std::string get_audio_playback_proxy_cmd(framework::AppHandle& app, const std::string& path) {
    std::filesystem::path folder;
    try {
        folder = app.cache_dir() / services::audio_proxy::kFolderName;
    } catch (const std::exception& e) {
        throw Error::format("Cache dir error: {}", e.what());
    }
    // FFmpeg is resolved before the work is handed over, so a machine without it gets this message
    // and the proxy service is not called.
    auto ffmpeg = utils::ffmpeg_paths::resolve_ffmpeg_path();
    if (!ffmpeg) throw Error("No FFmpeg available to create audio playback proxy");
    // The lambda holds references to locals, which works because its result is returned from here,
    // so this frame outlives it.
    return runtime::run_blocking("Audio playback proxy task join error: {}", [&] {
        return services::audio_proxy::get_or_create_audio_playback_proxy(folder, path, *ffmpeg);
    });
}

}  // namespace

}  // namespace korvel::commands::audio

namespace korvel::commands {

void register_audio_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("get_audio_playback_proxy_cmd", &audio::get_audio_playback_proxy_cmd, app(), path("path"));
}

}  // namespace korvel::commands
