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

namespace {

constexpr const char* kAssetScheme = "korvel";
constexpr const char* kIpcScheme = "korvel-ipc";
constexpr const char* kFileScheme = "korvel-file";
constexpr const char* kPageOrigin = "korvel://localhost";
// The per-launch secret of the command channel travels in this header; only the bridge of a
// window's top-level page holds it.
constexpr const char* kChannelHeader = "X-Korvel-Channel";
constexpr const char* kCloseRequested = "korvel://close-requested";
// A command body at least this large is parsed off the main loop.
constexpr size_t kParseOnMainLimit = 64 * 1024;
// Bodies of JSON arguments are bounded (a bigger one is refused before it is parsed): 64 MiB, four
// times a note or a text cell at their 16 MiB. The commands that carry a whole file the editors save
// inside their JSON (a text file, an edited image as a PNG data text) take up to 1 GiB; raw bodies
// (binary file writes) are not bounded here.
constexpr size_t kJsonBodyLimit = size_t{64} << 20;
constexpr size_t kWholeFileJsonBodyLimit = size_t{1} << 30;
constexpr const char* kWholeFileJsonCommands[] = {"write_text_file_cmd", "write_plugin_text_file_cmd", "save_edited_image_cmd"};

std::thread::id g_main_thread;

std::string dump_json(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// A payload for the windows' outboxes (the replacing dump is valid UTF-8).
std::shared_ptr<const EventText> event_text(const json& payload) {
    return std::make_shared<const EventText>(EventText{dump_json(payload), {}, {}});
}

// Runs a closure on the main loop without waiting.
void post_main(std::function<void()> f) {
    auto* heap = new std::function<void()>(std::move(f));
    GSourceFunc run = [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    };
    GDestroyNotify drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
    if (std::this_thread::get_id() == g_main_thread) {
        run(heap);
        drop(heap);
        return;
    }
    // Never run on the calling thread, even when no loop holds the default context (at exit).
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(src, run, heap, drop);
    g_source_attach(src, nullptr);
    g_source_unref(src);
}

// The pages' garbage is collected once the user has left the application alone this long: no command
// from a page, no answer or event to one, no input in a window (native/web_process/page_process.cpp
// does the collecting; the pause falls where nobody waits). Main thread only.
constexpr auto kIdleQuiet = std::chrono::seconds(5);
IdleWatch g_idle{kIdleQuiet};
guint g_idle_source = 0;
std::function<void()> g_idle_due;  // the application's: asks its pages to collect

void idle_arm(IdleWatch::Clock::duration wait) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    g_idle_source = g_timeout_add(static_cast<guint>(ms), [](gpointer) -> gboolean {
        g_idle_source = 0;
        auto now = IdleWatch::Clock::now();
        if (g_idle.take(now)) {
            if (g_idle_due) g_idle_due();
        } else if (auto left = g_idle.wait(now)) {
            idle_arm(*left);
        }
        return G_SOURCE_REMOVE;
    }, nullptr);
}

// Something happened between the user, a page and the application: the idle time starts again.
// `what` names it in the debug log when it ends a collected idle time (once per idle time).
void note_activity(const char* what) {
    auto now = IdleWatch::Clock::now();
    if (!g_idle.wait(now)) log::debug("idle time ended by {}", what);
    g_idle.activity(now);
    if (!g_idle_source) idle_arm(kIdleQuiet);
}

// Path of a scheme URI ("korvel://localhost/settings?x" → "/settings").
std::string uri_path(const char* uri) {
    std::string_view u(uri ? uri : "");
    auto scheme_end = u.find("://");
    if (scheme_end != std::string_view::npos) {
        u.remove_prefix(scheme_end + 3);
        auto slash = u.find('/');
        u = slash == std::string_view::npos ? std::string_view("/") : u.substr(slash);
    }
    auto q = u.find_first_of("?#");
    if (q != std::string_view::npos) u = u.substr(0, q);
    return std::string(u);
}

void add_cors_headers(SoupMessageHeaders* h) {
    soup_message_headers_append(h, "Access-Control-Allow-Origin", kPageOrigin);
    soup_message_headers_append(h, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(h, "Access-Control-Expose-Headers", "*");
    soup_message_headers_append(h, "Cache-Control", "no-store");
}

// Answers a scheme request with `length` bytes read from `stream`.
void finish_with_stream(WebKitURISchemeRequest* req, int status, const std::string& content_type, GInputStream* stream,
                        gint64 length, const ipc::Headers& extra) {
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
    const char* reason = status == 200 ? "OK" : status == 206 ? "Partial Content" : status == 204 ? "No Content"
                       : status == 404 ? "Not Found" : status == 403 ? "Forbidden" : status == 416 ? "Range Not Satisfiable"
                       : "Bad Request";
    webkit_uri_scheme_response_set_status(resp, status, reason);
    webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_cors_headers(h);
    // The header list replaces what set_content_type set, so the type goes into it too.
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    for (auto& [k, v] : extra) soup_message_headers_replace(h, k.c_str(), v.c_str());
    // The list replaces the length the response would announce: without it a reader cannot tell the
    // size of an answer before reading all of it.
    if (length >= 0) soup_message_headers_set_content_length(h, length);
    webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    note_activity("an answer to the page");
}

void finish_request(WebKitURISchemeRequest* req, int status, const std::string& content_type, std::string body,
                    const ipc::Headers& extra = {}) {
    auto* bytes_holder = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(bytes_holder->data(), bytes_holder->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_with_stream(req, status, content_type, stream, (gint64)g_bytes_get_size(bytes), extra);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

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
                          const std::string& media) {
    return "(function(){if(window.__KORVEL_IPC__)return;"
           "var secret=" + dump_json(secret) + ",header=" + dump_json(kChannelHeader) + ";"
           "var f=window.fetch.bind(window),enc=encodeURIComponent,str=JSON.stringify,create=Object.create,"
           "keys=Object.keys,define=Object.defineProperty;"
           "function invoke(cmd,body,headers){var h=create(null);"
           "if(headers){var k=keys(headers);for(var i=0;i<k.length;i++)h[k[i]]=String(headers[k[i]]);}"
           "h[header]=secret;"
           "var init=create(null);init.method='POST';init.body=body;init.headers=h;"
           "return f('korvel-ipc://localhost/'+enc(String(cmd)),init);}"
           "var q=[];var b={queue:q,dispatch:function(e,p){q.push([e,p]);}};"
           "define(b,'label',{value:" + dump_json(label) + ",enumerable:true});"
           "define(b,'files',{value:" + dump_json(files) + ",enumerable:true});" +
           (media.empty() ? std::string() : "define(b,'media',{value:" + dump_json(media) + ",enumerable:true});") +
           "define(b,'invoke',{value:invoke,enumerable:true});"
           "define(window,'__KORVEL_IPC__',{value:b,enumerable:false});"
           "window.addEventListener('click',function(ev){"
           "if(ev.defaultPrevented||ev.button!==0||ev.metaKey||ev.altKey)return;"
           "var a=ev.target&&ev.target.closest?ev.target.closest('a[href]'):null;if(!a)return;"
           "if(!(a.target==='_blank'||ev.ctrlKey||ev.shiftKey))return;"
           "var u;try{u=new URL(a.href);}catch(e){return;}"
           "if(['http:','https:','mailto:','tel:'].indexOf(u.protocol)<0)return;"
           "ev.preventDefault();"
           "invoke('plugin:opener|open_url',str({url:u.href}),{'Content-Type':'application/json'})"
           ".catch(function(){});"
           "},false);})();";
}

// The folder of the web process extension that tunes the page's process: web-process/ beside the
// executable (the build tree), else lib/korvel/web-process/ beside its bin/ (an installed tree).
// Nothing when neither holds it: the page then runs in an untuned process.
std::string page_process_extension_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (const auto& dir : {exe.parent_path() / "web-process", exe.parent_path().parent_path() / "lib/korvel/web-process"})
        if (std::filesystem::exists(dir / "libkorvel_page_process.so", ec)) return dir.string();
    return {};
}


bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

template <typename F>
GCallback to_cb(F* f) {
    return reinterpret_cast<GCallback>(f);
}

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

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
    std::string title;                // as the page set it; shown nowhere (the page draws the title strip)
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
    std::string channel_secret;  // sent with every command by the top-level page's bridge
    std::string file_proof;      // the first segment of every local-file URL of our pages
    std::unique_ptr<MediaServer> media;  // the loopback endpoint of the media elements; none when it failed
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
    void deliver(WinRec& w, const std::string& event, const json& payload) {
        deliver(w, event, event_text(payload));
    }

    void create(const WindowSpec& spec);
    void place(WinRec& w);
    void paint_native_background(WinRec& w, const std::string& colour);
    void install_file_drop(WinRec& w);
    void install_mouse_navigation(WinRec& w);
    bool close_request(WinRec& w);
    void collect_idle();
    ~AppImpl() {
        g_idle_due = nullptr;
        if (g_idle_source) g_source_remove(g_idle_source);
        g_idle_source = 0;
    }
    void handle_asset(WebKitURISchemeRequest* req);
    void handle_ipc(WebKitURISchemeRequest* req);
    // `status` is the answer's status when there is a failure.
    void call_ready(WebKitURISchemeRequest* req, uint64_t ticket, ipc::Request r, std::optional<std::string> failure,
                    unsigned status = 400);
    void dispatch_ipc(WebKitURISchemeRequest* req, ipc::Request r);
    uint64_t next_ipc_ticket = 0, next_ipc_dispatch = 0;
    std::map<uint64_t, std::function<void()>> ready_ipc;  // calls whose body is read, by arrival
    void handle_file(WebKitURISchemeRequest* req);
    json builtin_op(const std::string& op, const ipc::Request& r);
    void add_builtin_ops();
    WinRec& target_window(const ipc::Request& r);
};

namespace {

// Answers through the originating scheme request, on the main loop, from any thread.
class SchemeResponder final : public ipc::Responder {
public:
    explicit SchemeResponder(WebKitURISchemeRequest* req) : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
    ~SchemeResponder() override {
        if (!answered()) {
            // Never leave a call hanging: the dispatcher went away without answering.
            auto* r = req_;
            post_main([r] {
                finish_request(r, 400, "text/plain; charset=utf-8", "the command ended without an answer");
                g_object_unref(r);
            });
        } else {
            auto* r = req_;
            post_main([r] { g_object_unref(r); });
        }
    }

protected:
    // Each queued answer holds its own reference on the request until it has been sent.
    void send_json(json value) override {
        auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
        std::string body = utils::json_text::compact(value);
        post_main([r, body = std::move(body)]() mutable {
            finish_request(r, 200, "application/json", std::move(body));
            g_object_unref(r);
        });
    }
    void send_bytes(ipc::Bytes bytes) override {
        auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
        post_main([r, b = std::move(bytes)]() mutable {
            finish_request(r, 200, b.content_type, std::move(b.data));
            g_object_unref(r);
        });
    }
    void send_error(std::string message) override {
        auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
        post_main([r, m = std::move(message)]() mutable {
            finish_request(r, 400, "text/plain; charset=utf-8", std::move(m));
            g_object_unref(r);
        });
    }

private:
    WebKitURISchemeRequest* req_;
};

// Reads a request body on the main loop without blocking it (raw bodies can be large), then calls
// `done` with the bytes, or with nothing when the read failed. With a `limit`, a body that grows past
// it is not read further: `done` gets nothing and `too_large`.
void read_body_async(WebKitURISchemeRequest* req, size_t limit,
                     std::function<void(std::optional<std::string>, bool too_large)> done) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (!in) {
        done(std::string(), false);
        return;
    }
    struct Read {
        GInputStream* in;
        size_t limit;
        std::string body;
        std::function<void(std::optional<std::string>, bool)> done;
    };
    auto* rd = new Read{in, limit, {}, std::move(done)};
    struct Step {
        static void next(Read* rd) {
            g_input_stream_read_bytes_async(rd->in, 1 << 20, G_PRIORITY_DEFAULT, nullptr, &Step::got, rd);
        }
        static void got(GObject*, GAsyncResult* res, gpointer data) {
            auto* rd = static_cast<Read*>(data);
            GError* err = nullptr;
            GBytes* bytes = g_input_stream_read_bytes_finish(rd->in, res, &err);
            if (!bytes) {
                g_clear_error(&err);
                finish(rd, std::nullopt, false);
                return;
            }
            gsize n = 0;
            const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
            if (n == 0) {
                g_bytes_unref(bytes);
                finish(rd, std::move(rd->body), false);
                return;
            }
            if (rd->limit != 0 && rd->body.size() + n > rd->limit) {
                g_bytes_unref(bytes);
                finish(rd, std::nullopt, true);
                return;
            }
            rd->body.append(p, n);
            g_bytes_unref(bytes);
            next(rd);
        }
        static void finish(Read* rd, std::optional<std::string> body, bool too_large) {
            auto done = std::move(rd->done);
            g_object_unref(rd->in);
            delete rd;
            done(std::move(body), too_large);
        }
    };
    Step::next(rd);
}

bool json_body(const ipc::Request& r) { return r.header("Content-Type").value_or("application/json").starts_with("application/json"); }

// The most bytes a call's JSON body may have; 0 for a raw body (no bound).
size_t json_body_limit(const ipc::Request& r) {
    if (!json_body(r)) return 0;
    for (const char* c : kWholeFileJsonCommands)
        if (r.command == c) return kWholeFileJsonBodyLimit;
    return kJsonBodyLimit;
}

// Any thread. A JSON body becomes the call's arguments; any other body stays raw bytes. The failure's
// text, or nothing.
std::optional<std::string> parse_call_body(ipc::Request& r, std::string body) {
    if (!json_body(r)) {
        r.raw = true;
        r.body = std::move(body);
        return std::nullopt;
    }
    try {
        // Bounded nesting; a key that an object repeats is refused, never decided by its last value.
        r.args = body.empty() ? json::object() : decode::parse(body, decode::Duplicates::Refuse);
    } catch (const decode::DuplicateField& e) {
        return r.command.starts_with("plugin:")
                   ? fmt::format("invalid JSON payload: {}", e.what())
                   : fmt::format("invalid args `{}` for command `{}`: {}", e.top_key, excerpt(r.command), e.what());
    } catch (const std::exception& e) {
        return std::string("invalid JSON payload: ") + e.what();
    }
    return std::nullopt;
}

ipc::Headers read_headers(WebKitURISchemeRequest* req) {
    ipc::Headers out;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (!h) return out;
    soup_message_headers_foreach(
        h, [](const char* name, const char* value, gpointer data) {
            static_cast<ipc::Headers*>(data)->emplace_back(name, value);
        },
        &out);
    return out;
}

}  // namespace

