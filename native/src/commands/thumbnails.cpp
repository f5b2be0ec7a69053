#include "commands/thumbnails.hpp"

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "services/text_thumbnail/text_thumbnail.hpp"
#include "services/thumbnails/app_icon.hpp"
#include "services/thumbnails/dds_preview.hpp"
#include "services/thumbnails/folder.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "framework/ipc.hpp"
#include "utils/binary_ipc.hpp"
#include "utils/error.hpp"
#include "utils/exiftool_paths.hpp"
#include "utils/ffmpeg_paths.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands::thumbnails {

namespace th = services::thumbnails;
using artifact_cache::ArtifactCacheState;

namespace {

std::string get_image_thumbnail_cmd(framework::AppHandle& app, const std::string& path, uint32_t size,
                                    const std::string& format, uint8_t quality) {
    th::check_thumbnail_size(size);
    auto cache = require_artifacts(app);
    if (auto hit = th::try_resolve_existing_image_thumbnail(*cache, path, size, format, quality)) return *hit;
    auto ffmpeg = utils::ffmpeg_paths::resolve_ffmpeg_path();
    auto exiftool = utils::exiftool_paths::resolve_exiftool_path();
    return runtime::run_blocking("Thumbnail task join error: {}", [&] {
        return th::get_or_create_thumbnail(*cache, path, size, format, quality, ffmpeg, exiftool);
    });
}

std::string get_video_thumbnail_cmd(framework::AppHandle& app, const std::string& path, uint32_t size,
                                    const std::string& format, uint8_t quality) {
    th::check_thumbnail_size(size);
    auto cache = require_artifacts(app);
    if (auto hit = th::try_resolve_existing_video_thumbnail(*cache, path, size, format, quality)) return *hit;
    auto ffmpeg = utils::ffmpeg_paths::resolve_ffmpeg_path();
    if (!ffmpeg) throw Error("FFmpeg is not available. Please download it from Settings.");
    return runtime::run_blocking("Video thumbnail task join error: {}", [&] {
        return th::get_or_create_video_thumbnail(*cache, path, size, format, quality, *ffmpeg);
    });
}

ipc::Bytes get_folder_thumbnail_cmd(framework::AppHandle& app, const std::string& path, uint32_t size,
                                    const std::string& format, uint8_t quality) {
    th::check_thumbnail_size(size);
    auto cache = require_artifacts(app);
    auto ffmpeg = utils::ffmpeg_paths::resolve_ffmpeg_path();
    auto exiftool = utils::exiftool_paths::resolve_exiftool_path();
    auto result = runtime::run_blocking("Folder thumbnail task join error: {}", [&] {
        return th::get_or_create_folder_thumbnail(cache, path, size, format, quality, ffmpeg, exiftool);
    });
    // {"path", "kind"} in this order.
    return ipc::json_bytes(th::to_ordered_json(result));
}

void clear_thumbnails_cache_cmd(framework::AppHandle& app) { require_artifacts(app)->clear(); }

utils::ffmpeg_paths::FfmpegStatus get_ffmpeg_status_cmd(framework::AppHandle&) {
    return utils::ffmpeg_paths::get_ffmpeg_status();
}

std::string read_text_thumbnail_prefix_cmd(const std::string& path) {
    return runtime::run_blocking("Text thumbnail read task join error: {}",
                                 [&] { return services::text_thumbnail::read_text_thumbnail_prefix(path); });
}

ipc::Bytes read_binary_thumbnail_prefix_cmd(const std::string& path) {
    return runtime::run_blocking("Binary thumbnail read task join error: {}", [&] {
        return ipc::Bytes{services::text_thumbnail::read_thumbnail_prefix_bytes(path)};
    });
}

// The page-1 picture the interface rendered: bytes as the raw body, the path, size and quality in
// the X-Korvel-* headers. Answers the stored file's path.
std::string save_pdf_thumbnail_cmd(framework::AppHandle& app, const ipc::Request& request) {
    namespace bi = utils::binary_ipc;
    const std::string path = bi::decode_path_header(request);
    const uint32_t size = bi::parse_u32_header(request, bi::kSizeHeader);
    const uint8_t quality = bi::parse_u8_header(request, bi::kQualityHeader);
    std::string bytes = bi::require_raw_body(request);
    // Like every path argument of the command table: a relative path would name a file of the
    // process's working folder.
    if (path.empty() || path.front() != '/')
        throw Error::format("Invalid `{}` header: the path must be absolute", bi::kPathHeader);
    auto cache = require_artifacts(app);
    return runtime::run_blocking("PDF thumbnail save task join error: {}",
                                 [&] { return th::save_pdf_thumbnail(*cache, path, size, quality, bytes); });
}

// The stored file's path, or null: a lookup only, it never renders or writes.
nlohmann::json try_resolve_pdf_thumbnail_cmd(framework::AppHandle& app, const std::string& path, uint32_t size,
                                             uint8_t quality) {
    auto cache = require_artifacts(app);
    auto hit = th::try_resolve_existing_pdf_thumbnail(*cache, path, size, quality);
    return hit ? nlohmann::json(*hit) : nlohmann::json(nullptr);
}

std::string decode_dds_cmd(framework::AppHandle& app, const std::string& path) {
    auto cache = require_artifacts(app);
    return runtime::run_blocking("DDS decode task join error: {}", [&] { return th::decode_dds_to_png(*cache, path); });
}

std::string get_app_icon_cmd(framework::AppHandle& app, const std::string& path, uint32_t size) {
    auto cache = require_artifacts(app);
    return runtime::run_blocking("App icon task join error: {}",
                                 [&] { return th::app_icon::get_or_create_app_icon(*cache, path, size); });
}

}  // namespace

