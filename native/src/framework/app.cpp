/*
 * Runs the GTK application with its WebKit windows and answers the pages inside them.
 * Builder::build puts the App together (services, media endpoint, page channels, URI schemes), and
 * App::run then creates the windows and holds the loop until it ends. Methods that look at or
 * change a window mostly go through run_on_main, which runs the work in place on the main thread
 * or posts it there and waits. The quitting flag is shared by all of this: once it is set, waiting
 * threads give up instead of hanging on a loop that no longer turns. build must be called on the
 * thread that will run the loop, because it records that thread as the main one.
 */
#include "framework/app.hpp"

#include "framework/app_impl.hpp"

namespace korvel::framework {

namespace detail {

// Compact output on one line. The replace handler puts U+FFFD where a string holds invalid UTF-8;
// the default handler would throw there.
std::string dump_json(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The text is shared and const, so several windows can hold the same payload without it being
// written or copied again.
std::shared_ptr<const EventText> event_text(const json& payload) {
    return std::make_shared<const EventText>(EventText{dump_json(payload), {}, {}});
}

// Queues f for the main loop, or runs it before returning when already on the main thread. The
// heap copy belongs to drop, which GLib calls when the source is destroyed, even if run never
// happened; the direct path has to call it by hand.
void post_main(std::function<void()> f) {
    auto* heap = new std::function<void()>(std::move(f));
    GSourceFunc run = [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the source fire once; its removal is what triggers drop.
        return G_SOURCE_REMOVE;
    };
    GDestroyNotify drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
    // Work posted from the main thread runs ahead of whatever is already queued, so posts from
    // different threads have no common order.
    if (std::this_thread::get_id() == g_main_thread) {
        run(heap);
        drop(heap);
        return;
    }
    // Never run on the calling thread, even when no loop holds the default context (at exit).
    GSource* src = g_idle_source_new();
    // An idle source starts at a lower priority, where steady event or redraw work could hold the
    // closure back.
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(src, run, heap, drop);
    // A null context means the default one, which keeps its own reference; the unref below gives
    // up only ours.
    g_source_attach(src, nullptr);
    g_source_unref(src);
}

// Starts a one-shot timer that arms itself again while quiet time is still left. The wait is
// rounded up: 1.2 ms becomes 2 ms, since a timer cut to 1 ms would fire early and only have to be
// armed again.
void idle_arm(IdleWatch::Clock::duration wait) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    g_idle_source = g_timeout_add(
        static_cast<guint>(ms),
        [](gpointer) -> gboolean {
            // Cleared first, because this source ends with the callback. note_activity reads zero
            // as "no timer pending", and idle_arm below may store a new id that must not be
            // overwritten afterwards.
            g_idle_source = 0;
            auto now = IdleWatch::Clock::now();
            // Either the quiet time is complete and the hook runs, or the timer is set for the
            // rest. With neither, no timer is left until note_activity starts one.
            if (g_idle.take(now)) {
                if (g_idle_due) g_idle_due();
            } else if (auto left = g_idle.wait(now)) {
                idle_arm(*left);
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// Activity does not restart a running timer; it only updates g_idle. The timer then finds time
// left when it fires and arms itself for that, which keeps frequent calls cheap.
void note_activity(const char* what) {
    auto now = IdleWatch::Clock::now();
    // Asked before activity() changes the state; an empty wait here means that the idle time had
    // already been reached.
    if (!g_idle.wait(now)) log::debug("idle time ended by {}", what);
    g_idle.activity(now);
    if (!g_idle_source) idle_arm(kIdleQuiet);
}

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

// The pages fetch from schemes that are other origins than their own, so without these headers
// scripts could not read the answers. They are appended, not replaced: call this once, on a fresh
// list.
void add_cors_headers(SoupMessageHeaders* h) {
    soup_message_headers_append(h, "Access-Control-Allow-Origin", kPageOrigin);
    soup_message_headers_append(h, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(h, "Access-Control-Expose-Headers", "*");
    soup_message_headers_append(h, "Cache-Control", "no-store");
}

// Sends an answer from a stream. A negative length means that the size is unknown, and no
// Content-Length is then sent. The caller keeps its own reference to stream and has to release it.
void finish_with_stream(WebKitURISchemeRequest* req, int status, const std::string& content_type, GInputStream* stream,
                        gint64 length, const ipc::Headers& extra) {
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, length);
    const char* reason = status == 200   ? "OK"
                         : status == 206 ? "Partial Content"
                         : status == 204 ? "No Content"
                         : status == 404 ? "Not Found"
                         : status == 403 ? "Forbidden"
                         : status == 416 ? "Range Not Satisfiable"
                                         : "Bad Request";
    webkit_uri_scheme_response_set_status(resp, status, reason);
    webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_cors_headers(h);
    // The header list replaces what set_content_type set, so the type goes into it too.
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    // Extra headers go in after the defaults and replace those of the same name, so a handler can
    // override the content type or the cache rule. The length is set after them and wins over
    // both.
    for (auto& [k, v] : extra) soup_message_headers_replace(h, k.c_str(), v.c_str());
    // The list replaces the length the response would announce: without it a reader cannot tell the
    // size of an answer before reading all of it.
    if (length >= 0) soup_message_headers_set_content_length(h, length);
    webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    note_activity("an answer to the page");
}

// Moves the body into a heap string that the GBytes owns, so it is not copied again. The page may
// read the stream long after this returns; the string is deleted with the last reference to the
// bytes.
void finish_request(WebKitURISchemeRequest* req, int status, const std::string& content_type, std::string body,
                    const ipc::Headers& extra) {
    auto* bytes_holder = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_holder->data(), bytes_holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        bytes_holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The size comes from the bytes, since body was moved from above.
    finish_with_stream(req, status, content_type, stream, (gint64)g_bytes_get_size(bytes), extra);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string bridge_script(const std::string& label, const std::string& secret, const std::string& files,
                          const std::string& media) {
    // invoke copies the headers, adds the secret and flattens them for the socket: one caller
    // header gives a list of four, name, value, name, value. If the socket refuses the call,
    // throws or reports status 0, the same call goes out by fetch. label, files, media and invoke
    // are defined read-only, while queue and dispatch stay replaceable. The click listener sends
    // links meant for a new window to the opener command and leaves plain clicks alone.
    return "(function(){if(window.__KORVEL_IPC__)return;"
           "var secret=" +
           dump_json(secret) + ",header=" + dump_json(kChannelHeader) +
           ";"
           "var f=window.fetch.bind(window),enc=encodeURIComponent,str=JSON.stringify,create=Object.create,"
           "keys=Object.keys,define=Object.defineProperty,R=window.Response,AB=ArrayBuffer,U8=Uint8Array,P=Promise;"
           // The page's own command socket (web_process/page_process.cpp), taken before any other script
           // can reach it; without one, commands go through the scheme.
           "var ch=window.__KORVEL_CHANNEL__;if(ch){try{delete window.__KORVEL_CHANNEL__;}catch(e){}}"
           "function viaFetch(cmd,body,h){var init=create(null);init.method='POST';init.body=body;init.headers=h;"
           "return f('korvel-ipc://localhost/'+enc(cmd),init);}"
           "function send(cmd,body,h,list,res,rej){var sent=false;"
           "try{sent=ch(cmd,list,body,function(status,type,bytes){"
           "if(status===0){viaFetch(cmd,body,h).then(res,rej);return;}"
           "var init=create(null),rh=create(null);rh['Content-Type']=type;init.status=status;init.headers=rh;"
           "res(new R(bytes,init));});}catch(e){}"
           "if(!sent)viaFetch(cmd,body,h).then(res,rej);}"
           // A body that must be read first (a Blob) holds back the calls after it: they keep their order.
           "var tail=null;"
           "function invoke(cmd,body,headers){var h=create(null);cmd=String(cmd);"
           "if(headers){var k=keys(headers);for(var i=0;i<k.length;i++)h[k[i]]=String(headers[k[i]]);}"
           "h[header]=secret;"
           "if(!ch)return viaFetch(cmd,body,h);"
           "var list=create(null),n=0,hk=keys(h);for(var "
           "j=0;j<hk.length;j++){list[n++]=hk[j];list[n++]=h[hk[j]];}list.length=n;"
           "return new P(function(res,rej){"
           "if(AB.isView(body))body=new U8(body.buffer,body.byteOffset,body.byteLength);"
           "var ready=body==null||typeof body==='string'||body instanceof AB||body instanceof U8;"
           "if(ready&&!tail){send(cmd,body,h,list,res,rej);return;}"
           "var t=(tail||P.resolve()).then(function(){return ready?body:new R(body).arrayBuffer();})"
           ".then(function(b){send(cmd,b,h,list,res,rej);},rej);"
           "tail=t;t.then(function(){if(tail===t)tail=null;});});}"
           "var q=[];var b={queue:q,dispatch:function(e,p){q.push([e,p]);}};"
           "define(b,'label',{value:" +
           dump_json(label) +
           ",enumerable:true});"
           "define(b,'files',{value:" +
           dump_json(files) + ",enumerable:true});" +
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

// Looks beside the executable, then in the installed layout: for /opt/k/bin/app that is
// /opt/k/bin/web-process, then /opt/k/lib/korvel/web-process. A directory counts only if it holds
// the library. An empty result makes build leave the extension directory unset.
std::string page_process_extension_dir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (const auto& dir :
         {exe.parent_path() / "web-process", exe.parent_path().parent_path() / "lib/korvel/web-process"})
        if (std::filesystem::exists(dir / "libkorvel_page_process.so", ec)) return dir.string();
    return {};
}

// Compares every byte without stopping early, so the time taken does not show how many leading
// characters match. Differing bits gather in diff: "ab" against "ac" leaves 1, so the result is
// false. Two empty strings do not match either, so a secret that was never set admits nothing.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace detail

// --- App --------------------------------------------------------------------------------------------------

App::App() : impl_(std::make_unique<AppImpl>()) { impl_->self = this; }
App::~App() = default;

const Context& App::context() const { return impl_->ctx; }
bool App::automation() const { return impl_->automation; }

// Runs f on the main thread and waits for it, so f may capture the caller's locals by reference.
// What f throws reaches the caller on either path. While the program is quitting f may be skipped
// silently, and callers then return their initial values (false, zero, empty). Do not call this
// while holding a lock that the main loop may need.
void App::run_on_main(std::function<void()> f) {
    if (is_main_thread()) {
        f();
        return;
    }
    if (impl_->quitting) return;
    // Shared between the waiting thread and the posted closure, since a cancelled closure can stay
    // in the queue after the caller has returned.
    struct Job {
        std::mutex m;
        bool started = false, cancelled = false;
        std::promise<void> done;
    };
    auto job = std::make_shared<Job>();
    auto fut = job->done.get_future();
    post_main([f = std::move(f), job]() {
        {
            // The lock settles the race between starting and cancelling: once started is set, the
            // waiter stays until f has finished. It is released before f runs, so the waiter can
            // check the flag meanwhile.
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
    // Wakes every 200 ms to look at quitting, because a closure posted to a loop that has ended
    // would never complete the promise.
    while (fut.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        if (!impl_->quitting) continue;
        // The loop is ending: drop the closure unless it is already running (it then finishes).
        std::lock_guard lock(job->m);
        if (!job->started) {
            // If the loop still reaches the closure, it sees this and returns before touching f,
            // whose captured references are gone by then.
            job->cancelled = true;
            return;
        }
    }
    // Throws again, on this thread, whatever f threw.
    fut.get();
}

// The payload is written for the page on the calling thread, once for every window.
void App::emit_all(const std::string& event, const json& payload) {
    auto text = event_text(payload);
    run_on_main([&] {
        for (auto& [_, w] : impl_->windows) impl_->deliver(*w, event, text);
    });
}

// Takes a payload that is already JSON text, by value, so it can be repaired in place before it is
// shared between windows.
void App::emit_all_text(const std::string& event, EventText payload, const std::string& replaces) {
    // The web view takes only UTF-8: checked here, off the main loop.
    make_valid_utf8(payload.json);
    // Each slice is checked on its own, so a cut must not fall inside a multi-byte character: both
    // halves would count as invalid.
    for (auto& slice : payload.slices) make_valid_utf8(slice);
    auto text = std::make_shared<const EventText>(std::move(payload));
    run_on_main([&] {
        for (auto& [_, w] : impl_->windows) impl_->deliver(*w, event, text, replaces);
    });
}

// The result says that the window exists and that the event was handed to deliver, not that the
// page has received it.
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

// A busy outbox counts as one more: 3 waiting events while it is busy give 4. An unknown window,
// or one without an outbox, gives 0.
size_t App::waiting_events(const std::string& label) {
    size_t n = 0;
    run_on_main([&] {
        if (WinRec* w = impl_->find(label); w && w->outbox) n = w->outbox->waiting() + (w->outbox->busy() ? 1 : 0);
    });
    return n;
}

// Blocks a worker thread until the window's outbox reports delivery or the time limit passes. The
// caller is not told which of the two happened.
void App::wait_for_delivery(const std::string& label) {
    if (is_main_thread()) return;  // the page could never finish while the loop waits here
    // Shared, because the outbox may call the waiter after this function has given up and
    // returned.
    auto delivered = std::make_shared<std::promise<void>>();
    auto fut = delivered->get_future();
    run_on_main([&] {
        WinRec* w = impl_->find(label);
        if (!w || !w->outbox) {
            // Without a window or an outbox there is nothing to wait for, so the wait below ends
            // at once.
            delivered->set_value();
            return;
        }
        w->outbox->when_delivered([delivered] { delivered->set_value(); });
    });
    // Two stuck batches at most (the one on its way, then the one holding the rest); an ending loop
    // never runs the waiter.
    const auto give_up = std::chrono::steady_clock::now() + 2 * EventOutbox::kStuckLimit + std::chrono::seconds(1);
    // With a stuck limit of L seconds this ends after about 2L + 1 seconds, plus up to 200 ms for
    // the polling step.
    while (fut.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
        if (impl_->quitting || std::chrono::steady_clock::now() > give_up) return;
}

// A snapshot: a window can close before the caller uses its label, which the other methods answer
// with false or an empty result.
std::vector<std::string> App::window_labels() {
    std::vector<std::string> out;
    run_on_main([&] {
        for (auto& [k, _] : impl_->windows) out.push_back(k);
    });
    return out;
}

namespace {
// A window that is not realized has no surface, so the display's first monitor stands in for its
// own. The result is empty only when the display lists no monitor.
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
    // GDK gives this in application pixels, so it is not divided by the scale factor, unlike the
    // X11 position below.
    gdk_monitor_get_geometry(mon, &g);
    MonitorInfo m;
    m.position = {(double)g.x, (double)g.y};
    m.size = {(double)g.width, (double)g.height};
    m.scale_factor = gdk_monitor_get_scale_factor(mon);
    return m;
}

// Only X11 lets a client ask where its window is; for other surfaces the result is empty and the
// caller needs a fallback. X answers in device pixels: (300, 150) at scale 2 becomes (150, 75).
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

// Collects the state in one visit to the main loop, so the values belong together. The result is
// empty for an unknown label or when the loop is ending.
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
        // Before its first layout a window has no width; the default size then replaces both
        // values.
        if (width <= 0) gtk_window_get_default_size(w->window, &width, &height);
        i.inner_size = {(double)width, (double)height};
        // No system title bar adds to the content, so the two sizes are the same.
        i.outer_size = i.inner_size;
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w->window));
        i.scale_factor = s ? gdk_surface_get_scale_factor(s) : 1.0;
        // Where X11 cannot answer, this is the position last asked for, which need not be where
        // the window really is.
        i.outer_position = x11_position(w->window).value_or(w->spec.position.value_or(LogicalPosition{}));
        i.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
        i.maximized = gtk_window_is_maximized(w->window);
        i.fullscreen = gtk_window_is_fullscreen(w->window);
        i.focused = gtk_window_is_active(w->window);
        // The state can be read only from a toplevel surface; a window without one counts as not
        // minimized.
        i.minimized =
            s && GDK_IS_TOPLEVEL(s) && (gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED);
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

// An error from create is caught on the main loop and thrown again here, so a worker thread sees
// the same exception as a caller on the main thread.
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

// True means only that the window was found; the hooks or the page can still keep it open.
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

// Removes the window without emitting close-request, so nothing can refuse. closing is set first
// because GTK runs the destruction handlers inside the destroy call.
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

// The whole body of a method that acts on one window. It expects a parameter named label, offers
// the record as w, and returns whether the window was found. The arguments are variadic so that
// commas inside a block do not split it.
#define KORVEL_WINDOW_OP(...)                 \
    bool found = false;                       \
    run_on_main([&] {                         \
        if (WinRec* w = impl_->find(label)) { \
            found = true;                     \
            __VA_ARGS__;                      \
        }                                     \
    });                                       \
    return found;

bool App::show_window(const std::string& label) { KORVEL_WINDOW_OP(gtk_window_present(w->window)) }
bool App::focus_window(const std::string& label) { KORVEL_WINDOW_OP(gtk_window_present(w->window)) }
// The windows have no system title bar: a title shows only where the desktop names windows (task bar,
// window switcher). An empty title draws nothing here anyway, so the window keeps a name for those.
bool App::set_window_title(const std::string& label, const std::string& title) {
    // The requested title is stored even when empty; only the shown one falls back. With an empty
    // title and "Notes" in the spec the desktop shows "Notes", and without a spec title the
    // product name.
    KORVEL_WINDOW_OP({
        w->title = title;
        std::string shown = !title.empty()           ? title
                            : !w->spec.title.empty() ? w->spec.title
                                                     : impl_->ctx.config.product_name;
        gtk_window_set_title(w->window, shown.c_str());
    })
}
bool App::set_window_position(const std::string& label, LogicalPosition pos) {
    // The position goes into the spec, where window_info finds it, and centering is switched off
    // so it cannot compete. Only a mapped window is moved right away.
    KORVEL_WINDOW_OP({
        w->spec.position = pos;
        w->spec.center = false;
        if (gtk_widget_get_mapped(GTK_WIDGET(w->window))) impl_->place(*w);
    })
}
bool App::set_window_size(const std::string& label, LogicalSize size) {
    // GTK 4 has no separate resize call; setting the default size serves for that. Fractions are
    // cut off, so 800.9 becomes 800.
    KORVEL_WINDOW_OP(gtk_window_set_default_size(w->window, (int)size.width, (int)size.height))
}
bool App::navigate_window(const std::string& label, const std::string& url) {
    // url is read as a path below the page origin: "notes/1" and "/notes/1" load the same page. A
    // full web address would become a path too, so the window stays on its own origin.
    KORVEL_WINDOW_OP({
        std::string uri = std::string(kPageOrigin) + (url.starts_with("/") ? "" : "/") + url;
        webkit_web_view_load_uri(w->view, uri.c_str());
    })
}
bool App::reload_window(const std::string& label) { KORVEL_WINDOW_OP(webkit_web_view_reload(w->view)) }
bool App::set_window_transparent(const std::string& label, bool transparent) {
    // The class selects the style rule that build installs. The colours are applied last, so that
    // apply_colors sees the new flag.
    KORVEL_WINDOW_OP({
        w->transparent = transparent;
        if (transparent)
            gtk_widget_add_css_class(GTK_WIDGET(w->window), "korvel-transparent");
        else
            gtk_widget_remove_css_class(GTK_WIDGET(w->window), "korvel-transparent");
        impl_->apply_colors(*w);
    })
}

// No value means going back to the desktop's choice. Setting the GTK property overwrites that
// choice, so it is remembered on the first call: on a dark desktop, false followed by no value
// ends dark again. A desktop change after that first call is not picked up here.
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

// Both colours are checked before the window is touched, so one bad value changes nothing. An
// empty string skips the check.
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
    // Hands the move to the window manager, which follows the pointer from there. The result is
    // true for a known window even if no move could begin.
    KORVEL_WINDOW_OP({
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(w->window));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w->window)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (s && pointer && GDK_IS_TOPLEVEL(s)) {
            // There is no GTK event at hand to take a position or time from, so the pointer is
            // asked for its place on the surface and the current time is used.
            double x = 0, y = 0;
            gdk_surface_get_device_position(s, pointer, &x, &y, nullptr);
            gdk_toplevel_begin_move(GDK_TOPLEVEL(s), pointer, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        }
    })
}
#undef KORVEL_WINDOW_OP

// Looks the window up directly, without run_on_main, so call it on the main thread. The pointer is
// borrowed and is valid only as long as the window.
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

// Stores the status and ends the loop; run then returns that status. From another thread this
// returns at once, before the loop has stopped. quitting is set before the quit call, so waiting
// threads notice the end.
void App::exit(int status) {
    impl_->exit_status = status;
    post_main([this] {
        impl_->quitting = true;
        g_application_quit(G_APPLICATION(impl_->gapp));
    });
}

// Starts the new process first and ends this one only if that worked; on failure it throws and the
// program goes on running.
void App::restart() {
    // The program as it was started, with its arguments. After an upgrade replaced the executable,
    // /proc/self/exe names the deleted file; the path in the command line names the new one.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    // The arguments are separated by NUL bytes: "korvel\0--flag\0" gives two entries. The final
    // NUL adds no empty one, while an empty argument in the middle is kept.
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    constexpr std::string_view deleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app", which is where an upgrade has put the new program.
    if (exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    // The first argument may be a bare name without a directory, which is why the spawn below
    // searches PATH.
    if (exe.empty() || !std::filesystem::exists(exe)) exe = args.empty() ? std::string() : args.front();
    if (exe.empty()) throw Error("cannot restart: the program's path is unknown");
    std::vector<char*> argv{exe.data()};
    // Starts at 1, since the resolved path takes the place of the first argument. The pointers
    // lead into exe and args, which must not change before the spawn.
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err)) {
        std::string why = err ? err->message : "unknown error";
        g_clear_error(&err);
        throw Error(fmt::format("cannot restart: {}", why));
    }
    // This is App::exit, not the C function: the loop winds down and run does its usual cleanup.
    exit(0);
}

// Connects the handlers, registers the application, then blocks until the loop ends. A launch
// handed to another process returns early, without windows and without an Exit event.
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
                             // A window that fails is logged and the others are still created; the
                             // program does not stop for it.
                             try {
                                 impl->create(spec);
                             } catch (const std::exception& e) {
                                 log::error("creating window \"{}\" failed: {}", spec.label, e.what());
                             }
                         }
                         // Services are set up after the windows exist, then the application's own
                         // hook runs, and Ready comes last, so each step can rely on the ones
                         // before it.
                         for (auto& s : impl->services)
                             if (s.setup) s.setup(*impl->self);
                         if (impl->setup) impl->setup(*impl->self);
                         if (impl->run_hook) impl->run_hook(*impl->self, {RunEventKind::Ready, {}});
                     }),
                     impl_.get());
    // Receives files handed over by another launch. GIO emits this instead of activate, and the
    // URIs are copied into the event because each one is freed in the loop.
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
    // Registering before the loop starts shows early whether another process already holds the id.
    // Without an id each launch stands alone and there is nothing to ask.
    if (!impl_->application_id.empty()) {
        GError* err = nullptr;
        if (!g_application_register(G_APPLICATION(impl_->gapp), nullptr, &err)) {
            // Not fatal: the program goes on to run its loop.
            log::warn("registering on the session bus failed: {}", err ? err->message : "unknown error");
            g_clear_error(&err);
        } else if (g_application_get_is_remote(G_APPLICATION(impl_->gapp))) {
            // Another process on this home tree registered first: this launch is handed to it.
            impl_->quitting = true;
            return impl_->on_remote ? impl_->on_remote() : 0;
        }
    }
    // Only a program name is passed, so GApplication sees no files or options of this process and
    // its own start arrives as activate.
    char* argv0[] = {const_cast<char*>("korvel"), nullptr};
    int status = g_application_run(G_APPLICATION(impl_->gapp), 1, argv0);
    // Set here as well, for a loop that ended without exit(), for example when the last window
    // closed.
    impl_->quitting = true;
    // Both are stopped before the Exit hook runs, and either is null if it could not be started.
    if (impl_->media) impl_->media->stop();
    if (impl_->channels) impl_->channels->stop();
    if (impl_->run_hook) impl_->run_hook(*this, {RunEventKind::Exit, {}});
    // A failure reported by GApplication wins: 0 from the loop with exit(3) gives 3, but 1 from
    // the loop gives 1.
    return status != 0 ? status : impl_->exit_status;
}

// --- Builder -------------------------------------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::service(Service s) {
    services_.push_back(std::move(s));
    return *this;
}
// Takes a factory instead of a handler, because the App that the handler works with does not exist
// until build.
Builder& Builder::invoke_handler(std::function<CommandHandler(App&)> make_handler) {
    make_handler_ = std::move(make_handler);
    return *this;
}
Builder& Builder::automation(bool on) {
    automation_ = on;
    return *this;
}
// on_remote runs in a launch that finds the id already taken, and its result becomes that
// process's exit status.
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

