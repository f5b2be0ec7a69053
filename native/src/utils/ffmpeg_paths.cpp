#include "utils/ffmpeg_paths.hpp"

#include "utils/tool_paths.hpp"

namespace korvel::utils::ffmpeg_paths {

void to_json(nlohmann::json& j, const FfmpegStatus& s) {
    j = nlohmann::json{{"available", s.available},
                       {"path", s.path ? nlohmann::json(*s.path) : nlohmann::json()},
                       {"version", s.version ? nlohmann::json(*s.version) : nlohmann::json()},
                       {"bundled", s.bundled}};
}

FfmpegStatus get_ffmpeg_status() {
    FfmpegStatus s;
    auto probe = tool_paths::locate("ffmpeg", "-version", tool_paths::executable_dir(), tool_paths::path_env());
    if (!probe) return s;
    s.available = true;
    s.path = probe->path.string();
    s.version = probe->stdout_text;
    s.bundled = probe->bundled;
    return s;
}

}  // namespace korvel::utils::ffmpeg_paths