std::shared_ptr<ArtifactCacheState> require_artifacts(framework::AppHandle& app) {
    auto s = app.states().try_get<ArtifactCacheState>();
    if (!s) throw Error("Artifact Cache is not active");
    return s;
}

}  // namespace korvel::commands::thumbnails

namespace korvel::commands {

void register_thumbnail_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace c = thumbnails;
    t.async("get_image_thumbnail_cmd", &c::get_image_thumbnail_cmd, app(), path("path"), arg<uint32_t>("size"),
            arg<std::string>("format"), arg<uint8_t>("quality"));
    t.async("get_video_thumbnail_cmd", &c::get_video_thumbnail_cmd, app(), path("path"), arg<uint32_t>("size"),
            arg<std::string>("format"), arg<uint8_t>("quality"));
    t.async("get_folder_thumbnail_cmd", &c::get_folder_thumbnail_cmd, app(), path("path"), arg<uint32_t>("size"),
            arg<std::string>("format"), arg<uint8_t>("quality"));
    t.async("save_pdf_thumbnail_cmd", &c::save_pdf_thumbnail_cmd, app(), raw());
    t.async("try_resolve_pdf_thumbnail_cmd", &c::try_resolve_pdf_thumbnail_cmd, app(), path("path"),
            arg<uint32_t>("size"), arg<uint8_t>("quality"));
    t.sync("clear_thumbnails_cache_cmd", &c::clear_thumbnails_cache_cmd, app());
    t.sync("get_ffmpeg_status_cmd", &c::get_ffmpeg_status_cmd, app());
    t.async("read_text_thumbnail_prefix_cmd", &c::read_text_thumbnail_prefix_cmd, path("path"));
    t.async("read_binary_thumbnail_prefix_cmd", &c::read_binary_thumbnail_prefix_cmd, path("path"));
    t.async("decode_dds_cmd", &c::decode_dds_cmd, app(), path("path"));
    t.async("get_app_icon_cmd", &c::get_app_icon_cmd, app(), path("path"), arg<uint32_t>("size"));
}

}  // namespace korvel::commands
