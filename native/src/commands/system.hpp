#pragma once
// Small commands about the machine and the application: fonts, standard folders, external tools, the
// drag image, home-tree file paths, the session-store backup, platform and version.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::system {

// Installed font family names, sorted by their lower-case form (stable; duplicates kept).
std::vector<std::string> get_system_fonts_cmd();
// The sort on its own: stable, by the full Unicode lower-case form compared byte by byte.
void sort_font_families(std::vector<std::string>& names);

// "home", "desktop", "documents", "downloads", "pictures", "videos" → path (lossy text); a folder that
// is not known is left out, and an unknown home gives an empty map.
std::map<std::string, std::string> get_system_paths_cmd();

bool ffmpeg_available_cmd(framework::AppHandle& app);
bool exiftool_available_cmd(framework::AppHandle& app);

std::string get_drag_icon_path_cmd(framework::AppHandle& app);

// Write "config.toml" when it is missing, or create the home folder, then open it with the system.
void reveal_config_file_cmd(framework::AppHandle& app);
void reveal_korvel_home_cmd(framework::AppHandle& app);
// Open the licence texts of the external tools (resources beside the executable) with the system.
void open_ffmpeg_legal_notices_cmd(framework::AppHandle& app);
void open_exiftool_legal_notices_cmd(framework::AppHandle& app);

// The system opener these commands use: framework::open_path (tests put a recording one in place).
std::function<void(const std::string&)>& path_opener();

std::string get_plugins_db_path_cmd();
std::string get_state_file_path_cmd(const std::string& name);
// Opens the store of a state file by name (the file of `get_state_file_path_cmd`, read by the shared
// store registry as `plugin:store|load` does): {path, rid}; with `key`, {value} (null when absent); with
// `entries`, {entries} as `plugin:store|entries` gives them ([key, value] pairs).
nlohmann::json open_state_store_cmd(framework::AppHandle& app, const std::string& name,
                                    const std::optional<std::string>& key, std::optional<bool> entries);

std::string backup_session_state_cmd();
// The backup at a given time (milliseconds since the epoch, may be negative for a clock before 1970).
std::string backup_session_state_at(std::chrono::system_clock::time_point now);

bool is_macos_cmd();
bool is_linux_cmd();
std::string get_app_version_cmd(framework::AppHandle& app);

}  // namespace korvel::commands::system