// --- schemes ------------------------------------------------------------------------------------------

namespace {

void finish_asset(WebKitURISchemeRequest* req, const std::string& path, std::optional<ServedAsset> asset) {
    if (!asset) {
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s not found", path.c_str());
        webkit_uri_scheme_request_finish_error(req, err);
        g_error_free(err);
        return;
    }
    std::string type = asset->mime;
    if (type.starts_with("text/")) type += "; charset=utf-8";
    finish_request(req, 200, type, std::move(asset->bytes));
}

// An embedded file at least this large (compressed) is decompressed off the main loop.
constexpr size_t kDecompressOnMainLimit = 16 * 1024;

}  // namespace

void AppImpl::handle_asset(WebKitURISchemeRequest* req) {
    note_activity("an asset request");
    std::string path = utils::percent_decode(uri_path(webkit_uri_scheme_request_get_uri(req)));
    std::optional<ServedAsset> asset;
    if (serve_generated_asset(path, asset)) return finish_asset(req, path, std::move(asset));
    WinRec* w = find_view(webkit_uri_scheme_request_get_web_view(req));
    std::string label = w ? w->label : std::string();
    // The page's large scripts are decompressed on the blocking pool while the window goes on
    // drawing and answering (the page asks for many at once when it starts).
    auto compressed = ctx.assets.find(path.empty() || path == "/" ? "/index.html" : path);
    if (compressed && compressed->size() >= kDecompressOnMainLimit) {
        g_object_ref(req);
        runtime::spawn_blocking([req, path, label, table = &ctx.assets] {
            auto served = std::make_shared<std::optional<ServedAsset>>(table->serve(path));
            if (*served && !label.empty()) filter_document(label, **served);
            post_main([req, path, served] {
                finish_asset(req, path, std::move(*served));
                g_object_unref(req);
            });
        });
        return;
    }
    auto served = ctx.assets.serve(path);
    if (served && !label.empty()) filter_document(label, *served);
    finish_asset(req, path, std::move(served));
}

