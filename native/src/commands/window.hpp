#pragma once
// Native window operations shared by the start-up hook, the window commands, the settings window and
// the preference commands. None reports a failure: a failed step is skipped.
#include <optional>
#include <string>

namespace korvel::framework {
class AppHandle;
}

namespace korvel::commands::window {

// Shrinks a window larger than its monitor to at most 90 % of it (never below 800 × 600) and centres it.
void clamp_window_to_monitor(framework::AppHandle& app, const std::string& label);
// Moves the title-bar buttons of an overlay title bar; the page draws its own controls here.
void apply_traffic_light_inset(framework::AppHandle& app, const std::string& label, double x, double y);
void apply_window_transparency(framework::AppHandle& app, const std::string& label, bool enabled);
// "main" and "korvel-settings", whichever are open.
void apply_window_transparency_to_scoped_windows(framework::AppHandle& app, bool enabled);

struct ClampResult {
    double width, height, x, y;
};
// The clamp's arithmetic in logical units; nothing when the window fits.
std::optional<ClampResult> clamp_geometry(double win_w, double win_h, double mon_x, double mon_y, double mon_w,
                                          double mon_h);

}  // namespace korvel::commands::window
