#include "framework/app_impl.hpp"

namespace korvel::framework {

// --- windows ------------------------------------------------------------------------------------------

// GTK makes up a pointer motion of its own (with no time) to bring the pointer's state up to date, right
// after a press among other times, and gives it the button state the server has at that moment. On a busy
// machine the press can be handled after the server has already seen the release: the made-up motion
// then says "no button held" ahead of the release still queued behind it, the web view's click gesture
// takes it as the end of the press and drops the release, and the click never reaches the page. Such a
// motion is held back until the release has come. `held` keeps the buttons pressed in the window; a
// real motion without them (a release that went elsewhere, to a drag or a window move) forgets them.
namespace {

bool stale_motion_during_press(GdkModifierType& held, GdkEvent* event) {
    auto mask_of = [](guint button) {
        return button >= 1 && button <= 5 ? GdkModifierType(GDK_BUTTON1_MASK << (button - 1)) : GdkModifierType(0);
    };
    switch (gdk_event_get_event_type(event)) {
        case GDK_BUTTON_PRESS:
            held = GdkModifierType(held | mask_of(gdk_button_event_get_button(event)));
            return false;
        case GDK_BUTTON_RELEASE:
            held = GdkModifierType(held & ~mask_of(gdk_button_event_get_button(event)));
            return false;
        case GDK_GRAB_BROKEN:
            held = GdkModifierType(0);
            return false;
        case GDK_MOTION_NOTIFY: {
            if (!held || (gdk_event_get_modifier_state(event) & held) == held) return false;
            if (gdk_event_get_time(event) == GDK_CURRENT_TIME) return true;
            held = GdkModifierType(0);
            return false;
        }
        default:
            return false;
    }
}

}  // namespace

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
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(w.colors),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GdkRGBA rgba;
    if (w.transparent || !gdk_rgba_parse(&rgba, bg.c_str()))
        gdk_rgba_parse(&rgba, w.transparent ? "rgba(0,0,0,0)" : "#000000");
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
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(spec.label, channel_secret, "korvel-file://localhost/" + file_proof,
                      media ? media->base() : std::string())
            .c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, our_pages, nullptr);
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
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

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
                         auto* impl = static_cast<AppImpl*>(data);
                         if (WinRec* w = impl->find_view(v)) {
                             w->page_handles_close = false;
                             impl->window_event({WindowEventKind::PageLoading, w->label, {}});
                         }
                     }),
                     this);
    g_signal_connect(w->view, "web-process-terminated",
                     to_cb(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer data) {
                         if (WinRec* w = static_cast<AppImpl*>(data)->find_view(v)) w->page_handles_close = false;
                     }),
                     this);
    // The page's process asks for the page's command socket when it creates the page.
    g_signal_connect(w->view, "user-message-received",
                     to_cb(+[](WebKitWebView* v, WebKitUserMessage* message, gpointer data) -> gboolean {
                         return static_cast<AppImpl*>(data)->channel_asked(v, message);
                     }),
                     this);
    // The web view's own context menu never shows: the interface draws its menus itself.
    g_signal_connect(
        w->view, "context-menu",
        to_cb(+[](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
        nullptr);
    // Our windows show only our pages: navigation elsewhere and new windows are refused. The one
    // exception is the HTML preview's sandboxed frame loading its preview document: a local-file
    // address with this launch's proof and the preview query (the document is served with the
    // document policy, and the frame's opaque origin never reaches the command channel).
    g_signal_connect(
        w->view, "decide-policy",
        to_cb(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                return FALSE;
            auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
            const auto* impl = static_cast<const AppImpl*>(data);
            const std::string preview_prefix = std::string(kFileScheme) + "://localhost/" + impl->file_proof + "/";
            const bool preview = uri && !impl->file_proof.empty() && g_str_has_prefix(uri, preview_prefix.c_str()) &&
                                 wants_preview_document(uri);
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri ||
                !(g_str_has_prefix(uri, "korvel://") || g_str_has_prefix(uri, "about:") || preview)) {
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
                                 if (impl->channels) impl->channels->drop(label);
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
                             if (GTK_WIDGET(w->window) == widget && (w->spec.center || w->spec.position))
                                 impl->place(*w);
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
    // Any input in the window, seen before the page gets it: the user is at work. A pointer motion
    // that GTK makes up while a button is held and that says the button is up is held back (see
    // stale_motion_during_press).
    GtkEventController* input = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
    auto* held = new GdkModifierType{};
    g_object_set_data_full(G_OBJECT(input), "korvel-held-buttons", held,
                           [](gpointer p) { delete static_cast<GdkModifierType*>(p); });
    g_signal_connect(input, "event", to_cb(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) -> gboolean {
                         note_activity("input in a window");
                         return stale_motion_during_press(*static_cast<GdkModifierType*>(data), event);
                     }),
                     held);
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
    g_object_set_data_full(G_OBJECT(click), "korvel-mouse-nav", nctx,
                           [](gpointer p) { delete static_cast<NavCtx*>(p); });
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
                auto took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ask->sent);
                GError* err = nullptr;
                WebKitUserMessage* reply =
                    webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), res, &err);
                if (!reply) {
                    log::debug("idle collection in window \"{}\": {}", label, err ? err->message : "no answer");
                    g_clear_error(&err);
                    return;
                }
                // (collected, the start's code dropped with it): page_process.cpp
                GVariant* v = webkit_user_message_get_parameters(reply);
                gboolean collected = FALSE, dropped = FALSE;
                if (v && g_variant_is_of_type(v, G_VARIANT_TYPE("(bb)")))
                    g_variant_get(v, "(bb)", &collected, &dropped);
                log::debug("idle collection in window \"{}\": {}{} ({} ms)", label,
                           collected ? "collected" : "memory trimmed, no collector",
                           dropped ? ", the start's code dropped" : "", took.count());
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

}  // namespace korvel::framework