void AppImpl::handle_ipc(WebKitURISchemeRequest* req) {
    note_activity("a command from the page");
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    WinRec* w = find_view(webkit_uri_scheme_request_get_web_view(req));
    const char* page_uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    bool local = page_uri && g_str_has_prefix(page_uri, "korvel://localhost/");
    if (!w || !local) {
        // Only the application's own pages reach the command channel.
        finish_request(req, 403, "text/plain; charset=utf-8", "the command channel is not available to this page");
        return;
    }
    // Only the top-level page of the window: its document must be ours (Origin), and the call must
    // carry this launch's secret, which only that page's bridge holds. A frame inside the page (a
    // sandboxed preview, HTML that reached the page) has neither, and runs nothing.
    ipc::Headers headers = read_headers(req);
    std::optional<std::string> origin, secret;
    for (auto& [k, v] : headers) {
        if (g_ascii_strcasecmp(k.c_str(), "Origin") == 0) origin = v;
        else if (g_ascii_strcasecmp(k.c_str(), kChannelHeader) == 0) secret = v;
    }
    if (origin != std::optional<std::string>(kPageOrigin)) {
        finish_request(req, 403, "text/plain; charset=utf-8", "the command channel is not available to this caller");
        return;
    }
    if (method && g_strcmp0(method, "OPTIONS") == 0) {
        finish_request(req, 204, "text/plain", "");
        return;
    }
    if (!secret || !same_secret(*secret, channel_secret)) {
        finish_request(req, 403, "text/plain; charset=utf-8", "the command channel is not available to this caller");
        return;
    }
    std::erase_if(headers, [](const auto& h) { return g_ascii_strcasecmp(h.first.c_str(), kChannelHeader) == 0; });
    ipc::Request r;
    r.command = utils::percent_decode(uri_path(webkit_uri_scheme_request_get_uri(req)).substr(1));
    r.headers = std::move(headers);
    r.window = w->label;
    // Bodies are read without blocking the main loop, and large JSON bodies are parsed off it; calls
    // are still dispatched in the order they arrived: a call whose body is ready early waits for the
    // calls before it (it never waits for a later one).
    uint64_t ticket = next_ipc_ticket++;
    g_object_ref(req);
    // A body of JSON arguments is bounded before it is read whole and parsed; raw bodies (file writes)
    // are not.
    const size_t limit = json_body_limit(r);
    read_body_async(req, limit, [this, req, ticket, limit, r = std::move(r)](std::optional<std::string> body, bool too_large) mutable {
        if (too_large) {
            call_ready(req, ticket, std::move(r),
                       fmt::format("the request body is larger than {} bytes, the most a command with JSON arguments takes", limit),
                       413);
            return;
        }
        if (!body) {
            call_ready(req, ticket, std::move(r), "the request body could not be read");
            return;
        }
        if (body->size() < kParseOnMainLimit) {
            auto failure = parse_call_body(r, std::move(*body));
            call_ready(req, ticket, std::move(r), std::move(failure));
            return;
        }
        try {
            runtime::spawn_blocking([this, req, ticket, r = std::move(r), body = std::move(*body)]() mutable {
                auto failure = parse_call_body(r, std::move(body));
                post_main([this, req, ticket, r = std::move(r), failure = std::move(failure)]() mutable {
                    call_ready(req, ticket, std::move(r), std::move(failure));
                });
            });
        } catch (const std::exception& e) {
            call_ready(req, ticket, ipc::Request{}, fmt::format("the request body could not be read: {}", e.what()));
        }
    });
}

// The call of `ticket` can go (or fail with `failure`); it and every later call that is ready run now.
void AppImpl::call_ready(WebKitURISchemeRequest* req, uint64_t ticket, ipc::Request r, std::optional<std::string> failure,
                         unsigned status) {
    ready_ipc.emplace(ticket, [this, req, status, r = std::move(r), failure = std::move(failure)]() mutable {
        if (failure) finish_request(req, status, "text/plain; charset=utf-8", std::move(*failure));
        else dispatch_ipc(req, std::move(r));
        g_object_unref(req);
    });
    for (auto it = ready_ipc.find(next_ipc_dispatch); it != ready_ipc.end(); it = ready_ipc.find(next_ipc_dispatch)) {
        auto run = std::move(it->second);
        ready_ipc.erase(it);
        ++next_ipc_dispatch;
        run();
    }
}

void AppImpl::dispatch_ipc(WebKitURISchemeRequest* req, ipc::Request r) {
    WinRec* w = find(r.window);
    if (!w) {
        finish_request(req, 400, "text/plain; charset=utf-8", "the calling window has closed");
        return;
    }
    bool local = true;  // checked when the request arrived

    if (r.command.starts_with("plugin:")) {
        std::string refusal = ctx.capability->check(w->label, r.command, local);
        if (!refusal.empty()) {
            finish_request(req, 400, "text/plain; charset=utf-8", refusal);
            return;
        }
        if (auto async = async_ops.find(r.command); async != async_ops.end()) {
            auto responder = std::make_shared<SchemeResponder>(req);
            try {
                async->second(*self, r, responder);
            } catch (const std::exception& e) {
                responder->reject(e.what());
            }
            return;
        }
        try {
            json result = builtin_op(r.command, r);
            finish_request(req, 200, "application/json", utils::json_text::compact(result));
        } catch (const std::exception& e) {
            finish_request(req, 400, "text/plain; charset=utf-8", e.what());
        }
        return;
    }
    std::string name = r.command;
    ipc::Call call{std::move(r), std::make_shared<SchemeResponder>(req)};
    auto responder = call.responder;
    if (!handler || !handler(std::move(call))) responder->reject(fmt::format("Command {} not found", excerpt(name)));
}

void AppImpl::handle_file(WebKitURISchemeRequest* req) {
    note_activity("a file request");
    WinRec* w = find_view(webkit_uri_scheme_request_get_web_view(req));
    const char* page_uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    if (!w || !page_uri || !g_str_has_prefix(page_uri, "korvel://localhost/")) {
        finish_request(req, 403, "text/plain; charset=utf-8", "local files are not available to this page");
        return;
    }
    std::optional<std::string> range, origin;
    for (auto& [k, v] : read_headers(req)) {
        if (g_ascii_strcasecmp(k.c_str(), "Range") == 0) range = v;
        else if (g_ascii_strcasecmp(k.c_str(), "Origin") == 0) origin = v;
    }
    // Our pages and the (sandboxed, origin "null") preview frames they make; the proof in the URL
    // decides, and a document of any other origin is refused outright.
    if (origin && *origin != kPageOrigin && *origin != "null") {
        finish_request(req, 403, "text/plain; charset=utf-8", "local files are not available to this caller");
        return;
    }
    // The raw path of the URL: the proof and the percent-encoded path are decoded strictly.
    std::string url_path;
    {
        std::string_view u(webkit_uri_scheme_request_get_uri(req));
        if (auto p = u.find("://"); p != std::string_view::npos) {
            u.remove_prefix(p + 3);
            auto slash = u.find('/');
            u = slash == std::string_view::npos ? std::string_view() : u.substr(slash);
        }
        if (auto q = u.find_first_of("?#"); q != std::string_view::npos) u = u.substr(0, q);
        url_path = std::string(u);
    }
    LocalFileTarget target = local_file_target(url_path, file_proof);
    if (target.status) {
        finish_request(req, target.status, "text/plain; charset=utf-8", target.refusal);
        return;
    }
    std::string path = std::move(target.path);
    LocalFileScope scope = local_file_scope(ctx.config.local_file_allowlist, self->data_dir(), self->cache_dir());
    // Files are read on the blocking pool: a slow or hung mount must not freeze the windows.
    g_object_ref(req);
    const bool preview = wants_preview_document(webkit_uri_scheme_request_get_uri(req));
    runtime::spawn_blocking([req, preview, path = std::move(path), range = std::move(range), scope = std::move(scope)] {
        auto resp = std::make_shared<LocalFileResponse>(preview ? serve_preview_document(path, scope) : serve_local_file(path, range, scope));
        GInputStream* in = nullptr;
        if (resp->stream) {
            // Large whole files stream from disk instead of being read into memory first.
            GFile* file = g_file_new_for_path(resp->resolved.c_str());
            in = G_INPUT_STREAM(g_file_read(file, nullptr, nullptr));
            g_object_unref(file);
        }
        post_main([req, resp, in, path] {
            if (resp->stream && !in) {
                finish_request(req, 404, "text/plain; charset=utf-8", fmt::format("{} cannot be read", excerpt(path)));
            } else if (resp->stream) {
                finish_with_stream(req, 200, resp->content_type, in, (gint64)resp->size, resp->headers);
                g_object_unref(in);
            } else {
                finish_request(req, resp->status, resp->content_type, std::move(resp->body), resp->headers);
            }
            g_object_unref(req);
        });
    });
}

// --- windows ------------------------------------------------------------------------------------------

