#pragma once
// The application as commands see it: shared states, events to windows, the windows themselves and the
// framework's directories. The GTK application implements it; tests use an in-memory double.
// Every method may be called from any thread: window work is carried to the GTK main loop.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/event_text.hpp"
#include "framework/state.hpp"

namespace korvel::framework {

using json = nlohmann::json;

struct LogicalPosition {
    double x = 0, y = 0;
};
struct LogicalSize {
    double width = 0, height = 0;
};

struct MonitorInfo {
    LogicalPosition position;  // the monitor's top-left corner in the desktop, logical units
    LogicalSize size;          // the monitor's full size, logical units
    double scale_factor = 1;
};

// A window to create at run time (or the configured window "main").
struct WindowSpec {
    std::string label;
    std::string url = "/";  // a page of the asset scheme ("/", "/settings?category=general")
    std::string title;
    double width = 800, height = 600;
    std::optional<LogicalPosition> position;  // none: centred
    std::optional<LogicalSize> min_size;
    bool center = true;
    bool visible = true;
    bool transparent = false;
    bool resizable = true;
    bool decorations = true;
    bool overlay_title_bar = false;  // the page runs under the title bar and draws its own controls
    LogicalPosition traffic_light_position{14, 23};
    bool focus = true;
};

struct WindowInfo {
    std::string label;
    std::string url;
    std::string title;
    LogicalPosition outer_position;
    LogicalSize outer_size;
    LogicalSize inner_size;
    double scale_factor = 1;
    bool visible = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
    std::optional<MonitorInfo> monitor;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    StateRegistry& states() { return states_; }

    // Events: JSON payloads pushed to the pages.
    virtual void emit_all(const std::string& event, const json& payload) = 0;
    // False when no window has that label.
    virtual bool emit_to(const std::string& label, const std::string& event, const json& payload) = 0;
    // An event whose payload is JSON text already, made once on the caller's thread for every window.
    // With `replaces`, an event of the same name and key that a window has not taken yet is dropped
    // there: this one stands for it (a folder's whole listing, sent again after each change).
    virtual void emit_all_text(const std::string& event, EventText payload, const std::string& replaces = {}) {
        (void)replaces;
        json j = json::parse(payload.json);
        if (!payload.list_key.empty()) {
            json list = json::array();
            for (auto& slice : payload.slices) {
                json items = json::parse(slice);
                if (payload.expand)
                    payload.expand(items, list);
                else
                    for (auto& item : items) list.push_back(std::move(item));
            }
            j[payload.list_key] = std::move(list);
        }
        emit_all(event, j);
    }

    // How many events wait for the window's page (the batch it is running counted as one); a sender
    // of a stream of events waits while the page is behind. 0 for an unknown window.
    virtual size_t waiting_events(const std::string& label) {
        (void)label;
        return 0;
    }

    // Windows.
    virtual std::vector<std::string> window_labels() = 0;
    virtual std::optional<WindowInfo> window_info(const std::string& label) = 0;
    virtual void create_window(const WindowSpec& spec) = 0;  // throws korvel::Error on failure
    // A close request, as the close button makes it: the window-event hook and the page see it first.
    virtual bool request_close(const std::string& label) = 0;
    virtual bool destroy_window(const std::string& label) = 0;
    virtual bool show_window(const std::string& label) = 0;
    virtual bool focus_window(const std::string& label) = 0;
    virtual bool set_window_title(const std::string& label, const std::string& title) = 0;
    virtual bool set_window_position(const std::string& label, LogicalPosition pos) = 0;
    virtual bool set_window_size(const std::string& label, LogicalSize size) = 0;
    virtual bool navigate_window(const std::string& label, const std::string& url) = 0;
    virtual bool reload_window(const std::string& label) = 0;
    virtual bool set_window_transparent(const std::string& label, bool transparent) = 0;
    virtual std::optional<MonitorInfo> monitor_of(const std::string& label) = 0;

    // Directories and identity.
    virtual std::filesystem::path resource_dir() = 0;  // resources installed beside the executable
    virtual std::filesystem::path data_dir() = 0;      // $XDG_DATA_HOME/com.korvel
    virtual std::filesystem::path cache_dir() = 0;     // $XDG_CACHE_HOME/com.korvel
    virtual std::string version() = 0;

    // Ends the event loop with `status`; `restart` starts the program again first.
    virtual void exit(int status) = 0;
    virtual void restart() = 0;

    // Runs `f` on the main loop and waits (runs at once when already there).
    virtual void run_on_main(std::function<void()> f) = 0;

private:
    StateRegistry states_;
};

}  // namespace korvel::framework