// Moves the services, hooks and context into the App, so a Builder serves for one build. Many
// callbacks below keep a reference or pointer to impl, so the App must outlive them.
std::unique_ptr<App> Builder::build(Context context) {
    // Comes first, since post_main compares against this id to decide between running and
    // queueing.
    g_main_thread = std::this_thread::get_id();
    if (!gtk_init_check()) throw Error("cannot open the display");
    log::debug("window renderer: {}", choose_window_renderer());
    std::unique_ptr<App> app(new App());
    AppImpl& impl = *app->impl_;
    impl.ctx = std::move(context);
    set_interface_fingerprint(impl.ctx.assets.fingerprint());
    // States are filled before the handler factory runs, so the handler can find them.
    for (auto& f : pending_states_) f(app->states());
    impl.services = std::move(services_);
    impl.add_builtin_ops();
    // Assigning by name lets a service replace a built-in operation, and a later service replace
    // an earlier one.
    for (auto& s : impl.services)
        for (auto& [name, op] : s.ops) impl.ops[name] = op;
    for (auto& s : impl.services)
        for (auto& [name, op] : s.async_ops) impl.async_ops[name] = op;
    impl.setup = std::move(setup_);
    impl.window_hooks = std::move(window_hooks_);
    // The factory runs before the channels, the media endpoint and the GTK application exist, so
    // it can keep the App but not use windows yet.
    if (make_handler_) impl.handler = make_handler_(*app);

    // Drawn anew in each build, so values from an earlier launch do not match.
    impl.channel_secret = random_secret_hex("launch secret");
    impl.file_proof = random_secret_hex("launch secret");
    // Audio and video reach the page from the loopback endpoint, under the local-file scheme's rules.
    impl.media = std::make_unique<MediaServer>([&impl] {
        return local_file_scope(impl.ctx.config.local_file_allowlist, impl.self->data_dir(), impl.self->cache_dir());
    });
    // A failed start is not fatal. The reset leaves a null pointer, which run checks before it
    // stops the endpoint.
    try {
        impl.media->start();
        log::info("media endpoint listening on 127.0.0.1:{}", impl.media->port());
    } catch (const Error& e) {
        log::warn("{}; audio and video are read through the local-file scheme", e.what());
        impl.media.reset();
    }
    // Commands reach the router from the pages' own sockets, off the main loop (the scheme stays for
    // a page whose process cannot have one).
    try {
        // If the constructor throws, channels stays null and pages reach the same commands by
        // fetch.
        impl.channels =
            std::make_unique<PageChannels>([&impl](const std::shared_ptr<PageChannels::Connection>& from,
                                                   ChannelCall call) { impl.channel_call(from, std::move(call)); });
    } catch (const Error& e) {
        log::warn("{}; commands go through the scheme", e.what());
    }
    impl.application_id = application_id_;
    impl.on_remote = std::move(on_remote_);
    // With an id, a second launch is handed to the first one, files included; without it, every
    // launch is a separate program.
    impl.gapp = impl.application_id.empty()
                    ? gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE)
                    : gtk_application_new(impl.application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_idle_due = [&impl] { impl.collect_idle(); };
    impl.web_ctx = webkit_web_context_new();
    // Set before a view exists, because WebKit reads the directory when it starts a web process.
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
                                                  // Prefers the main window, then the first one in the
                                                  // map's order; without windows the session gets no
                                                  // view.
                                                  if (!w && !impl->windows.empty())
                                                      w = impl->windows.begin()->second.get();
                                                  return w ? w->view : nullptr;
                                              }),
                                              impl);
                         }),
                         &impl);
    }
    // Marked secure, so pages do not have these loads blocked as mixed content, and open to CORS,
    // so fetch from one scheme to another can work with the headers from add_cors_headers.
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(impl.web_ctx);
    for (const char* scheme : {kAssetScheme, kIpcScheme, kFileScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
    }
    // The handlers get a plain pointer to impl with no destroy callback, so WebKit neither owns
    // nor frees it.
    webkit_web_context_register_uri_scheme(
        impl.web_ctx, kAssetScheme,
        +[](WebKitURISchemeRequest* r, gpointer d) { static_cast<AppImpl*>(d)->handle_asset(r); }, &impl, nullptr);
    webkit_web_context_register_uri_scheme(
        impl.web_ctx, kIpcScheme,
        +[](WebKitURISchemeRequest* r, gpointer d) { static_cast<AppImpl*>(d)->handle_ipc(r); }, &impl, nullptr);
    webkit_web_context_register_uri_scheme(
        impl.web_ctx, kFileScheme,
        +[](WebKitURISchemeRequest* r, gpointer d) { static_cast<AppImpl*>(d)->handle_file(r); }, &impl, nullptr);

    // One rule for the whole display; it takes effect on a window only while
    // set_window_transparent has given it the class.
    impl.css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        impl.css, "window.korvel-transparent, window.korvel-transparent > * { background: transparent; }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(impl.css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return app;
}

}  // namespace korvel::framework