// The window's frame (the resize border GTK draws around windows without a system title bar) and the
// menu bar's row take the page's background, and the web view shows it before the page paints.
void AppImpl::apply_colors(WinRec& w) {
    bool d = dark();
    std::string bg = w.background.empty() ? (d ? "#1c1c1c" : "#fafafa") : w.background;
    std::string fg = w.foreground.empty() ? (d ? "#f5f5fa" : "#171717") : w.foreground;
    // A transparent window keeps its see-through background, unless GTK draws a solid frame (no
    // compositor: nothing could show through).
    std::string css = fmt::format(
        "window#korvel-window-{0}:not(.korvel-transparent), window#korvel-window-{0}.solid-csd"
        " {{ background-color: {1}; box-shadow: none; }}"
        "window#korvel-window-{0} .korvel-window-menu-row {{ background-color: {1}; }}"
        "window#korvel-window-{0} menubar > item {{ color: {2}; }}",
        w.serial, bg, fg);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    if (w.colors) {
        gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(w.colors));
        g_object_unref(w.colors);
    }
    w.colors = gtk_css_provider_new();
    gtk_css_provider_load_from_data(w.colors, css.c_str(), -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(w.colors), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GdkRGBA rgba;
    if (w.transparent || !gdk_rgba_parse(&rgba, bg.c_str())) gdk_rgba_parse(&rgba, w.transparent ? "rgba(0,0,0,0)" : "#000000");
    webkit_web_view_set_background_color(w.view, &rgba);
    paint_native_background(w, bg);
}

// What the display server shows of the window before GTK has drawn its first frame (a new window, an
// area uncovered by a resize): the window's background colour instead of black. X11 only; a
// transparent window on a visual with alpha stays see-through.
void AppImpl::paint_native_background(WinRec& w, const std::string& colour) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    Display* xd = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Window xid = gdk_x11_surface_get_xid(surface);
    XWindowAttributes attrs;
    if (!xid || !XGetWindowAttributes(xd, xid, &attrs) || !attrs.visual) return;
    const Visual* v = attrs.visual;
    if (!v->red_mask || !v->green_mask || !v->blue_mask) return;  // not a true-colour visual
    auto channel = [](double value, unsigned long mask) {
        int shift = __builtin_ctzl(mask);
        unsigned long max = mask >> shift;
        return (static_cast<unsigned long>(value * max + 0.5) << shift) & mask;
    };
    const unsigned long rgb_bits = v->red_mask | v->green_mask | v->blue_mask;
    const unsigned long all_bits = attrs.depth >= 32 ? 0xffffffffUL : ((1UL << attrs.depth) - 1);
    const unsigned long alpha_bits = all_bits & ~rgb_bits;
    unsigned long pixel = 0;
    GdkRGBA rgba;
    if (!(w.transparent && alpha_bits) && gdk_rgba_parse(&rgba, colour.c_str()))
        pixel = channel(rgba.red, v->red_mask) | channel(rgba.green, v->green_mask) | channel(rgba.blue, v->blue_mask) |
                alpha_bits;
    else if (!w.transparent || !alpha_bits)
        return;
    XSetWindowBackground(xd, xid, pixel);
    XFlush(xd);
}

void AppImpl::place(WinRec& w) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w.window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;  // Wayland places windows itself
    GdkDisplay* display = gdk_surface_get_display(surface);
    Display* xd = gdk_x11_display_get_xdisplay(display);
    double scale = gdk_surface_get_scale_factor(surface);
    double x, y;
    if (w.spec.position) {
        x = w.spec.position->x;
        y = w.spec.position->y;
    } else {
        GdkMonitor* mon = gdk_display_get_monitor_at_surface(display, surface);
        if (!mon) return;
        GdkRectangle g;
        gdk_monitor_get_geometry(mon, &g);
        int ww = gtk_widget_get_width(GTK_WIDGET(w.window)), wh = gtk_widget_get_height(GTK_WIDGET(w.window));
        if (ww <= 0) ww = (int)w.spec.width;
        if (wh <= 0) wh = (int)w.spec.height;
        x = g.x + (g.width - ww) / 2.0;
        y = g.y + (g.height - wh) / 2.0;
    }
    XMoveWindow(xd, gdk_x11_surface_get_xid(surface), (int)(x * scale), (int)(y * scale));
    XFlush(xd);
}

void AppImpl::create(const WindowSpec& spec) {
    if (windows.count(spec.label)) throw Error(fmt::format("a window labelled \"{}\" already exists", spec.label));
    auto rec = std::make_unique<WinRec>();
    rec->label = spec.label;
    rec->spec = spec;
    WinRec* w = rec.get();

    GtkWidget* win = gtk_application_window_new(gapp);
    w->window = GTK_WINDOW(win);
    w->serial = ++next_serial;
    gtk_widget_set_name(win, fmt::format("korvel-window-{}", w->serial).c_str());
    w->title = spec.title;
    gtk_window_set_title(w->window, spec.title.empty() ? ctx.config.product_name.c_str() : spec.title.c_str());
    gtk_window_set_default_size(w->window, (int)spec.width, (int)spec.height);
    gtk_window_set_resizable(w->window, spec.resizable);
    gtk_window_set_decorated(w->window, spec.decorations);
    if (spec.overlay_title_bar) {
        // The page draws the title bar and the window controls; keep only the resize frame.
        GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_visible(empty, FALSE);
        gtk_window_set_titlebar(w->window, empty);
    }
    if (spec.min_size) gtk_widget_set_size_request(win, (int)spec.min_size->width, (int)spec.min_size->height);
    gtk_widget_add_css_class(win, "korvel-window");

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Only into the top frame, and only into our own pages.
    const char* our_pages[] = {"korvel://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge_script(spec.label, channel_secret,
                                                                    "korvel-file://localhost/" + file_proof,
                                                                    media ? media->base() : std::string()).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, our_pages, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);

    // Our own interface starts sound only when the user asks for it, also when the request comes
    // from outside the page (a menu item, a shortcut, the system's media keys) or after a load that
    // outlives the click's transient activation: media never waits for a gesture in the page.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_ctx, "settings", settings,
                                           "user-content-manager", ucm, "website-policies", policies,
                                           "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_unref(ucm);
    gtk_window_set_child(w->window, GTK_WIDGET(w->view));
    // The outbox ends with the record (in the window's "destroy"), while the view still exists.
    // A batch is an asynchronous function: it is finished once the page has handed on its last event.
    // The payloads go as the function's arguments: the page copies them as strings and compiles only
    // the short body.
    w->outbox = EventOutbox::create([view = w->view](const EventBatch& batch, EventOutbox::Done done) {
        note_activity("events to the page");
        auto* held = new EventOutbox::Done([done = std::move(done)] {
            note_activity("the page handling events");
            done();
        });
        // Held here as well, whether or not the view takes its own reference.
        GVariant* args = g_variant_ref_sink(batch_arguments(batch));
        webkit_web_view_call_async_javascript_function(
            view, batch.body.data(), static_cast<gssize>(batch.body.size()), args, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                GError* err = nullptr;
                if (JSCValue* v =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err))
                    g_object_unref(v);
                else if (err && !g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                    log::warn("a batch of events did not reach the page: {}", err->message);
                g_clear_error(&err);
                auto* d = static_cast<EventOutbox::Done*>(data);
                (*d)();
                delete d;
            },
            held);
        g_variant_unref(args);
    });

    // A page that reloads or whose web process ends no longer answers close requests: until it
    // listens again, the window closes at once.
    g_signal_connect(w->view, "load-changed", to_cb(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer data) {
                         if (ev != WEBKIT_LOAD_STARTED) return;
                         if (WinRec* w = static_cast<AppImpl*>(data)->find_view(v)) w->page_handles_close = false;
                     }),
                     this);
    g_signal_connect(w->view, "web-process-terminated",
                     to_cb(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer data) {
                         if (WinRec* w = static_cast<AppImpl*>(data)->find_view(v)) w->page_handles_close = false;
                     }),
                     this);
    // The web view's own context menu never shows: the interface draws its menus itself.
    g_signal_connect(w->view, "context-menu",
                     to_cb(+[](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) -> gboolean {
                         return TRUE;
                     }),
                     nullptr);
    // Our windows show only our pages: navigation elsewhere and new windows are refused. The one
    // exception is the HTML preview's sandboxed frame loading its preview document: a local-file
    // address with this launch's proof and the preview query (the document is served with the
    // document policy, and the frame's opaque origin never reaches the command channel).
    g_signal_connect(w->view, "decide-policy",
                     to_cb(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                             return FALSE;
                         auto* nav = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(d));
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                         const auto* impl = static_cast<const AppImpl*>(data);
                         const std::string preview_prefix = std::string(kFileScheme) + "://localhost/" + impl->file_proof + "/";
                         const bool preview = uri && !impl->file_proof.empty() && g_str_has_prefix(uri, preview_prefix.c_str()) &&
                                              wants_preview_document(uri);
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                             !uri || !(g_str_has_prefix(uri, "korvel://") || g_str_has_prefix(uri, "about:") || preview)) {
                             webkit_policy_decision_ignore(d);
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);

    struct Ctx {
        AppImpl* impl;
        std::string label;
    };
    auto* cctx = new Ctx{this, spec.label};
    g_signal_connect_data(
        win, "close-request", to_cb(+[](GtkWindow*, gpointer data) -> gboolean {
            auto* c = static_cast<Ctx*>(data);
            WinRec* w = c->impl->find(c->label);
            if (!w) return FALSE;
            return c->impl->close_request(*w) ? FALSE : TRUE;
        }),
        cctx, [](gpointer data, GClosure*) { delete static_cast<Ctx*>(data); }, GConnectFlags(0));
    g_signal_connect(win, "destroy", to_cb(+[](GtkWidget* widget, gpointer data) {
                         auto* impl = static_cast<AppImpl*>(data);
                         for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it) {
                             if (GTK_WIDGET(it->second->window) == widget) {
                                 std::string label = it->first;
                                 if (GtkCssProvider* colors = it->second->colors) {
                                     gtk_style_context_remove_provider_for_display(gtk_widget_get_display(widget),
                                                                                   GTK_STYLE_PROVIDER(colors));
                                     g_object_unref(colors);
                                 }
                                 impl->windows.erase(it);
                                 impl->window_event({WindowEventKind::Destroyed, label, {}});
                                 break;
                             }
                         }
                     }),
                     this);
    // The native window exists from here on: it takes the background colour before it is mapped.
    g_signal_connect_after(win, "realize", to_cb(+[](GtkWidget* widget, gpointer data) {
                               auto* impl = static_cast<AppImpl*>(data);
                               for (auto& [_, w] : impl->windows)
                                   if (GTK_WIDGET(w->window) == widget) impl->apply_colors(*w);
                           }),
                           this);
    g_signal_connect(win, "map", to_cb(+[](GtkWidget* widget, gpointer data) {
                         auto* impl = static_cast<AppImpl*>(data);
                         for (auto& [_, w] : impl->windows)
                             if (GTK_WIDGET(w->window) == widget && (w->spec.center || w->spec.position)) impl->place(*w);
                     }),
                     this);
    g_signal_connect(win, "notify::is-active", to_cb(+[](GObject* o, GParamSpec*, gpointer data) {
                         auto* impl = static_cast<AppImpl*>(data);
                         if (!gtk_window_is_active(GTK_WINDOW(o))) return;
                         for (auto& [_, w] : impl->windows)
                             if (G_OBJECT(w->window) == o) impl->window_event({WindowEventKind::Focused, w->label, {}});
                     }),
                     this);

    install_file_drop(*w);
    install_mouse_navigation(*w);
    // Any input in the window, seen before the page gets it: the user is at work.
    GtkEventController* input = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
    g_signal_connect(input, "event", to_cb(+[](GtkEventControllerLegacy*, GdkEvent*, gpointer) -> gboolean {
                         note_activity("input in a window");
                         return FALSE;
                     }),
                     nullptr);
    gtk_widget_add_controller(win, input);
    windows.emplace(spec.label, std::move(rec));
    self->set_window_transparent(spec.label, spec.transparent);
    std::string uri = std::string(kPageOrigin) + (spec.url.starts_with("/") ? "" : "/") + spec.url;
    webkit_web_view_load_uri(w->view, uri.c_str());
    for (auto& s : services) {
        if (!s.on_window_created) continue;
        try {
            s.on_window_created(*self, spec.label);
        } catch (const std::exception& e) {
            log::warn("the {} service failed on the new window \"{}\": {}", s.name, spec.label, e.what());
        }
    }
    if (spec.visible) gtk_window_present(w->window);
}

