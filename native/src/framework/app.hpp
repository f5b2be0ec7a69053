#pragma once
// Our desktop web-view framework on GTK 4 and WebKitGTK 6.0: the application builder, the event loop,
// windows with labels, the command channel, events, shared states and the framework services.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/context.hpp"
#include "framework/ipc.hpp"

namespace korvel::framework {

class App;

// PageLoading: the window's page starts to load a document (the first, or again after a reload).
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Resized, Moved, ThemeChanged, DragDrop, PageLoading };

struct WindowEvent {
    WindowEventKind kind;
    std::string label;
    std::vector<std::string> paths;  // DragDrop
};

enum class RunEventKind { Ready, Opened, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    std::vector<std::string> urls;  // Opened
};

// A framework operation: "plugin:<plugin>|<operation>" → JSON result, or a korvel::Error.
using FrameworkOp = std::function<json(App& app, const ipc::Request& request)>;
// One that answers later (a dialog, a download): it keeps the responder and answers it exactly once,
// from any thread. Called on the main loop; a korvel::Error thrown here answers at once.
using AsyncFrameworkOp =
    std::function<void(App& app, const ipc::Request& request, std::shared_ptr<ipc::Responder> responder)>;

// A framework service: a name, the operations it serves and a hook run once the application is built.
struct Service {
    std::string name;
    std::map<std::string, FrameworkOp> ops;                         // keyed by the full operation name
    std::map<std::string, AsyncFrameworkOp> async_ops;              // the same, answered later
    std::function<void(App&)> setup;                                // may be empty
    std::function<void(App&, const WindowEvent&)> on_window_event;  // may be empty
    // Runs on the main loop when a window has been built, before it is first shown.
    std::function<void(App&, const std::string& label)> on_window_created;  // may be empty
};

using CommandHandler = std::function<bool(ipc::Call call)>;  // false: not a command of the table

class Builder {
public:
    Builder();
    Builder& service(Service s);
    template <typename S>
    Builder& manage(std::shared_ptr<S> state) {
        pending_states_.push_back([state](StateRegistry& r) { r.manage(state); });
        return *this;
    }
    Builder& invoke_handler(std::function<CommandHandler(App&)> make_handler);
    Builder& setup(std::function<void(App&)> hook);
    Builder& on_window_event(std::function<void(App&, const WindowEvent&)> hook);
    // Lets a WebDriver session drive the windows (the e2e tests).
    Builder& automation(bool on);
    // One process per id on the session bus: the application registers under `id` before its first
    // window; when another process holds the id already (it registered first in a race), `on_remote`
    // runs instead of the event loop and its answer is the exit status. A later activation of the
    // running process brings its main window forward; files opened through the bus arrive as
    // "Opened" run events. Without an id every start is a process of its own.
    Builder& application_id(std::string id, std::function<int()> on_remote);

    // Builds the application; throws korvel::Error when the display cannot be opened.
    std::unique_ptr<App> build(Context context);

private:
    friend class App;
    std::vector<Service> services_;
    std::vector<std::function<void(StateRegistry&)>> pending_states_;
    std::function<CommandHandler(App&)> make_handler_;
    std::function<void(App&)> setup_;
    std::vector<std::function<void(App&, const WindowEvent&)>> window_hooks_;
    bool automation_ = false;
    std::string application_id_;
    std::function<int()> on_remote_;
};

struct AppImpl;

class App final : public AppHandle {
public:
    ~App() override;

    // Runs the event loop; returns the exit status requested of the framework.
    int run(std::function<void(App&, const RunEvent&)> on_run_event);

    const Context& context() const;
    bool automation() const;

    // AppHandle
    void emit_all(const std::string& event, const json& payload) override;
    bool emit_to(const std::string& label, const std::string& event, const json& payload) override;
    size_t waiting_events(const std::string& label) override;
    // Off the main thread: returns once the page of `label` has taken every event sent to it so far
    // (for a command whose answer must not overtake the events it sent). A stuck page holds the caller
    // no longer than the outbox waits for it.
    void wait_for_delivery(const std::string& label);
    void emit_all_text(const std::string& event, EventText payload, const std::string& replaces = {}) override;
    std::vector<std::string> window_labels() override;
    std::optional<WindowInfo> window_info(const std::string& label) override;
    void create_window(const WindowSpec& spec) override;
    bool request_close(const std::string& label) override;
    bool destroy_window(const std::string& label) override;
    bool show_window(const std::string& label) override;
    bool focus_window(const std::string& label) override;
    bool set_window_title(const std::string& label, const std::string& title) override;
    bool set_window_position(const std::string& label, LogicalPosition pos) override;
    bool set_window_size(const std::string& label, LogicalSize size) override;
    bool navigate_window(const std::string& label, const std::string& url) override;
    bool reload_window(const std::string& label) override;
    bool set_window_transparent(const std::string& label, bool transparent) override;
    std::optional<MonitorInfo> monitor_of(const std::string& label) override;
    std::filesystem::path resource_dir() override;
    std::filesystem::path data_dir() override;
    std::filesystem::path cache_dir() override;
    std::string version() override;
    void exit(int status) override;
    void restart() override;
    void run_on_main(std::function<void()> f) override;

    // Main-thread-only access to a window's native objects (framework services use these).
    void* native_window(const std::string& label);   // GtkWindow*
    void* native_webview(const std::string& label);  // WebKitWebView*
    // Window operations the page may call.
    bool minimize(const std::string& label);
    bool toggle_maximize(const std::string& label);
    bool set_fullscreen(const std::string& label, bool on);
    bool start_dragging(const std::string& label);

    // Every window's colour scheme: dark, light, or (nothing) the desktop's own. GTK's widgets (menus,
    // dialogs) and the pages' prefers-color-scheme follow it.
    void set_color_scheme(std::optional<bool> dark);
    bool prefers_dark();
    // The page's own background and text colours ("#rrggbb" or rgb()/rgba(); empty: the scheme's
    // defaults) for the window's frame, its menu bar and what shows before the page paints. Throws
    // korvel::Error for any other text.
    bool set_window_colors(const std::string& label, const std::string& background, const std::string& foreground);

private:
    friend class Builder;
    App();
    std::unique_ptr<AppImpl> impl_;
};

// The label of the web view that made a request, if the request came from one of our windows.
bool is_main_thread();

}  // namespace korvel::framework
