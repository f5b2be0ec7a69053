#include "utils/utf8.hpp"
#include "commands/config.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "commands/registry.hpp"
#include "commands/window.hpp"
#include "config/config.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "services/terminal/terminal_state.hpp"
#include "utils/error.hpp"

namespace korvel::commands {

namespace config {

ipc::Bytes get_config_cmd() { return ipc::json_bytes(korvel::config::to_ordered_json(korvel::config::load())); }

std::string get_config_path_cmd() {
    std::string path = korvel::config::config_path().string();
    if (!utils::is_valid_utf8(path)) throw Error("config path is not valid UTF-8");
    return path;
}

void set_config_cmd(const korvel::config::AppConfig& cfg, framework::AppHandle& app,
                    const std::optional<nlohmann::json>& base) {
    bool safe_mode_was_on = true;
    try {
        safe_mode_was_on = korvel::config::load().plugins.community_plugins_safe_mode;
    } catch (const std::exception&) {}
    if (!base)
        korvel::config::save(cfg);
    else if (!korvel::config::save_if_unchanged(cfg, *base))
        throw Error(std::string(kPreferencesChangedMeanwhile));
    // Turning safe mode on ends every terminal session and all it started: community plugin code
    // that ran until now could have started them.
    if (cfg.plugins.community_plugins_safe_mode && !safe_mode_was_on)
        if (auto terminals = app.states().try_get<TerminalState>()) {
            std::lock_guard lock(terminals->mutex);
            terminals->manager.kill_all();
        }
    window::apply_window_transparency_to_scoped_windows(app, cfg.appearance.window_transparency);
    try {
        app.emit_all("korvel-preferences-changed", nullptr);
    } catch (const std::exception&) {
        // The save stands; a window that misses the event reloads on its next start.
    }
}

bool settings_read_is_short() {
    struct stat st {};
    if (::stat(korvel::config::config_path().c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size <= kShortSettingsFile;
}

}  // namespace config

void register_config_commands(lib::dispatch::CommandTable& t) {
    using lib::dispatch::app;
    using lib::dispatch::arg;
    using lib::dispatch::opt;
    t.sync("get_config_cmd", &config::get_config_cmd);
    t.sync("get_config_path_cmd", &config::get_config_path_cmd);
    // Answered by the thread that received the call when the command thread is free: a read of the
    // small settings file, which the interface asks for while other work runs. A settings file that
    // could make the read wait (a pipe, a device, a very large file) is read on the command thread.
    t.quick("get_config_cmd", &config::settings_read_is_short);
    t.quick("get_config_path_cmd");
    t.sync("set_config_cmd", &config::set_config_cmd, arg<korvel::config::AppConfig>("cfg"), app(),
           opt<nlohmann::json>("base"));
}

}  // namespace korvel::commands
