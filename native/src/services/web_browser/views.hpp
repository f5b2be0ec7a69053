#pragma once
// The embedded browser views: native web views placed over a rectangle of a window's page, each in a
// web context of its own (none of the application's URI schemes, no script-message handlers, no
// bridge script) with one persistent network session shared by every browser view. Only views made
// here are ever found: they live in this registry under their "wb-" labels, and the application's own
// web views are never in it. Every function runs on the main loop.
#include <optional>
#include <string>

namespace korvel::framework {
class App;
}

namespace korvel::services::web_browser {

struct Bounds {
    double x = 0, y = 0, width = 0, height = 0;
};

// Creates the view `label` in the window `owner`, or updates an existing one (bounds, then the URL
// when it changed, then shows it). Throws korvel::Error with the contract texts.
void create_view(framework::App& app, const std::string& owner, const std::string& label,
                 const std::optional<std::string>& url, Bounds bounds);
// Unknown labels are ignored.
void set_view_bounds(const std::string& label, Bounds bounds, bool visible);
void navigate_view(const std::string& label, const std::string& url);
void eval_history(const std::string& label, const char* script);
void reload_view(const std::string& label);
// Unknown labels are ignored.
void destroy_view(const std::string& label);

// The window a view belongs to, or nothing.
std::optional<std::string> owner_of(const std::string& label);

}  // namespace korvel::services::web_browser
