#include "commands/settings_window.hpp"

#include <algorithm>

#include "framework/app_handle.hpp"

namespace korvel::commands::settings_window {

void close_settings_if_last_main(framework::AppHandle& app, const std::string& closing_label) {
    if (closing_label == "korvel-settings" || closing_label == "korvel-author") return;
    auto labels = app.window_labels();
    size_t others = std::count_if(labels.begin(), labels.end(), [&](const std::string& l) {
        return l != closing_label && l != "korvel-settings" && l != "korvel-author";
    });
    if (others == 0 && std::find(labels.begin(), labels.end(), "korvel-settings") != labels.end())
        app.request_close("korvel-settings");
}

}  // namespace korvel::commands::settings_window
