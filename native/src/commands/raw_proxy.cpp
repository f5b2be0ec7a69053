// The camera-raw proxy command: a playable JPEG of a raw photo, kept in the artifact cache.
#include "commands/registry.hpp"
#include "commands/thumbnails.hpp"
#include "lib/dispatch/table.hpp"
#include "services/raw_proxy/raw_proxy.hpp"
#include "utils/exiftool_paths.hpp"
#include "utils/ffmpeg_paths.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands::raw_proxy {

namespace {

std::string get_or_create_raw_proxy_cmd(framework::AppHandle& app, const std::string& path) {
    auto cache = thumbnails::require_artifacts(app);
    auto exiftool = utils::exiftool_paths::resolve_exiftool_path();
    auto ffmpeg = utils::ffmpeg_paths::resolve_ffmpeg_path();
    return runtime::run_blocking("RAW proxy task join error: {}", [&] {
        return services::raw_proxy::get_or_create_raw_proxy(*cache, path, exiftool, ffmpeg);
    });
}

}  // namespace

}  // namespace korvel::commands::raw_proxy

namespace korvel::commands {

void register_raw_proxy_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("get_or_create_raw_proxy_cmd", &raw_proxy::get_or_create_raw_proxy_cmd, app(), path("path"));
}

}  // namespace korvel::commands