// Files dropped from other programs reach the page as paths (framework/file_drop.hpp).
void AppImpl::install_file_drop(WinRec& w) {
    std::string label = w.label;
    file_drop::install(w.window, GTK_WIDGET(w.view), [this, label](const std::string& event, const json& payload) {
        if (WinRec* w = find(label)) deliver(*w, event, payload);
    });
}

// The mouse's back and forward buttons (8 and 9) reach the page as "korvel://mouse-navigate" with
// {direction: "back"|"forward", position}; the web view itself reports them without their number.
void AppImpl::install_mouse_navigation(WinRec& w) {
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    struct NavCtx {
        AppImpl* impl;
        std::string label;
    };
    auto* nctx = new NavCtx{this, w.label};
    g_object_set_data_full(G_OBJECT(click), "korvel-mouse-nav", nctx, [](gpointer p) { delete static_cast<NavCtx*>(p); });
    g_signal_connect(click, "pressed", to_cb(+[](GtkGestureClick* g, int, double x, double y, gpointer) {
                         guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g));
                         if (button != 8 && button != 9) return;
                         gtk_gesture_set_state(GTK_GESTURE(g), GTK_EVENT_SEQUENCE_CLAIMED);
                         auto* c = static_cast<NavCtx*>(g_object_get_data(G_OBJECT(g), "korvel-mouse-nav"));
                         if (WinRec* w = c->impl->find(c->label))
                             c->impl->deliver(*w, "korvel://mouse-navigate",
                                              json{{"direction", button == 8 ? "back" : "forward"},
                                                   {"position", {{"x", x}, {"y", y}}}});
                     }),
                     nullptr);
    gtk_widget_add_controller(GTK_WIDGET(w.window), GTK_EVENT_CONTROLLER(click));
}

namespace {
struct IdleAsk {  // one window's collection, asked for at `sent`
    std::string label;
    std::chrono::steady_clock::time_point sent;
};
}  // namespace

// The user has left the application alone: every window's page collects its garbage and gives the
// freed memory back (native/web_process/page_process.cpp), and this process drops its pages of the
// embedded interface, read for the pages loaded so far. The answer is not activity: the next
// collection waits for the user to come back and leave again.
void AppImpl::collect_idle() {
    ctx.assets.release_resident_pages();
    for (auto& [label, w] : windows) {
        // A page still loading is at work (and its requests end the idle time anyway).
        if (!w->view || webkit_web_view_is_loading(w->view)) continue;
        webkit_web_view_send_message_to_page(
            w->view, webkit_user_message_new("korvel:idle-collect", nullptr), nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                std::unique_ptr<IdleAsk> ask(static_cast<IdleAsk*>(data));
                const std::string& label = ask->label;
                auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ask->sent);
                GError* err = nullptr;
                WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), res, &err);
                if (!reply) {
                    log::debug("idle collection in window \"{}\": {}", label, err ? err->message : "no answer");
                    g_clear_error(&err);
                    return;
                }
                GVariant* v = webkit_user_message_get_parameters(reply);
                bool collected = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
                log::debug("idle collection in window \"{}\": {} ({} ms)", label,
                           collected ? "collected" : "memory trimmed, no collector", took.count());
                g_object_unref(reply);
            },
            new IdleAsk{label, std::chrono::steady_clock::now()});
    }
}

// True: let the window close now.
bool AppImpl::close_request(WinRec& w) {
    if (w.closing) return true;
    window_event({WindowEventKind::CloseRequested, w.label, {}});
    if (!w.page_handles_close || !webkit_web_view_get_is_web_process_responsive(w.view)) return true;
    // The page decides: it saves what it must and then destroys the window itself.
    deliver(w, kCloseRequested, json::object({{"label", w.label}}));
    return false;
}

// --- framework operations ----------------------------------------------------------------------------

namespace {

// The window a window operation is about: the `label` argument, else the calling window.
std::string target_label(const ipc::Request& r) {
    if (r.args.is_object() && r.args.contains("label") && r.args["label"].is_string()) return r.args["label"].get<std::string>();
    return r.window;
}

std::string text_arg(const ipc::Request& r, const char* key) {
    if (!r.args.is_object() || !r.args.contains(key) || !r.args[key].is_string())
        throw Error(fmt::format("{}: missing text argument `{}`", excerpt(r.command), key));
    return r.args[key].get<std::string>();
}

}  // namespace

WinRec& AppImpl::target_window(const ipc::Request& r) {
    std::string label = target_label(r);
    WinRec* w = find(label);
    if (!w) throw Error(fmt::format("window \"{}\" not found", excerpt(label)));
    return *w;
}

