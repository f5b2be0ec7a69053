/*
 * Finds ffmpeg and ffprobe by running candidates with "-version". The status call probes afresh
 * and becomes JSON, while the two resolvers build an ordered candidate list and hand it to the
 * remembering lookup. An ffmpeg path can also lead to the ffprobe next to it.
 */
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

namespace korvel::utils::ffmpeg_paths {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> candidates_of(const std::string& name) {
    auto c = tool_paths::bundled_candidates(name, tool_paths::executable_dir());
    if (auto p = tool_paths::find_on_path(name, tool_paths::path_env())) c.push_back(*p);
    return c;
}

// Derives a path without checking that it exists: "/opt/x/FFmpeg.exe" gives "/opt/x/ffprobe". A
// renamed program such as "ffmpeg-6", or a bare "ffmpeg" with no directory, gives nothing.
std::optional<fs::path> sibling_ffprobe(const fs::path& ffmpeg) {
    std::string stem = ffmpeg.stem().string();
    // The cast matters because std::tolower is undefined for negative char values, which non-ASCII
    // bytes can be.
    for (auto& ch : stem) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (stem != "ffmpeg" || !ffmpeg.has_parent_path()) return std::nullopt;
    return ffmpeg.parent_path() / "ffprobe";
}

}  // namespace

std::optional<std::string> resolve_ffmpeg_path() {
    auto p = tool_paths::first_answering("ffmpeg", candidates_of("ffmpeg"), "-version");
    if (!p) return std::nullopt;
    return p->string();
}

std::optional<std::string> resolve_ffprobe_path(const std::optional<std::string>& ffmpeg) {
    auto c = tool_paths::bundled_candidates("ffprobe", tool_paths::executable_dir());
    if (ffmpeg)
        if (auto s = sibling_ffprobe(*ffmpeg)) c.push_back(*s);
    if (auto p = tool_paths::find_on_path("ffprobe", tool_paths::path_env())) c.push_back(*p);
    if (auto f = tool_paths::find_on_path("ffmpeg", tool_paths::path_env()))
        if (auto s = sibling_ffprobe(*f)) c.push_back(*s);
    // The given ffmpeg is part of the name because it changes the candidates: "/opt/x/ffmpeg"
    // gives "ffprobe:/opt/x/ffmpeg", and none gives "ffprobe:".
    auto p = tool_paths::first_answering("ffprobe:" + ffmpeg.value_or(""), c, "-version");
    if (!p) return std::nullopt;
    return p->string();
}

}  // namespace korvel::utils::ffmpeg_paths
