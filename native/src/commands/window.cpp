#include "commands/window.hpp"

#include <algorithm>
#include <cmath>

#include "framework/app_handle.hpp"

namespace korvel::commands::window {

std::optional<ClampResult> clamp_geometry(double win_w, double win_h, double mon_x, double mon_y, double mon_w,
                                          double mon_h) {
    if (win_w <= mon_w && win_h <= mon_h) return std::nullopt;
    double tw = std::max(std::min(win_w, std::floor(0.9 * mon_w)), 800.0);
    double th = std::max(std::min(win_h, std::floor(0.9 * mon_h)), 600.0);
    return ClampResult{tw, th, mon_x + (mon_w - tw) * 0.5, mon_y + (mon_h - th) * 0.5};
}

void clamp_window_to_monitor(framework::AppHandle& app, const std::string& label) {
    try {
        auto info = app.window_info(label);
        if (!info || !info->monitor) return;
        const auto& m = *info->monitor;
        auto r = clamp_geometry(info->outer_size.width, info->outer_size.height, m.position.x, m.position.y,
                                m.size.width, m.size.height);
        if (!r) return;
        app.set_window_size(label, {r->width, r->height});
        app.set_window_position(label, {r->x, r->y});
    } catch (...) {
    }
}

void apply_traffic_light_inset(framework::AppHandle&, const std::string&, double, double) {
    // The window controls of an overlay title bar are drawn by the page on this platform.
}

void apply_window_transparency(framework::AppHandle& app, const std::string& label, bool enabled) {
    try {
        app.set_window_transparent(label, enabled);
    } catch (...) {
    }
}

void apply_window_transparency_to_scoped_windows(framework::AppHandle& app, bool enabled) {
    for (const char* label : {"main", "korvel-settings"}) {
        auto labels = app.window_labels();
        if (std::find(labels.begin(), labels.end(), label) != labels.end())
            apply_window_transparency(app, label, enabled);
    }
}

}  // namespace korvel::commands::window