// The framework's own operations, one entry each; the services' operations join them in the same
// table when the application is built (lib/run.cpp names the services).
void AppImpl::add_builtin_ops() {
    using R = const ipc::Request&;
    auto add = [this](std::initializer_list<const char*> names, std::function<json(R)> f) {
        for (const char* n : names) ops[n] = [f](App&, R r) { return f(r); };
    };
    // Events.
    add({"plugin:event|listen", "plugin:event|unlisten"}, [this](R r) -> json {
        if (text_arg(r, "event") == kCloseRequested)
            if (WinRec* w = find(r.window)) w->page_handles_close = r.command == "plugin:event|listen";
        return nullptr;
    });
    add({"plugin:event|emit"}, [this](R r) -> json {
        self->emit_all(text_arg(r, "event"), r.args.value("payload", json()));
        return nullptr;
    });
    add({"plugin:event|emit_to"}, [this](R r) -> json {
        self->emit_to(text_arg(r, "target"), text_arg(r, "event"), r.args.value("payload", json()));
        return nullptr;
    });
    // Windows.
    add({"plugin:window|close"}, [this](R r) -> json { return self->request_close(target_window(r).label); });
    add({"plugin:window|destroy"}, [this](R r) -> json {
        WinRec& w = target_window(r);
        w.closing = true;
        gtk_window_close(w.window);
        return nullptr;
    });
    add({"plugin:window|minimize"}, [this](R r) -> json { return self->minimize(target_window(r).label); });
    add({"plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize"},
        [this](R r) -> json { return self->toggle_maximize(target_window(r).label); });
    add({"plugin:window|set_fullscreen"},
        [this](R r) -> json { return self->set_fullscreen(target_window(r).label, r.args.value("value", false)); });
    add({"plugin:window|start_dragging"}, [this](R r) -> json { return self->start_dragging(target_window(r).label); });
    add({"plugin:window|get_all_windows"}, [this](R) -> json { return self->window_labels(); });
    add({"plugin:window|title"}, [this](R r) -> json { return target_window(r).title; });
    add({"plugin:window|is_maximized"}, [this](R r) -> json { return (bool)gtk_window_is_maximized(target_window(r).window); });
    add({"plugin:window|is_fullscreen"}, [this](R r) -> json { return (bool)gtk_window_is_fullscreen(target_window(r).window); });
    add({"plugin:window|is_focused"}, [this](R r) -> json { return (bool)gtk_window_is_active(target_window(r).window); });
    add({"plugin:window|is_visible"},
        [this](R r) -> json { return (bool)gtk_widget_get_visible(GTK_WIDGET(target_window(r).window)); });
    add({"plugin:window|is_resizable"}, [this](R r) -> json { return (bool)gtk_window_get_resizable(target_window(r).window); });
    add({"plugin:window|is_decorated"}, [this](R r) -> json { return (bool)gtk_window_get_decorated(target_window(r).window); });
    add({"plugin:window|is_minimized"}, [this](R r) -> json {
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(target_window(r).window));
        return s && GDK_IS_TOPLEVEL(s) && (gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    });
    add({"plugin:window|is_closable", "plugin:window|is_minimizable", "plugin:window|is_maximizable",
         "plugin:window|is_enabled"},
        [this](R r) -> json {
            target_window(r);
            return true;
        });
    add({"plugin:window|is_always_on_top"}, [](R) -> json { return false; });
    // Sizes and places in physical pixels, as the page's window API has them.
    auto with_info = [this](std::function<json(const WindowInfo&)> f) {
        return [this, f](R r) -> json {
            auto info = self->window_info(target_window(r).label);
            return info ? f(*info) : json(nullptr);
        };
    };
    add({"plugin:window|scale_factor"}, with_info([](const WindowInfo& i) -> json { return i.scale_factor; }));
    add({"plugin:window|inner_size"}, with_info([](const WindowInfo& i) -> json {
            return json{{"width", i.inner_size.width * i.scale_factor}, {"height", i.inner_size.height * i.scale_factor}};
        }));
    add({"plugin:window|outer_size"}, with_info([](const WindowInfo& i) -> json {
            return json{{"width", i.outer_size.width * i.scale_factor}, {"height", i.outer_size.height * i.scale_factor}};
        }));
    add({"plugin:window|inner_position", "plugin:window|outer_position"}, with_info([](const WindowInfo& i) -> json {
            return json{{"x", i.outer_position.x * i.scale_factor}, {"y", i.outer_position.y * i.scale_factor}};
        }));
    add({"plugin:window|current_monitor"}, with_info([](const WindowInfo& i) -> json {
            if (!i.monitor) return nullptr;
            auto& m = *i.monitor;
            return json{{"position", {{"x", m.position.x * m.scale_factor}, {"y", m.position.y * m.scale_factor}}},
                        {"size", {{"width", m.size.width * m.scale_factor}, {"height", m.size.height * m.scale_factor}}},
                        {"scaleFactor", m.scale_factor}};
        }));
    add({"plugin:window|theme"}, [this](R) -> json { return dark() ? "dark" : "light"; });
    add({"plugin:window|set_theme"}, [this](R r) -> json {
        // {theme: "light" | "dark" | null (the desktop's), background?, foreground?}: the scheme is every
        // window's (GTK's own widgets and the pages' prefers-color-scheme follow it); the colours are
        // the calling window's.
        target_window(r);
        std::optional<bool> scheme;
        if (r.args.contains("theme") && !r.args["theme"].is_null()) {
            std::string t = r.args["theme"].is_string() ? r.args["theme"].get<std::string>() : "";
            if (t != "light" && t != "dark") throw Error("plugin:window|set_theme: theme must be \"light\", \"dark\" or null");
            scheme = t == "dark";
        }
        auto colour = [&](const char* key) -> std::string {
            if (!r.args.contains(key) || r.args[key].is_null()) return {};
            if (!r.args[key].is_string()) throw Error(fmt::format("plugin:window|set_theme: `{}` must be a colour", key));
            return r.args[key].get<std::string>();
        };
        std::string background = colour("background"), foreground = colour("foreground");
        self->set_color_scheme(scheme);
        self->set_window_colors(target_label(r), background, foreground);
        return nullptr;
    });
    // Web views.
    add({"plugin:webview|set_webview_zoom"}, [this](R r) -> json {
        double value = r.args.value("value", 1.0);
        if (!(value > 0.05 && value < 20)) throw Error(fmt::format("invalid zoom factor {}", value));
        webkit_web_view_set_zoom_level(target_window(r).view, value);
        return nullptr;
    });
    add({"plugin:webview|get_all_webviews"}, [this](R) -> json { return self->window_labels(); });
    add({"plugin:webview|internal_toggle_devtools"}, [this](R r) -> json {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(target_window(r).view);
        if (webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return nullptr;
    });
    add({"plugin:webview|webview_size"}, [this](R r) -> json {
        GtkWidget* v = GTK_WIDGET(target_window(r).view);
        double s = gtk_widget_get_scale_factor(v);
        return json{{"width", gtk_widget_get_width(v) * s}, {"height", gtk_widget_get_height(v) * s}};
    });
    add({"plugin:webview|webview_position"}, [this](R r) -> json {
        target_window(r);
        return json{{"x", 0}, {"y", 0}};  // the web view fills its window
    });
    // The application.
    add({"plugin:app|version"}, [this](R) -> json { return ctx.config.version; });
    add({"plugin:app|name"}, [this](R) -> json { return ctx.config.product_name; });
    add({"plugin:app|identifier"}, [this](R) -> json { return ctx.config.identifier; });
    add({"plugin:app|supports_multiple_windows"}, [](R) -> json { return true; });
    add({"plugin:app|framework_version"}, [](R) -> json {
        return fmt::format("gtk {}.{} webkitgtk {}.{}", gtk_get_major_version(), gtk_get_minor_version(),
                           webkit_get_major_version(), webkit_get_minor_version());
    });
    add({"plugin:app|bundle_type"}, [](R) -> json { return nullptr; });
}

json AppImpl::builtin_op(const std::string& op, const ipc::Request& r) {
    auto it = ops.find(op);
    if (it != ops.end()) return it->second(*self, r);
    throw Error(fmt::format("{} is not available on this platform", excerpt(op)));
}

// --- App --------------------------------------------------------------------------------------------------

App::App() : impl_(std::make_unique<AppImpl>()) { impl_->self = this; }
App::~App() = default;

const Context& App::context() const { return impl_->ctx; }
bool App::automation() const { return impl_->automation; }

void App::run_on_main(std::function<void()> f) {
    if (is_main_thread()) {
        f();
        return;
    }
    if (impl_->quitting) return;
    struct Job {
        std::mutex m;
        bool started = false, cancelled = false;
        std::promise<void> done;
    };
    auto job = std::make_shared<Job>();
    auto fut = job->done.get_future();
    post_main([f = std::move(f), job]() {
        {
            std::lock_guard lock(job->m);
            if (job->cancelled) return;
            job->started = true;
        }
        try {
            f();
            job->done.set_value();
        } catch (...) {
            job->done.set_exception(std::current_exception());
        }
    });
    while (fut.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (!impl_->quitting) continue;
        // The loop is ending: drop the closure unless it is already running (it then finishes).
        std::lock_guard lock(job->m);
        if (!job->started) {
            job->cancelled = true;
            return;
        }
    }
    fut.get();
}

// The payload is written for the page on the calling thread, once for every window.
void App::emit_all(const std::string& event, const json& payload) {
    auto text = event_text(payload);
    run_on_main([&] {
        for (auto& [_, w] : impl_->windows) impl_->deliver(*w, event, text);
    });
}

void App::emit_all_text(const std::string& event, EventText payload, const std::string& replaces) {
    // The web view takes only UTF-8: checked here, off the main loop.
    make_valid_utf8(payload.json);
    for (auto& slice : payload.slices) make_valid_utf8(slice);
    auto text = std::make_shared<const EventText>(std::move(payload));
    run_on_main([&] {
        for (auto& [_, w] : impl_->windows) impl_->deliver(*w, event, text, replaces);
    });
}

bool App::emit_to(const std::string& label, const std::string& event, const json& payload) {
    bool found = false;
    auto text = event_text(payload);
    run_on_main([&] {
        if (WinRec* w = impl_->find(label)) {
            found = true;
            impl_->deliver(*w, event, text);
        }
    });
    return found;
}

size_t App::waiting_events(const std::string& label) {
    size_t n = 0;
    run_on_main([&] {
        if (WinRec* w = impl_->find(label); w && w->outbox) n = w->outbox->waiting() + (w->outbox->busy() ? 1 : 0);
    });
    return n;
}

std::vector<std::string> App::window_labels() {
    std::vector<std::string> out;
    run_on_main([&] {
        for (auto& [k, _] : impl_->windows) out.push_back(k);
    });
    return out;
}

namespace {
std::optional<MonitorInfo> monitor_info(GtkWindow* win) {
    GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(win));
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(win));
    GdkMonitor* mon = s ? gdk_display_get_monitor_at_surface(d, s) : nullptr;
    if (!mon) {
        GListModel* list = gdk_display_get_monitors(d);
        if (g_list_model_get_n_items(list) == 0) return std::nullopt;
        mon = GDK_MONITOR(g_list_model_get_item(list, 0));
        g_object_unref(mon);  // the list keeps it
    }
    GdkRectangle g;
    gdk_monitor_get_geometry(mon, &g);
    MonitorInfo m;
    m.position = {(double)g.x, (double)g.y};
    m.size = {(double)g.width, (double)g.height};
    m.scale_factor = gdk_monitor_get_scale_factor(mon);
    return m;
}

