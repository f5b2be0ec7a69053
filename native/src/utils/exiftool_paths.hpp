#pragma once
// Whether an exiftool program can be used, and which.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::utils::exiftool_paths {

struct ExiftoolStatus {
    bool available = false;
    std::optional<std::string> path;
    std::optional<std::string> version;  // the output of "-ver", trimmed; absent when empty
    bool bundled = false;
};
void to_json(nlohmann::json& j, const ExiftoolStatus& s);

// Looks the program up again and runs it with "-ver" (blocks for that run); never fails.
ExiftoolStatus get_exiftool_status();

}  // namespace korvel::utils::exiftool_paths

namespace korvel::utils::exiftool_paths {

// A working exiftool (answers "-ver"), remembered like the ffmpeg lookup.
std::optional<std::string> resolve_exiftool_path();

}  // namespace korvel::utils::exiftool_paths
