#pragma once
// The preference commands: read the preferences document, tell where its file lies, and save it
// (then apply its window transparency and tell every window that the preferences changed).
#include <string>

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
// Saves `cfg`; only after a successful save: transparency of "main" and "korvel-settings", then
// "korvel-preferences-changed" (no payload) to every window.
void set_config_cmd(const korvel::config::AppConfig& cfg, framework::AppHandle& app);

}  // namespace korvel::commands::config