std::optional<LogicalPosition> x11_position(GtkWindow* win) {
    GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(win));
    if (!s || !GDK_IS_X11_SURFACE(s)) return std::nullopt;
    Display* xd = gdk_x11_display_get_xdisplay(gdk_surface_get_display(s));
    Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(xd, gdk_x11_surface_get_xid(s), DefaultRootWindow(xd), 0, 0, &x, &y, &child);
    double scale = gdk_surface_get_scale_factor(s);
    return LogicalPosition{x / scale, y / scale};
}
}  // namespace

std::optional<WindowInfo> App::window_info(const std::string& label) {
    std::optional<WindowInfo> out;
    run_on_main([&] {
        WinRec* w = impl_->find(label);
        if (!w) return;
        WindowInfo i;
        i.label = label;
        const char* uri = webkit_web_view_get_uri(w->view);
        i.url = uri ? uri : "";
        const char* t = gtk_window_get_title(w->window);
        i.title = t ? t : "";
        int width = gtk_widget_get_width(GTK_WIDGET(w->window)), height = gtk_widget_get_height(GTK_WIDGET(w->window));
        if (width <= 0) gtk_window_get_default_size(w->window, &width, &height);
        i.inner_size = {(double)width, (double)height};
        i.outer_size = i.inner_size;
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w->window));
        i.scale_factor = s ? gdk_surface_get_scale_factor(s) : 1.0;
        i.outer_position = x11_position(w->window).value_or(w->spec.position.value_or(LogicalPosition{}));
        i.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
        i.maximized = gtk_window_is_maximized(w->window);
        i.fullscreen = gtk_window_is_fullscreen(w->window);
        i.focused = gtk_window_is_active(w->window);
        i.minimized = s && GDK_IS_TOPLEVEL(s) && (gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED);
        i.monitor = monitor_info(w->window);
        out = std::move(i);
    });
    return out;
}

std::optional<MonitorInfo> App::monitor_of(const std::string& label) {
    std::optional<MonitorInfo> out;
    run_on_main([&] {
        if (WinRec* w = impl_->find(label)) out = monitor_info(w->window);
    });
    return out;
}

void App::create_window(const WindowSpec& spec) {
    std::exception_ptr err;
    run_on_main([&] {
        try {
            impl_->create(spec);
        } catch (...) {
            err = std::current_exception();
        }
    });
    if (err) std::rethrow_exception(err);
}

bool App::request_close(const std::string& label) {
    bool found = false;
    run_on_main([&] {
        if (WinRec* w = impl_->find(label)) {
            found = true;
            gtk_window_close(w->window);  // emits close-request, which runs the hooks and asks the page
        }
    });
    return found;
}

bool App::destroy_window(const std::string& label) {
    bool found = false;
    run_on_main([&] {
        if (WinRec* w = impl_->find(label)) {
            found = true;
            w->closing = true;
            gtk_window_destroy(w->window);
        }
    });
    return found;
}

#define KORVEL_WINDOW_OP(...)                  \
    bool found = false;                         \
    run_on_main([&] {                           \
        if (WinRec* w = impl_->find(label)) {   \
            found = true;                       \
            __VA_ARGS__;                        \
        }                                       \
    });                                         \
    return found;

bool App::show_window(const std::string& label) { KORVEL_WINDOW_OP(gtk_window_present(w->window)) }
bool App::focus_window(const std::string& label) { KORVEL_WINDOW_OP(gtk_window_present(w->window)) }
// The windows have no system title bar: a title shows only where the desktop names windows (task bar,
// window switcher). An empty title draws nothing here anyway, so the window keeps a name for those.
bool App::set_window_title(const std::string& label, const std::string& title) {
    KORVEL_WINDOW_OP({
        w->title = title;
        std::string shown = !title.empty() ? title : !w->spec.title.empty() ? w->spec.title : impl_->ctx.config.product_name;
        gtk_window_set_title(w->window, shown.c_str());
    })
}
bool App::set_window_position(const std::string& label, LogicalPosition pos) {
    KORVEL_WINDOW_OP({
        w->spec.position = pos;
        w->spec.center = false;
        if (gtk_widget_get_mapped(GTK_WIDGET(w->window))) impl_->place(*w);
    })
}
bool App::set_window_size(const std::string& label, LogicalSize size) {
    KORVEL_WINDOW_OP(gtk_window_set_default_size(w->window, (int)size.width, (int)size.height))
}
bool App::navigate_window(const std::string& label, const std::string& url) {
    KORVEL_WINDOW_OP({
        std::string uri = std::string(kPageOrigin) + (url.starts_with("/") ? "" : "/") + url;
        webkit_web_view_load_uri(w->view, uri.c_str());
    })
}
bool App::reload_window(const std::string& label) { KORVEL_WINDOW_OP(webkit_web_view_reload(w->view)) }
bool App::set_window_transparent(const std::string& label, bool transparent) {
    KORVEL_WINDOW_OP({
        w->transparent = transparent;
        if (transparent)
            gtk_widget_add_css_class(GTK_WIDGET(w->window), "korvel-transparent");
        else
            gtk_widget_remove_css_class(GTK_WIDGET(w->window), "korvel-transparent");
        impl_->apply_colors(*w);
    })
}

void App::set_color_scheme(std::optional<bool> dark) {
    run_on_main([&] {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return;
        if (!impl_->desktop_dark) impl_->desktop_dark = impl_->dark();
        gboolean on = dark.value_or(*impl_->desktop_dark);
        if (on != impl_->dark()) g_object_set(settings, "gtk-application-prefer-dark-theme", on, nullptr);
        for (auto& [_, w] : impl_->windows) impl_->apply_colors(*w);
    });
}

bool App::prefers_dark() {
    bool out = false;
    run_on_main([&] { out = impl_->dark(); });
    return out;
}

bool App::set_window_colors(const std::string& label, const std::string& background, const std::string& foreground) {
    for (auto* c : {&background, &foreground})
        if (!c->empty() && !menu::css_color_ok(*c)) throw Error(fmt::format("invalid colour `{}`", excerpt(*c)));
    KORVEL_WINDOW_OP({
        w->background = background;
        w->foreground = foreground;
        impl_->apply_colors(*w);
    })
}
bool App::minimize(const std::string& label) { KORVEL_WINDOW_OP(gtk_window_minimize(w->window)) }
bool App::toggle_maximize(const std::string& label) {
    KORVEL_WINDOW_OP(gtk_window_is_maximized(w->window) ? gtk_window_unmaximize(w->window)
                                                        : gtk_window_maximize(w->window))
}
bool App::set_fullscreen(const std::string& label, bool on) {
    KORVEL_WINDOW_OP(on ? gtk_window_fullscreen(w->window) : gtk_window_unfullscreen(w->window))
}
bool App::start_dragging(const std::string& label) {
    KORVEL_WINDOW_OP({
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w->window));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w->window)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (s && pointer && GDK_IS_TOPLEVEL(s)) {
            double x = 0, y = 0;
            gdk_surface_get_device_position(s, pointer, &x, &y, nullptr);
            gdk_toplevel_begin_move(GDK_TOPLEVEL(s), pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        }
    })
}
#undef KORVEL_WINDOW_OP

