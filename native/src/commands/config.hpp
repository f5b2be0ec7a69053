#pragma once
// The preference commands: read the preferences document, tell where its file lies, and save it
// (then apply its window transparency and tell every window that the preferences changed).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "framework/ipc.hpp"

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::config {

// The document in its JSON form, keys in field order (a JSON answer whose order is kept).
ipc::Bytes get_config_cmd();
// The home folder + "config.toml"; "config path is not valid UTF-8" when it cannot be text.
std::string get_config_path_cmd();
// The answer of a save whose `base` is no longer what the preferences read: the writer reads them
// again and puts its change over that reading.
inline constexpr std::string_view kPreferencesChangedMeanwhile = "The preferences changed while they were being saved";

// Whether reading the settings file now is short enough to be done by the thread that received the
// call: no file, or a regular file of at most kShortSettingsFile bytes (a link is followed).
inline constexpr long long kShortSettingsFile = 256 * 1024;
bool settings_read_is_short();

// Saves `cfg`; with `base` (the document as `get_config_cmd` gave it to the writer) only while the
// preferences still read so, else fails with kPreferencesChangedMeanwhile and saves nothing. Only
// after a successful save: transparency of "main" and "korvel-settings", then
// "korvel-preferences-changed" (no payload) to every window.
void set_config_cmd(const korvel::config::AppConfig& cfg, framework::AppHandle& app,
                    const std::optional<nlohmann::json>& base = std::nullopt);

}  // namespace korvel::commands::config
