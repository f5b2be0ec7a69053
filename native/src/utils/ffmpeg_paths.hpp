#pragma once
// Whether an ffmpeg program can be used, and which.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::utils::ffmpeg_paths {

struct FfmpegStatus {
    bool available = false;
    std::optional<std::string> path;
    std::optional<std::string> version;  // the whole output of "-version"
    bool bundled = false;
};
void to_json(nlohmann::json& j, const FfmpegStatus& s);

// Looks the program up again and runs it with "-version" (blocks for that run); never fails.
FfmpegStatus get_ffmpeg_status();

}  // namespace korvel::utils::ffmpeg_paths

namespace korvel::utils::ffmpeg_paths {

// A working ffmpeg: a copy beside the executable (suffixed, then plain), else the PATH match;
// remembered between calls until one of the candidates changes (see tool_paths::first_answering).
std::optional<std::string> resolve_ffmpeg_path();
// A working ffprobe: beside the executable, beside the given ffmpeg, on PATH, beside PATH's ffmpeg.
std::optional<std::string> resolve_ffprobe_path(const std::optional<std::string>& ffmpeg);

}  // namespace korvel::utils::ffmpeg_paths
