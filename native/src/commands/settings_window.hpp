#pragma once
// The one settings window "korvel-settings": opened beside a main window, focused and told to switch
// section when it is open already, and closed together with the last main window.
#include <optional>
#include <string>

namespace korvel::framework {
class AppHandle;
struct WindowSpec;
}  // namespace korvel::framework

namespace korvel::commands::settings_window {

inline constexpr const char* kLabel = "korvel-settings";
inline constexpr const char* kNavigateEvent = "korvel-settings-navigate";
inline constexpr double kWidth = 1120, kHeight = 900;

// True for every label but the settings and the content-author windows.
bool is_main_window_label(const std::string& label);

// Sends "korvel-settings-navigate" {category} to every window; throws
// "Failed to emit settings navigation: {}".
void emit_settings_navigate(framework::AppHandle& app, const std::string& category);

// The first main window of the framework's table of open windows, if any.
std::optional<std::string> find_anchor_main_window(framework::AppHandle& app);

// Centres the window over the anchor (logical units), or asks the framework to centre it on the screen
// when there is no anchor or its geometry cannot be read.
void position_settings_window(framework::AppHandle& app, framework::WindowSpec& spec,
                              const std::optional<std::string>& anchor);

// When the window asked to close is the last main window, asks the settings window to close too.
void close_settings_if_last_main(framework::AppHandle& app, const std::string& closing_label);

// The command: focuses the open window (and navigates it to a given category), or opens a new one.
void open_settings_window_cmd(framework::AppHandle& app, const std::optional<std::string>& initial_category);

}  // namespace korvel::commands::settings_window
