#include "commands/window.hpp"

#include <algorithm>
#include <cmath>

#include "commands/registry.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/uuid.hpp"

namespace korvel::commands {

namespace window {

namespace {
constexpr double kMonitorShare = 0.9;
constexpr double kMinWidth = 800, kMinHeight = 600;

bool is_open(framework::AppHandle& app, const std::string& label) {
    auto labels = app.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}
}  // namespace

std::optional<ClampResult> clamp_geometry(double win_w, double win_h, double mon_x, double mon_y, double mon_w,
                                          double mon_h) {
    if (win_w <= mon_w && win_h <= mon_h) return std::nullopt;
    double tw = std::max(std::min(win_w, std::floor(kMonitorShare * mon_w)), kMinWidth);
    double th = std::max(std::min(win_h, std::floor(kMonitorShare * mon_h)), kMinHeight);
    return ClampResult{tw, th, mon_x + (mon_w - tw) * 0.5, mon_y + (mon_h - th) * 0.5};
}

void clamp_window_to_monitor(framework::AppHandle& app, const std::string& label) {
    try {
        // The framework reports geometry in logical units already (divided by the window's scale).
        auto info = app.window_info(label);
        if (!info || !info->monitor) return;
        const auto& m = *info->monitor;
        auto r = clamp_geometry(info->outer_size.width, info->outer_size.height, m.position.x, m.position.y,
                                m.size.width, m.size.height);
        if (!r) return;
        try {
            app.set_window_size(label, {r->width, r->height});
        } catch (...) {}
        app.set_window_position(label, {r->x, r->y});
    } catch (...) {}
}

void apply_traffic_light_inset(framework::AppHandle&, const std::string&, double, double) {}

void apply_window_transparency(framework::AppHandle& app, const std::string& label, bool enabled) {
    try {
        app.set_window_transparent(label, enabled);
    } catch (...) {}
}

void apply_window_transparency_to_scoped_windows(framework::AppHandle& app, bool enabled) {
    for (const char* label : {"main", "korvel-settings"}) {
        try {
            if (is_open(app, label)) apply_window_transparency(app, label, enabled);
        } catch (...) {}
    }
}

std::string new_main_window_label() { return "window-" + utils::new_uuid_v4(); }

std::string create_new_window_cmd(framework::AppHandle& app) {
    framework::WindowSpec spec;
    spec.label = new_main_window_label();
    spec.url = "/";
    spec.title = "Korvel";
    spec.width = 1600;
    spec.height = 1200;
    spec.center = true;
    spec.overlay_title_bar = true;
    // Built hidden and shown right after the clamp: a window that is already on screen has been
    // placed and sized by the display server, which may cut it to the screen without centring it.
    spec.visible = false;
    app.create_window(spec);  // the framework's error text is the answer as it stands
    clamp_window_to_monitor(app, spec.label);
    try {
        app.show_window(spec.label);
    } catch (...) {}
    return spec.label;
}

void apply_window_transparency_cmd(framework::AppHandle& app, bool enabled) {
    apply_window_transparency_to_scoped_windows(app, enabled);
}

}  // namespace window

void register_window_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("create_new_window_cmd", &window::create_new_window_cmd, app());
    t.sync("apply_window_transparency_cmd", &window::apply_window_transparency_cmd, app(), arg<bool>("enabled"));
}

}  // namespace korvel::commands