void* App::native_window(const std::string& label) {
    WinRec* w = impl_->find(label);
    return w ? w->window : nullptr;
}
void* App::native_webview(const std::string& label) {
    WinRec* w = impl_->find(label);
    return w ? w->view : nullptr;
}

std::filesystem::path App::resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path() / "resources";
}
std::filesystem::path App::data_dir() { return paths::app_data_dir(); }
std::filesystem::path App::cache_dir() { return paths::cache_root(); }
std::string App::version() { return impl_->ctx.config.version; }

void App::exit(int status) {
    impl_->exit_status = status;
    post_main([this] {
        impl_->quitting = true;
        g_application_quit(G_APPLICATION(impl_->gapp));
    });
}

void App::restart() {
    // The program as it was started, with its arguments. After an upgrade replaced the executable,
    // /proc/self/exe names the deleted file; the path in the command line names the new one.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    constexpr std::string_view deleted = " (deleted)";
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    if (exe.empty() || !std::filesystem::exists(exe)) exe = args.empty() ? std::string() : args.front();
    if (exe.empty()) throw Error("cannot restart: the program's path is unknown");
    std::vector<char*> argv{exe.data()};
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err)) {
        std::string why = err ? err->message : "unknown error";
        g_clear_error(&err);
        throw Error(fmt::format("cannot restart: {}", why));
    }
    exit(0);
}

int App::run(std::function<void(App&, const RunEvent&)> on_run_event) {
    impl_->run_hook = std::move(on_run_event);
    g_signal_connect(impl_->gapp, "activate", to_cb(+[](GApplication*, gpointer data) {
                         auto* impl = static_cast<AppImpl*>(data);
                         static bool activated = false;
                         if (activated) {
                             // Another launch on this home tree handed over with nothing to open: the
                             // main window comes forward.
                             if (WinRec* w = impl->find("main")) gtk_window_present(GTK_WINDOW(w->window));
                             return;
                         }
                         activated = true;
                         for (auto& spec : impl->ctx.config.windows) {
                             try {
                                 impl->create(spec);
                             } catch (const std::exception& e) {
                                 log::error("creating window \"{}\" failed: {}", spec.label, e.what());
                             }
                         }
                         for (auto& s : impl->services)
                             if (s.setup) s.setup(*impl->self);
                         if (impl->setup) impl->setup(*impl->self);
                         if (impl->run_hook) impl->run_hook(*impl->self, {RunEventKind::Ready, {}});
                     }),
                     impl_.get());
    g_signal_connect(impl_->gapp, "open", to_cb(+[](GApplication*, GFile** files, int n, const char*, gpointer data) {
                         auto* impl = static_cast<AppImpl*>(data);
                         RunEvent ev{RunEventKind::Opened, {}};
                         for (int i = 0; i < n; ++i) {
                             char* uri = g_file_get_uri(files[i]);
                             ev.urls.emplace_back(uri);
                             g_free(uri);
                         }
                         if (impl->run_hook) impl->run_hook(*impl->self, ev);
                     }),
                     impl_.get());
    if (!impl_->application_id.empty()) {
        GError* err = nullptr;
        if (!g_application_register(G_APPLICATION(impl_->gapp), nullptr, &err)) {
            log::warn("registering on the session bus failed: {}", err ? err->message : "unknown error");
            g_clear_error(&err);
        } else if (g_application_get_is_remote(G_APPLICATION(impl_->gapp))) {
            // Another process on this home tree registered first: this launch is handed to it.
            impl_->quitting = true;
            return impl_->on_remote ? impl_->on_remote() : 0;
        }
    }
    char* argv0[] = {const_cast<char*>("korvel"), nullptr};
    int status = g_application_run(G_APPLICATION(impl_->gapp), 1, argv0);
    impl_->quitting = true;
    if (impl_->media) impl_->media->stop();
    if (impl_->run_hook) impl_->run_hook(*this, {RunEventKind::Exit, {}});
    return status != 0 ? status : impl_->exit_status;
}

// --- Builder -------------------------------------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::service(Service s) {
    services_.push_back(std::move(s));
    return *this;
}
Builder& Builder::invoke_handler(std::function<CommandHandler(App&)> make_handler) {
    make_handler_ = std::move(make_handler);
    return *this;
}
Builder& Builder::automation(bool on) {
    automation_ = on;
    return *this;
}
Builder& Builder::application_id(std::string id, std::function<int()> on_remote) {
    application_id_ = std::move(id);
    on_remote_ = std::move(on_remote);
    return *this;
}
Builder& Builder::setup(std::function<void(App&)> hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(std::function<void(App&, const WindowEvent&)> hook) {
    window_hooks_.push_back(std::move(hook));
    return *this;
}

std::unique_ptr<App> Builder::build(Context context) {
    g_main_thread = std::this_thread::get_id();
    if (!gtk_init_check()) throw Error("cannot open the display");
    log::debug("window renderer: {}", choose_window_renderer());
    std::unique_ptr<App> app(new App());
    AppImpl& impl = *app->impl_;
    impl.ctx = std::move(context);
    set_interface_fingerprint(impl.ctx.assets.fingerprint());
    for (auto& f : pending_states_) f(app->states());
    impl.services = std::move(services_);
    impl.add_builtin_ops();
    for (auto& s : impl.services)
        for (auto& [name, op] : s.ops) impl.ops[name] = op;
    for (auto& s : impl.services)
        for (auto& [name, op] : s.async_ops) impl.async_ops[name] = op;
    impl.setup = std::move(setup_);
    impl.window_hooks = std::move(window_hooks_);
    if (make_handler_) impl.handler = make_handler_(*app);

    impl.channel_secret = random_secret_hex("launch secret");
    impl.file_proof = random_secret_hex("launch secret");
    // Audio and video reach the page from the loopback endpoint, under the local-file scheme's rules.
    impl.media = std::make_unique<MediaServer>([&impl] {
        return local_file_scope(impl.ctx.config.local_file_allowlist, impl.self->data_dir(), impl.self->cache_dir());
    });
    try {
        impl.media->start();
        log::info("media endpoint listening on 127.0.0.1:{}", impl.media->port());
    } catch (const Error& e) {
        log::warn("{}; audio and video are read through the local-file scheme", e.what());
        impl.media.reset();
    }
    impl.application_id = application_id_;
    impl.on_remote = std::move(on_remote_);
    impl.gapp = impl.application_id.empty()
                    ? gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE)
                    : gtk_application_new(impl.application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_idle_due = [&impl] { impl.collect_idle(); };
    impl.web_ctx = webkit_web_context_new();
    if (auto dir = page_process_extension_dir(); !dir.empty())
        webkit_web_context_set_web_process_extensions_directory(impl.web_ctx, dir.c_str());
    impl.automation = automation_;
    if (impl.automation) {
        webkit_web_context_set_automation_allowed(impl.web_ctx, TRUE);
        g_signal_connect(impl.web_ctx, "automation-started",
                         to_cb(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto* impl = static_cast<AppImpl*>(data);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, impl->ctx.config.product_name.c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              to_cb(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                                  auto* impl = static_cast<AppImpl*>(d);
                                                  WinRec* w = impl->find("main");
                                                  if (!w && !impl->windows.empty()) w = impl->windows.begin()->second.get();
                                                  return w ? w->view : nullptr;
                                              }),
                                              impl);
                         }),
                         &impl);
    }
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(impl.web_ctx);
    for (const char* scheme : {kAssetScheme, kIpcScheme, kFileScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
    }
    webkit_web_context_register_uri_scheme(
        impl.web_ctx, kAssetScheme,
        +[](WebKitURISchemeRequest* r, gpointer d) { static_cast<AppImpl*>(d)->handle_asset(r); }, &impl, nullptr);
    webkit_web_context_register_uri_scheme(
        impl.web_ctx, kIpcScheme,
        +[](WebKitURISchemeRequest* r, gpointer d) { static_cast<AppImpl*>(d)->handle_ipc(r); }, &impl, nullptr);
    webkit_web_context_register_uri_scheme(
        impl.web_ctx, kFileScheme,
        +[](WebKitURISchemeRequest* r, gpointer d) { static_cast<AppImpl*>(d)->handle_file(r); }, &impl, nullptr);

    impl.css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(impl.css,
                                      "window.korvel-transparent, window.korvel-transparent > * { background: transparent; }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(impl.css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return app;
}

}  // namespace korvel::framework
