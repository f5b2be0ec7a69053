// Media extras: DDS previews, camera-raw proxies, audio playback proxies and application icons.
#include <fmt/format.h>

#include "utils/runtime.hpp"
#include "commands/registry.hpp"
#include "commands/thumbnails.hpp"
#include "lib/dispatch/table.hpp"
#include "services/thumbnails/app_icon.hpp"
#include "services/audio_proxy/audio_proxy.hpp"
#include "services/thumbnails/dds_preview.hpp"
#include "services/raw_proxy/raw_proxy.hpp"
#include "utils/error.hpp"
#include "utils/exiftool_paths.hpp"
#include "utils/ffmpeg_paths.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands::media_extras {

namespace th = korvel::services::thumbnails;

namespace {

std::string decode_dds_cmd(framework::AppHandle& app, const std::string& path) {
    auto cache = thumbnails::require_artifacts(app);
    return runtime::run_blocking("DDS decode task join error: {}", [&] { return th::decode_dds_to_png(*cache, path); });
}

std::string get_or_create_raw_proxy_cmd(framework::AppHandle& app, const std::string& path) {
    auto cache = thumbnails::require_artifacts(app);
    auto exiftool = utils::exiftool_paths::resolve_exiftool_path();
    auto ffmpeg = utils::ffmpeg_paths::resolve_ffmpeg_path();
    return runtime::run_blocking("RAW proxy task join error: {}",
                         [&] { return services::raw_proxy::get_or_create_raw_proxy(*cache, path, exiftool, ffmpeg); });
}

std::string get_audio_playback_proxy_cmd(framework::AppHandle& app, const std::string& path) {
    std::filesystem::path folder;
    try {
        folder = app.cache_dir() / services::audio_proxy::kFolderName;
    } catch (const std::exception& e) {
        throw Error::format("Cache dir error: {}", e.what());
    }
    auto ffmpeg = utils::ffmpeg_paths::resolve_ffmpeg_path();
    if (!ffmpeg) throw Error("No FFmpeg available to create audio playback proxy");
    return runtime::run_blocking("Audio playback proxy task join error: {}", [&] {
        return services::audio_proxy::get_or_create_audio_playback_proxy(folder, path, *ffmpeg);
    });
}

std::string get_app_icon_cmd(framework::AppHandle& app, const std::string& path, uint32_t size) {
    auto cache = thumbnails::require_artifacts(app);
    return runtime::run_blocking("App icon task join error: {}",
                         [&] { return th::app_icon::get_or_create_app_icon(*cache, path, size); });
}

}  // namespace

}  // namespace korvel::commands::media_extras

namespace korvel::commands {

void register_media_extras_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace c = media_extras;
    t.async("decode_dds_cmd", &c::decode_dds_cmd, app(), path("path"));
    t.async("get_or_create_raw_proxy_cmd", &c::get_or_create_raw_proxy_cmd, app(), path("path"));
    t.async("get_audio_playback_proxy_cmd", &c::get_audio_playback_proxy_cmd, app(), path("path"));
    t.async("get_app_icon_cmd", &c::get_app_icon_cmd, app(), path("path"), arg<uint32_t>("size"));
}

}  // namespace korvel::commands
