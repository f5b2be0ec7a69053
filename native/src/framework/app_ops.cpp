/*
 * Answers the pages' requests about events, windows, web views and the application out of one
 * table from operation name to closure. A request is looked up by its full name; its closure
 * checks the arguments, finds the window, acts through App or GTK and returns JSON, while bad
 * input leaves as a thrown Error. The closures touch GTK objects and the window map directly, with
 * no lock and no hop to another thread, so they have to run on the main thread. The table has to
 * be filled before the first lookup.
 */
#include "framework/app_impl.hpp"

namespace korvel::framework {

// --- framework operations ----------------------------------------------------------------------------

namespace {

// The window a window operation is about: the `label` argument, else the calling window.
std::string target_label(const ipc::Request& r) {
    // A label that is not a string counts as absent: from window "main", {"label": "settings"}
    // gives "settings", while {"label": 5} gives "main".
    if (r.args.is_object() && r.args.contains("label") && r.args["label"].is_string())
        return r.args["label"].get<std::string>();
    return r.window;
}

// The is_object test comes first because args may be any JSON value, and indexing a non-object by
// key would fail. An empty string passes as present.
std::string text_arg(const ipc::Request& r, const char* key) {
    if (!r.args.is_object() || !r.args.contains(key) || !r.args[key].is_string())
        throw Error(fmt::format("{}: missing text argument `{}`", excerpt(r.command), key));
    return r.args[key].get<std::string>();
}

}  // namespace

// Never returns a null window: an unknown label throws, so callers use the result unchecked. The
// reference points into the record owned by `windows` and lasts only as long as that entry, so
// don't keep it past the operation.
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
        // Each name gets its own copy of `f`; a name added twice keeps the later closure. The App
        // argument is dropped because the closures reach the application through `this`.
        for (const char* n : names) ops[n] = [f](App&, R r) { return f(r); };
    };
    // Events.
    add({"plugin:event|listen", "plugin:event|unlisten"}, [this](R r) -> json {
        // Only the close-request event changes anything here; listening to any other name just
        // succeeds. The flag belongs to the calling window, not to a `label` argument, and the
        // latest of the two calls decides it.
        if (text_arg(r, "event") == kCloseRequested)
            if (WinRec* w = find(r.window)) w->page_handles_close = r.command == "plugin:event|listen";
        return nullptr;
    });
    // A missing payload is sent as null; a missing event name throws.
    add({"plugin:event|emit"}, [this](R r) -> json {
        self->emit_all(text_arg(r, "event"), r.args.value("payload", json()));
        return nullptr;
    });
    add({"plugin:event|emit_to"}, [this](R r) -> json {
        // The result of emit_to is dropped, so the page gets null even when no window has the
        // target label.
        self->emit_to(text_arg(r, "target"), text_arg(r, "event"), r.args.value("payload", json()));
        return nullptr;
    });
    // Windows.
    add({"plugin:window|close"}, [this](R r) -> json { return self->request_close(target_window(r).label); });
    add({"plugin:window|destroy"}, [this](R r) -> json {
        WinRec& w = target_window(r);
        // Has to be set before the close below: it marks the window as let go, so the page is not
        // asked again.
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
    // GTK returns gboolean, an int; without the cast the page would receive 1 or 0 instead of true
    // or false. The queries below cast for the same reason.
    add({"plugin:window|is_maximized"},
        [this](R r) -> json { return (bool)gtk_window_is_maximized(target_window(r).window); });
    add({"plugin:window|is_fullscreen"},
        [this](R r) -> json { return (bool)gtk_window_is_fullscreen(target_window(r).window); });
    add({"plugin:window|is_focused"},
        [this](R r) -> json { return (bool)gtk_window_is_active(target_window(r).window); });
    add({"plugin:window|is_visible"},
        [this](R r) -> json { return (bool)gtk_widget_get_visible(GTK_WIDGET(target_window(r).window)); });
    add({"plugin:window|is_resizable"},
        [this](R r) -> json { return (bool)gtk_window_get_resizable(target_window(r).window); });
    add({"plugin:window|is_decorated"},
        [this](R r) -> json { return (bool)gtk_window_get_decorated(target_window(r).window); });
    add({"plugin:window|is_minimized"}, [this](R r) -> json {
        GdkSurface* s = gtk_native_get_surface(GTK_NATIVE(target_window(r).window));
        // A window that is not realized has no surface yet and counts as not minimized. The &&
        // chain also turns the masked state bit into a plain bool.
        return s && GDK_IS_TOPLEVEL(s) && (gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    });
    add({"plugin:window|is_closable", "plugin:window|is_minimizable", "plugin:window|is_maximizable",
         "plugin:window|is_enabled"},
        [this](R r) -> json {
            // Called only for its check: an unknown label is an error rather than true.
            target_window(r);
            return true;
        });
    add({"plugin:window|is_always_on_top"}, [](R) -> json { return false; });
    // Sizes and places in physical pixels, as the page's window API has them.
    auto with_info = [this](std::function<json(const WindowInfo&)> f) {
        // `f` is captured by value because the closure outlives this function. An unknown label
        // throws in target_window; null is the answer when the window gives no info.
        return [this, f](R r) -> json {
            auto info = self->window_info(target_window(r).label);
            return info ? f(*info) : json(nullptr);
        };
    };
    add({"plugin:window|scale_factor"}, with_info([](const WindowInfo& i) -> json { return i.scale_factor; }));
    // WindowInfo holds logical units, so 800 x 600 at scale 1.25 becomes 1000 x 750.
    add({"plugin:window|inner_size"}, with_info([](const WindowInfo& i) -> json {
            return json{{"width", i.inner_size.width * i.scale_factor},
                        {"height", i.inner_size.height * i.scale_factor}};
        }));
    add({"plugin:window|outer_size"}, with_info([](const WindowInfo& i) -> json {
            return json{{"width", i.outer_size.width * i.scale_factor},
                        {"height", i.outer_size.height * i.scale_factor}};
        }));
    // Both names share one closure, so the inner position equals the outer one.
    add({"plugin:window|inner_position", "plugin:window|outer_position"}, with_info([](const WindowInfo& i) -> json {
            return json{{"x", i.outer_position.x * i.scale_factor}, {"y", i.outer_position.y * i.scale_factor}};
        }));
    add({"plugin:window|current_monitor"}, with_info([](const WindowInfo& i) -> json {
            if (!i.monitor) return nullptr;
            // The monitor's own scale factor is used, not the window's: a monitor 1920 wide at
            // scale 2 is reported as 3840.
            auto& m = *i.monitor;
            return json{
                {"position", {{"x", m.position.x * m.scale_factor}, {"y", m.position.y * m.scale_factor}}},
                {"size", {{"width", m.size.width * m.scale_factor}, {"height", m.size.height * m.scale_factor}}},
                {"scaleFactor", m.scale_factor}};
        }));
    add({"plugin:window|theme"}, [this](R) -> json { return dark() ? "dark" : "light"; });
    add({"plugin:window|set_theme"}, [this](R r) -> json {
        // {theme: "light" | "dark" | null (the desktop's), background?, foreground?}: the scheme is every
        // window's (GTK's own widgets and the pages' prefers-color-scheme follow it); the colours are
        // the calling window's.
        target_window(r);
        // Stays empty for a missing or null theme, which means the desktop's scheme; "dark" gives
        // true and "light" gives false.
        std::optional<bool> scheme;
        if (r.args.contains("theme") && !r.args["theme"].is_null()) {
            // A value that is not a string becomes "", which fails the next test, so 1 and "blue"
            // get the same error.
            std::string t = r.args["theme"].is_string() ? r.args["theme"].get<std::string>() : "";
            if (t != "light" && t != "dark")
                throw Error("plugin:window|set_theme: theme must be \"light\", \"dark\" or null");
            scheme = t == "dark";
        }
        auto colour = [&](const char* key) -> std::string {
            // Empty text stands for the scheme's default, so leaving a colour out resets it
            // instead of keeping the previous one.
            if (!r.args.contains(key) || r.args[key].is_null()) return {};
            if (!r.args[key].is_string())
                throw Error(fmt::format("plugin:window|set_theme: `{}` must be a colour", key));
            return r.args[key].get<std::string>();
        };
        // Both colours are read before anything is applied, so one of the wrong JSON type leaves
        // the scheme unchanged.
        std::string background = colour("background"), foreground = colour("foreground");
        self->set_color_scheme(scheme);
        self->set_window_colors(target_label(r), background, foreground);
        return nullptr;
    });
    // Web views.
    add({"plugin:webview|set_webview_zoom"}, [this](R r) -> json {
        // Without `value` the zoom goes back to 1.0.
        double value = r.args.value("value", 1.0);
        // Both bounds are excluded. Written as a negated range so that NaN, for which every
        // comparison is false, is refused too.
        if (!(value > 0.05 && value < 20)) throw Error(fmt::format("invalid zoom factor {}", value));
        webkit_web_view_set_zoom_level(target_window(r).view, value);
        return nullptr;
    });
    add({"plugin:webview|get_all_webviews"}, [this](R) -> json { return self->window_labels(); });
    add({"plugin:webview|internal_toggle_devtools"}, [this](R r) -> json {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(target_window(r).view);
        // The inspector has a web view of its own only while it is open, which tells the two
        // halves of the toggle apart.
        if (webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return nullptr;
    });
    add({"plugin:webview|webview_size"}, [this](R r) -> json {
        GtkWidget* v = GTK_WIDGET(target_window(r).view);
        // Widget sizes are logical integers; 640 at scale 2 is reported as 1280.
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
        // These functions report the libraries loaded at run time, not the headers the program was
        // built with.
        return fmt::format("gtk {}.{} webkitgtk {}.{}", gtk_get_major_version(), gtk_get_minor_version(),
                           webkit_get_major_version(), webkit_get_minor_version());
    });
    add({"plugin:app|bundle_type"}, [](R) -> json { return nullptr; });
}

// Looks only in `ops`; operations that answer later are kept in `async_ops` and would end in the
// error here. Whatever the closure throws passes through to the caller.
json AppImpl::builtin_op(const std::string& op, const ipc::Request& r) {
    auto it = ops.find(op);
    if (it != ops.end()) return it->second(*self, r);
    throw Error(fmt::format("{} is not available on this platform", excerpt(op)));
}

}  // namespace korvel::framework
