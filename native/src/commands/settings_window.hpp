#pragma once
#include <string>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::settings_window {

// When the window asked to close is the last main window, asks the settings window to close too.
void close_settings_if_last_main(framework::AppHandle& app, const std::string& closing_label);

}  // namespace korvel::commands::settings_window
