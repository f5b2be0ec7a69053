/*
 * Finds an exiftool by running candidates with "-ver", either afresh for a status record that
 * becomes JSON or through the remembered lookup for callers that need just the path. Both start
 * from the executable's directory and PATH.
 */
#include "utils/exiftool_paths.hpp"

#include "utils/tool_paths.hpp"

namespace korvel::utils::exiftool_paths {

void to_json(nlohmann::json& j, const ExiftoolStatus& s) {
    // Absent optionals are written as null, so the object has the same four keys whether or not a
    // program was found.
    j = nlohmann::json{{"available", s.available},
                       {"path", s.path ? nlohmann::json(*s.path) : nlohmann::json()},
                       {"version", s.version ? nlohmann::json(*s.version) : nlohmann::json()},
                       {"bundled", s.bundled}};
}

ExiftoolStatus get_exiftool_status() {
    ExiftoolStatus s;
    auto probe = tool_paths::locate("exiftool", "-ver", tool_paths::executable_dir(), tool_paths::path_env());
    if (!probe) return s;
    s.available = true;
    s.path = probe->path.string();
    s.bundled = probe->bundled;
    if (probe->stdout_text) {
        const std::string& v = *probe->stdout_text;
        const char* ws = " \t\r\n\v\f";
        size_t b = v.find_first_not_of(ws);
        // "12.60\n" gives b = 0 and a last index of 4, so 5 characters are kept. Whitespace-only
        // output leaves the version absent while available stays true.
        if (b != std::string::npos) s.version = v.substr(b, v.find_last_not_of(ws) - b + 1);
    }
    return s;
}

}  // namespace korvel::utils::exiftool_paths

namespace korvel::utils::exiftool_paths {

std::optional<std::string> resolve_exiftool_path() {
    auto c = tool_paths::bundled_candidates("exiftool", tool_paths::executable_dir());
    if (auto p = tool_paths::find_on_path("exiftool", tool_paths::path_env())) c.push_back(*p);
    auto p = tool_paths::first_answering("exiftool", c, "-ver");
    if (!p) return std::nullopt;
    return p->string();
}

}  // namespace korvel::utils::exiftool_paths
