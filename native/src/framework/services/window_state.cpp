// Window geometry memory ("plugin:window-state|…"): every window not in the skip list gets back its
// size, position and maximized state when it is created; the state is saved when a window is asked to
// close, when the application ends, and on request.
#include "framework/services/window_state.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "framework/services.hpp"
#include "framework/services/args.hpp"
#include "framework/services/store.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::framework::window_state {

namespace {
bool usable(double v) { return std::isfinite(v) && v > 0; }
std::optional<double> number(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}
}  // namespace

std::map<std::string, Geometry> from_json(const json& doc) {
    std::map<std::string, Geometry> out;
    if (!doc.is_object()) return out;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!it->is_object()) continue;
        Geometry g;
        g.width = number(*it, "width").value_or(0);
        g.height = number(*it, "height").value_or(0);
        if (!usable(g.width) || !usable(g.height)) continue;
        g.x = number(*it, "x");
        g.y = number(*it, "y");
        if (!g.x || !g.y) g.x = g.y = std::nullopt;
        auto m = it->find("maximized");
        g.maximized = m != it->end() && m->is_boolean() && m->get<bool>();
        out.emplace(it.key(), g);
    }
    return out;
}

json to_json(const std::map<std::string, Geometry>& all) {
    json doc = json::object();
    for (auto& [label, g] : all) {
        json e{{"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};
        if (g.x && g.y) {
            e["x"] = *g.x;
            e["y"] = *g.y;
        }
        doc[label] = std::move(e);
    }
    return doc;
}

std::map<std::string, Geometry> read_file(const std::filesystem::path& file) {
    try {
        return from_json(store::read_file(file, json::object()));
    } catch (const std::exception& e) {
        log::warn("window geometry is not restored: {}", e.what());
        return {};
    }
}

void write_file(const std::filesystem::path& file, const std::map<std::string, Geometry>& all) {
    store::write_file(file, to_json(all));
}

std::optional<Geometry> remember(const std::optional<Geometry>& previous, const Observed& now) {
    Geometry g;
    if (now.maximized || now.fullscreen) {
        if (previous) {
            g = *previous;
        } else {
            // Nothing known from before: keep what the window would unmaximize to, without a position.
            if (!usable(now.width) || !usable(now.height)) return std::nullopt;
            g.width = now.width;
            g.height = now.height;
        }
        g.maximized = now.maximized;
        return g;
    }
    if (!usable(now.width) || !usable(now.height)) return previous;
    g.width = now.width;
    g.height = now.height;
    if (now.x && now.y && std::isfinite(*now.x) && std::isfinite(*now.y)) {
        g.x = now.x;
        g.y = now.y;
    } else if (previous) {
        g.x = previous->x;
        g.y = previous->y;
    }
    g.maximized = false;
    return g;
}

Plan plan_restore(const Geometry& saved, const std::vector<Rect>& monitors) {
    Plan p;
    p.maximized = saved.maximized;
    if (!usable(saved.width) || !usable(saved.height)) return p;
    double w = saved.width, h = saved.height;
    double max_w = 0, max_h = 0;
    for (auto& m : monitors) {
        max_w = std::max(max_w, m.width);
        max_h = std::max(max_h, m.height);
    }
    if (max_w > 0) w = std::min(w, max_w);
    if (max_h > 0) h = std::min(h, max_h);
    p.size = std::pair{w, h};
    if (!saved.x || !saved.y) return p;
    constexpr double kStrip = 30;  // the title strip that must stay reachable
    double x = *saved.x, y = *saved.y;
    for (auto& m : monitors) {
        double overlap_w = std::min(x + w, m.x + m.width) - std::max(x, m.x);
        bool top_inside = y >= m.y && y + kStrip <= m.y + m.height;
        if (top_inside && overlap_w >= std::min(100.0, w)) {
            p.position = std::pair{x, y};
            break;
        }
    }
    return p;
}

}  // namespace korvel::framework::window_state

namespace korvel::framework::services {

namespace {

namespace ws = window_state;

struct Memory {
    std::set<std::string> skip;
    bool loaded = false;
    std::map<std::string, ws::Geometry> saved;

    std::filesystem::path file(App& app) const { return app.data_dir() / ws::kFileName; }
    void load(App& app) {
        if (loaded) return;
        saved = ws::read_file(file(app));
        loaded = true;
    }

    // Main loop only.
    void capture(App& app, const std::string& label) {
        if (skip.count(label)) return;
        auto* win = static_cast<GtkWindow*>(app.native_window(label));
        if (!win) return;
        load(app);
        ws::Observed now;
        now.maximized = gtk_window_is_maximized(win);
        now.fullscreen = gtk_window_is_fullscreen(win);
        // The default size follows the user's resizing, keeps the unmaximized size and is what a restore
        // sets again. The widget's own size lacks the frame GTK draws around a window without a system
        // title bar, so a window saved with it would shrink by the frame at every start.
        int dw = 0, dh = 0;
        gtk_window_get_default_size(win, &dw, &dh);
        now.width = dw > 0 ? dw : gtk_widget_get_width(GTK_WIDGET(win));
        now.height = dh > 0 ? dh : gtk_widget_get_height(GTK_WIDGET(win));
        if (gtk_widget_get_mapped(GTK_WIDGET(win))) {
            if (auto info = app.window_info(label)) {
                now.x = info->outer_position.x;
                now.y = info->outer_position.y;
            }
        }
        std::optional<ws::Geometry> previous;
        if (auto it = saved.find(label); it != saved.end()) previous = it->second;
        if (auto g = ws::remember(previous, now)) saved[label] = *g;
    }

    void capture_all(App& app) {
        for (auto& label : app.window_labels()) capture(app, label);
    }

    void save(App& app) {
        load(app);
        ws::write_file(file(app), saved);
    }

    void restore(App& app, const std::string& label) {
        if (skip.count(label)) return;
        load(app);
        auto it = saved.find(label);
        if (it == saved.end()) return;
        std::vector<ws::Rect> monitors;
        GListModel* list = gdk_display_get_monitors(gdk_display_get_default());
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            auto* mon = GDK_MONITOR(g_list_model_get_item(list, i));
            GdkRectangle r;
            gdk_monitor_get_geometry(mon, &r);
            monitors.push_back({(double)r.x, (double)r.y, (double)r.width, (double)r.height});
            g_object_unref(mon);
        }
        auto plan = ws::plan_restore(it->second, monitors);
        if (plan.size) app.set_window_size(label, {plan.size->first, plan.size->second});
        if (plan.position) app.set_window_position(label, {plan.position->first, plan.position->second});
        if (auto* win = static_cast<GtkWindow*>(app.native_window(label))) {
            if (plan.maximized) gtk_window_maximize(win);
        }
    }
};

void save_or_log(Memory& m, App& app) {
    try {
        m.save(app);
    } catch (const std::exception& e) {
        log::warn("window geometry not saved: {}", e.what());
    }
}

}  // namespace

Service window_state(std::set<std::string> skip) {
    auto memory = std::make_shared<Memory>();
    memory->skip = std::move(skip);
    Service s;
    s.name = "window-state";
    s.ops["plugin:window-state|filename"] = [](App&, const ipc::Request&) -> json { return ws::kFileName; };
    s.ops["plugin:window-state|save_window_state"] = [memory](App& app, const ipc::Request&) -> json {
        memory->capture_all(app);
        memory->save(app);
        return nullptr;
    };
    s.ops["plugin:window-state|restore_state"] = [memory](App& app, const ipc::Request& r) -> json {
        auto label = args::req<std::string>(r, "label");
        if (!app.native_window(label)) throw Error(fmt::format("window \"{}\" not found", label));
        memory->restore(app, label);
        return nullptr;
    };
    s.on_window_created = [memory](App& app, const std::string& label) { memory->restore(app, label); };
    s.on_window_event = [memory](App& app, const WindowEvent& ev) {
        if (ev.kind != WindowEventKind::CloseRequested || memory->skip.count(ev.label)) return;
        memory->capture(app, ev.label);
        save_or_log(*memory, app);
    };
    s.setup = [memory](App& app) {
        // Windows that are still open when the application ends are remembered as they are.
        GApplication* gapp = g_application_get_default();
        if (!gapp) return;
        struct Ctx {
            std::shared_ptr<Memory> memory;
            App* app;
        };
        g_signal_connect_data(
            gapp, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                auto* c = static_cast<Ctx*>(data);
                c->memory->capture_all(*c->app);
                save_or_log(*c->memory, *c->app);
            }),
            new Ctx{memory, &app}, [](gpointer data, GClosure*) { delete static_cast<Ctx*>(data); }, GConnectFlags(0));
    };
    return s;
}

}  // namespace korvel::framework::services
