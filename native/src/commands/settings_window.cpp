/*
 * Opens, focuses and closes the settings window, and ties it to the main windows. The open command
 * looks for kLabel among the framework's window labels: if it is there, the window is focused and
 * an event carries the category; if not, a window is created hidden, styled and then shown, with
 * the category in its URL. The whole open path runs under one mutex. The closing helper works from
 * the same label list, leaving out the window that is about to go.
 */
#include "commands/settings_window.hpp"

#include <mutex>

#include <algorithm>

#include "commands/registry.hpp"
#include "utils/text.hpp"
#include "commands/window.hpp"
#include "config/config.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"

namespace korvel::commands {

namespace settings_window {

namespace {

constexpr double kTrafficLightX = 14, kTrafficLightY = 23;

std::string not_open(const std::string& label) { return fmt::format("window \"{}\" is not open", label); }

// The window transparency preference; on (its default) when the preferences cannot be read.
bool transparency_preference() {
    try {
        return config::load().appearance.window_transparency;
    } catch (...) {
        return true;
    }
}

bool is_open(framework::AppHandle& app, const std::string& label) {
    auto labels = app.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

// Any label not named here counts as a main window, so a new kind of secondary window has to be
// added; otherwise it could serve as the anchor and would keep the settings window open after the
// last main window closes.
bool is_main_window_label(const std::string& label) { return label != kLabel && label != "korvel-author"; }

void emit_settings_navigate(framework::AppHandle& app, const std::string& category) {
    try {
        app.emit_all(kNavigateEvent, nlohmann::json{{"category", category}});
    } catch (...) {
        throw Error(fmt::format("Failed to emit settings navigation: {}", message_of(std::current_exception())));
    }
}

std::optional<std::string> find_anchor_main_window(framework::AppHandle& app) {
    for (auto& label : app.window_labels())
        if (is_main_window_label(label)) return label;
    return std::nullopt;
}

void position_settings_window(framework::AppHandle& app, framework::WindowSpec& spec,
                              const std::optional<std::string>& anchor) {
    std::optional<framework::WindowInfo> info;
    if (anchor) {
        try {
            info = app.window_info(*anchor);
        } catch (...) {}
    }
    // spec.width and spec.height must be set before this call. For an anchor 1600 wide at x 100
    // and a settings width of 1120, x becomes (1600 - 1120) * 0.5 + 100 = 340; an anchor smaller
    // than the window gives a negative offset.
    if (info) {
        // Logical geometry: the anchor's centre becomes the settings window's centre.
        spec.position =
            framework::LogicalPosition{(info->outer_size.width - spec.width) * 0.5 + info->outer_position.x,
                                       (info->outer_size.height - spec.height) * 0.5 + info->outer_position.y};
        spec.center = false;
    } else {
        spec.position.reset();
        spec.center = true;
    }
}

void close_settings_if_last_main(framework::AppHandle& app, const std::string& closing_label) {
    if (!is_main_window_label(closing_label)) return;
    try {
        // The closing window may still be in this list, so its own label is left out when looking
        // for another main window.
        auto labels = app.window_labels();
        bool other_main = std::any_of(labels.begin(), labels.end(), [&](const std::string& l) {
            return l != closing_label && is_main_window_label(l);
        });
        if (!other_main && std::find(labels.begin(), labels.end(), kLabel) != labels.end()) app.request_close(kLabel);
    } catch (...) {}
}

void open_settings_window_cmd(framework::AppHandle& app, const std::optional<std::string>& initial_category) {
    std::optional<std::string> category;
    if (initial_category) {
        std::string trimmed = utils::text::trim(*initial_category);
        // A blank category counts as none: the URL gets no query and an open window is focused
        // without a navigation event.
        if (!trimmed.empty()) category = std::move(trimmed);
    }

    // Two windows asking at once must not both find it closed and both create it.
    static std::mutex open_mutex;
    // Held until the command returns, so a second caller finds the window created by the first and
    // focuses it.
    std::lock_guard lock(open_mutex);
    if (is_open(app, kLabel)) {
        bool focused = false;
        // Covers the case where the call returns false without throwing, as when the window closed
        // after the check; an exception replaces this text with its own.
        std::string why = not_open(kLabel);
        try {
            focused = app.focus_window(kLabel);
        } catch (...) {
            why = message_of(std::current_exception());
        }
        if (!focused) throw Error(fmt::format("Failed to focus settings window: {}", why));
        if (category) emit_settings_navigate(app, *category);
        return;
    }

    auto anchor = find_anchor_main_window(app);
    framework::WindowSpec spec;
    spec.label = kLabel;
    spec.url = category ? fmt::format("/settings?category={}", *category) : "/settings";
    spec.title = "Korvel Settings";  // the name task bars show; the window draws no title
    spec.width = kWidth;
    spec.height = kHeight;
    spec.resizable = true;
    // Stays hidden until the title bar inset and the transparency are applied, so the unstyled
    // window is not seen.
    spec.visible = false;
    position_settings_window(app, spec, anchor);
    spec.overlay_title_bar = true;
    spec.traffic_light_position = {kTrafficLightX, kTrafficLightY};
    try {
        app.create_window(spec);
    } catch (...) {
        throw Error(fmt::format("Failed to open settings window: {}", message_of(std::current_exception())));
    }

    window::apply_traffic_light_inset(app, kLabel, kTrafficLightX, kTrafficLightY);
    window::apply_window_transparency(app, kLabel, transparency_preference());

    bool shown = false;
    std::string why = not_open(kLabel);
    try {
        shown = app.show_window(kLabel);
    } catch (...) {
        why = message_of(std::current_exception());
    }
    if (!shown) throw Error(fmt::format("Failed to show settings window: {}", why));
    // The window is already on screen, so a failure here does not fail the command.
    try {
        app.set_window_title(kLabel, "");
    } catch (...) {}
}

}  // namespace settings_window

void register_settings_window_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("open_settings_window_cmd", &settings_window::open_settings_window_cmd, app(),
            opt<std::string>("initialCategory"));
}

}  // namespace korvel::commands
