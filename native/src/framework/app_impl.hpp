#pragma once
// What the application of framework/app.hpp shares between its source files: app.cpp (the
// application, its builder and the main loop's helpers), app_schemes.cpp (the three URL schemes and
// the command channel), app_windows.cpp (windows, their colours, drops and idle collection) and
// app_ops.cpp (the framework's own operations). Only those files include it.
#include "framework/app.hpp"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "framework/event_outbox.hpp"
#include "framework/file_drop.hpp"
#include "framework/idle_watch.hpp"
#include "framework/local_files.hpp"
#include "framework/secret.hpp"
#include "framework/media_server.hpp"
#include "framework/page_channel.hpp"
#include "framework/window_renderer.hpp"
#include "framework/services/menu.hpp"
#include "paths/paths.hpp"
#include "utils/decode.hpp"
#include "utils/json_text.hpp"
#include "utils/percent.hpp"
#include "utils/runtime.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::framework {

namespace detail {

inline constexpr const char* kAssetScheme = "korvel";
inline constexpr const char* kIpcScheme = "korvel-ipc";
inline constexpr const char* kFileScheme = "korvel-file";
inline constexpr const char* kPageOrigin = "korvel://localhost";
// The per-launch secret of the command channel travels in this header; only the bridge of a
// window's top-level page holds it.
inline constexpr const char* kChannelHeader = "X-Korvel-Channel";
inline constexpr const char* kCloseRequested = "korvel://close-requested";
// A command body at least this large is parsed off the main loop.
inline constexpr size_t kParseOnMainLimit = 64 * 1024;
// Bodies of JSON arguments are bounded (a bigger one is refused before it is parsed): 64 MiB, four
// times a note or a text cell at their 16 MiB. The commands that carry a whole file the editors save
// inside their JSON (a text file, an edited image as a PNG data text) take up to 1 GiB; raw bodies
// (binary file writes) are not bounded here.
inline constexpr size_t kJsonBodyLimit = size_t{64} << 20;
inline constexpr size_t kWholeFileJsonBodyLimit = size_t{1} << 30;
inline constexpr const char* kWholeFileJsonCommands[] = {"write_text_file_cmd", "write_plugin_text_file_cmd",
                                                         "save_edited_image_cmd"};

inline std::thread::id g_main_thread;

std::string dump_json(const json& v);

// A payload for the windows' outboxes (the replacing dump is valid UTF-8).
std::shared_ptr<const EventText> event_text(const json& payload);

// Runs a closure on the main loop without waiting.
void post_main(std::function<void()> f);

// The pages' garbage is collected once the user has left the application alone this long: no command
// from a page, no answer or event to one, no input in a window (native/web_process/page_process.cpp
// does the collecting; the pause falls where nobody waits). Main thread only.
inline constexpr auto kIdleQuiet = std::chrono::seconds(5);
inline IdleWatch g_idle{kIdleQuiet};
inline guint g_idle_source = 0;
inline std::function<void()> g_idle_due;  // the application's: asks its pages to collect

void idle_arm(IdleWatch::Clock::duration wait);

// Something happened between the user, a page and the application: the idle time starts again.
// `what` names it in the debug log when it ends a collected idle time (once per idle time).
void note_activity(const char* what);

// Path of a scheme URI ("korvel://localhost/settings?x" → "/settings").
std::string uri_path(const char* uri);

void add_cors_headers(SoupMessageHeaders* h);

// Answers a scheme request with `length` bytes read from `stream`.
void finish_with_stream(WebKitURISchemeRequest* req, int status, const std::string& content_type, GInputStream* stream,
                        gint64 length, const ipc::Headers& extra);

void finish_request(WebKitURISchemeRequest* req, int status, const std::string& content_type, std::string body,
                    const ipc::Headers& extra = {});

// The document-start script of a window's top-level page (never of a frame inside it): the event
// bridge (events queue until the framework module takes over), the command channel and the system
// opener's link handling.
//
// The channel's secret lives only in this closure: `invoke(cmd, body, headers)` sends a command
// with it, through the `fetch` and helpers taken before any script of the page runs, so that page
// content can neither read the secret nor catch it by replacing them. The headers and the `fetch`
// options are objects without a prototype: `fetch` reads every option it knows by name, and on an
// ordinary object a missing one (`signal`, `mode`, …) would be looked up on `Object.prototype`,
// where a page script's getter would be called with the options, headers and secret as `this`. `files` is the base of
// local-file URLs (with this launch's proof), which images and frames of our pages carry; `media` the
// base of the media endpoint's addresses, for the audio and video elements (none when it did not start).
std::string bridge_script(const std::string& label, const std::string& secret, const std::string& files,
                          const std::string& media);

// The folder of the web process extension that tunes the page's process: web-process/ beside the
// executable (the build tree), else lib/korvel/web-process/ beside its bin/ (an installed tree).
// Nothing when neither holds it: the page then runs in an untuned process.
std::string page_process_extension_dir();

bool same_secret(std::string_view a, std::string_view b);

}  // namespace detail

