// The status of ExifTool shipped with (or found beside) Korvel, for the About page:
// {available, path, version (first line of the version output), bundled}. ffmpeg's status is a
// command of the thumbnails family.
#include <nlohmann/json.hpp>

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/exiftool_paths.hpp"

namespace korvel::commands {

namespace tool_status {

namespace {
// The answer's keys in the order the About page and other callers read them.
nlohmann::ordered_json describe(bool available, const std::optional<std::string>& path,
                                const std::optional<std::string>& version, bool bundled) {
    nlohmann::ordered_json v = nullptr;
    if (version) {
        std::string line = version->substr(0, version->find('\n'));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) v = line;
    }
    return {{"available", available},
            {"path", path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr)},
            {"version", v},
            {"bundled", bundled}};
}
}  // namespace

ipc::Bytes get_exiftool_status_cmd() {
    auto s = utils::exiftool_paths::get_exiftool_status();
    return ipc::json_bytes(describe(s.available, s.path, s.version, s.bundled));
}

}  // namespace tool_status

void register_tool_status_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.sync("get_exiftool_status_cmd", &tool_status::get_exiftool_status_cmd);
}

}  // namespace korvel::commands
