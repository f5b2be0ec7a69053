#pragma once
// Native window operations shared by the start-up hook, the window commands, the settings window and
// the preference commands (none reports a failure: a failed step is skipped), and the main-window
// commands.
#include <optional>
#include <string>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::window {

// Shrinks a window larger than its monitor to at most 90 % of it (never below 800 × 600) and centres it.
void clamp_window_to_monitor(framework::AppHandle& app, const std::string& label);
// Moves the title-bar buttons of an overlay title bar. GTK draws no such buttons for our windows (the
// page draws its own controls), so there is nothing to move.
void apply_traffic_light_inset(framework::AppHandle& app, const std::string& label, double x, double y);
// On: transparent window and web-view backgrounds; off: opaque black. GTK has no glass material.
void apply_window_transparency(framework::AppHandle& app, const std::string& label, bool enabled);
// "main" and "korvel-settings", whichever are open; further main windows are left alone.
void apply_window_transparency_to_scoped_windows(framework::AppHandle& app, bool enabled);

struct ClampResult {
    double width, height, x, y;
};
// The clamp's arithmetic in logical units; nothing when the window fits.
std::optional<ClampResult> clamp_geometry(double win_w, double win_h, double mon_x, double mon_y, double mon_w,
                                          double mon_h);

// "window-" and a fresh random UUID in lower-case hyphenated form.
std::string new_main_window_label();

// Commands.
std::string create_new_window_cmd(framework::AppHandle& app);
void apply_window_transparency_cmd(framework::AppHandle& app, bool enabled);

}  // namespace korvel::commands::window