using namespace detail;

template <typename F>
GCallback to_cb(F* f) {
    return reinterpret_cast<GCallback>(f);
}

inline bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

struct WinRec {
    std::string label;
    WindowSpec spec;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<EventOutbox> outbox;  // events on their way into the view
    ~WinRec() {
        if (outbox) outbox->close();
    }
    bool page_handles_close = false;  // the page listens for close requests
    bool closing = false;             // the page let the window go; close without asking again
    bool transparent = false;
    std::string title;  // as the page set it; shown nowhere (the page draws the title strip)
    // The page's background and text colours (its theme), for the window's frame, the menu bar's row
    // and what shows before the page paints; empty: the colour scheme's defaults.
    std::string background, foreground;
    GtkCssProvider* colors = nullptr;
    int serial = 0;  // names the window for its style sheet
};

struct AppImpl {
    App* self = nullptr;
    Context ctx;
    GtkApplication* gapp = nullptr;
    WebKitWebContext* web_ctx = nullptr;
    bool automation = false;
    std::string channel_secret;              // sent with every command by the top-level page's bridge
    std::string file_proof;                  // the first segment of every local-file URL of our pages
    std::unique_ptr<MediaServer> media;      // the loopback endpoint of the media elements; none when it failed
    std::unique_ptr<PageChannels> channels;  // the pages' command sockets; none when they could not start
    std::map<std::string, std::unique_ptr<WinRec>> windows;
    std::vector<Service> services;
    std::map<std::string, FrameworkOp> ops;
    std::map<std::string, AsyncFrameworkOp> async_ops;
    CommandHandler handler;
    std::function<void(App&)> setup;
    std::vector<std::function<void(App&, const WindowEvent&)>> window_hooks;
    std::function<void(App&, const RunEvent&)> run_hook;
    std::string application_id;
    std::function<int()> on_remote;
    int exit_status = 0;
    std::atomic<bool> quitting{false};
    GtkCssProvider* css = nullptr;
    std::optional<bool> desktop_dark;  // the desktop's own preference, kept while a scheme is forced
    int next_serial = 0;

    bool dark() const {
        gboolean on = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &on, nullptr);
        return on;
    }
    void apply_colors(WinRec& w);

    WinRec* find(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    WinRec* find_view(WebKitWebView* v) {
        for (auto& [_, w] : windows)
            if (w->view == v) return w.get();
        return nullptr;
    }
    void window_event(const WindowEvent& ev) {
        for (auto& h : window_hooks) h(*self, ev);
        for (auto& s : services)
            if (s.on_window_event) s.on_window_event(*self, ev);
    }
    // Every event of a window goes through its outbox, so all of them keep their order.
    void deliver(WinRec& w, const std::string& event, const std::shared_ptr<const EventText>& payload,
                 const std::string& replaces = {}) {
        if (w.outbox) w.outbox->send(event, replaces, payload);
    }
    void deliver(WinRec& w, const std::string& event, const json& payload) { deliver(w, event, event_text(payload)); }

    void create(const WindowSpec& spec);
    void place(WinRec& w);
    void paint_native_background(WinRec& w, const std::string& colour);
    void install_file_drop(WinRec& w);
    void install_mouse_navigation(WinRec& w);
    bool close_request(WinRec& w);
    void collect_idle();
    ~AppImpl() {
        if (channels) channels->stop();
        g_idle_due = nullptr;
        if (g_idle_source) g_source_remove(g_idle_source);
        g_idle_source = 0;
    }
    void handle_asset(WebKitURISchemeRequest* req);
    void handle_ipc(WebKitURISchemeRequest* req);
    // `status` is the answer's status when there is a failure.
    void call_ready(WebKitURISchemeRequest* req, uint64_t ticket, ipc::Request r, std::optional<std::string> failure,
                    unsigned status = 400);
    void dispatch_ipc(ipc::Request r, std::shared_ptr<ipc::Responder> responder);
    // A call from a page's command socket (the sockets' thread).
    void channel_call(const std::shared_ptr<PageChannels::Connection>& from, ChannelCall call);
    // The page of `view` asks for its command socket; true when the message was ours.
    bool channel_asked(WebKitWebView* view, WebKitUserMessage* message);
    uint64_t next_ipc_ticket = 0, next_ipc_dispatch = 0;
    std::map<uint64_t, std::function<void()>> ready_ipc;  // calls whose body is read, by arrival
    void handle_file(WebKitURISchemeRequest* req);
    json builtin_op(const std::string& op, const ipc::Request& r);
    void add_builtin_ops();
    WinRec& target_window(const ipc::Request& r);
};

}  // namespace korvel::framework
