// The embedded browser views: see views.hpp.
#include "services/web_browser/views.hpp"

#include <webkit/webkit.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "paths/user_folders.hpp"
#include "framework/app.hpp"
#include "paths/paths.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "services/web_browser/rules.hpp"

namespace korvel::services::web_browser {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Template deduction does not turn a lambda into a function pointer, so callers put "+" before a
// lambda without captures.
template <typename F>
GCallback to_cb(F* f) {
    return reinterpret_cast<GCallback>(f);
}

struct ViewRec {
    WebKitWebView* view = nullptr;  // owned by its overlay (and so by its window)
    std::string owner;              // the window that made it: its events go there only
    Bounds bounds;
    // Shared by new-window and mail or phone requests: granting one holds back the other for the
    // interval.
    GestureGate gate;
};

// The state behind all views. It has no lock, so its functions and the signal handlers must run on
// the GTK main thread. Pointers from find stay valid while other entries come and go, but not once
// their own entry is erased.
struct Registry {
    framework::App* app = nullptr;
    std::map<std::string, ViewRec> views;
    WebKitWebContext* context = nullptr;
    WebKitNetworkSession* session = nullptr;

    ViewRec* find(const std::string& label) {
        auto it = views.find(label);
        return it == views.end() ? nullptr : &it->second;
    }
    ViewRec* find(WebKitWebView* v) {
        for (auto& [_, r] : views)
            if (r.view == v) return &r;
        return nullptr;
    }
    // Gives an empty label for an unknown view. Looking that up finds nothing, because create_view
    // registers only labels that carry the prefix.
    std::string label_of(WebKitWebView* v) {
        for (auto& [l, r] : views)
            if (r.view == v) return l;
        return {};
    }
};

Registry& reg() {
    static Registry r;
    return r;
}

void emit(const std::string& owner, const std::string& event, const json& payload) {
    // Until the first create_view has set the application, events are dropped.
    if (reg().app) reg().app->emit_to(owner, event, payload);
}

std::string current_uri(WebKitWebView* v) {
    const char* uri = webkit_web_view_get_uri(v);
    // A view that has loaded nothing has no address, so callers get "about:blank" and never a null
    // pointer.
    return uri && *uri ? uri : "about:blank";
}

// The Downloads folder of the user, made when missing; nothing when the system names none.
std::optional<fs::path> downloads_folder() {
    auto paths = paths::system_paths();
    auto it = paths.find("downloads");
    if (it == paths.end() || it->second.empty()) return std::nullopt;
    fs::path folder(it->second);
    std::error_code ec;
    // A failure to create the folder is not reported here; the path is returned all the same.
    fs::create_directories(folder, ec);
    return folder;
}

gboolean on_decide_destination(WebKitDownload* download, const char* /*suggested*/, gpointer) {
    // Never over an existing file: when every name is taken the download fails instead.
    webkit_download_set_allow_overwrite(download, FALSE);
    auto folder = downloads_folder();
    // Without a folder the signal is left unhandled, so no destination is set and no event is sent
    // here.
    if (!folder) return FALSE;
    WebKitURIRequest* req = webkit_download_get_request(download);
    std::string url = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    auto dest = download_destination(*folder, url);
    fs::path target = dest ? *dest : *folder / download_file_name(url);
    webkit_download_set_destination(download, target.c_str());
    // The event goes out when the destination is chosen, not when the download ends. If the view
    // or its record is gone, the download goes on without an event.
    if (WebKitWebView* v = webkit_download_get_web_view(download)) {
        std::string label = reg().label_of(v);
        if (ViewRec* r = reg().find(label))
            emit(r->owner, "web-browser-download",
                 json{{"label", label}, {"url", url}, {"path", target.string()}, {"name", target.filename().string()}});
    }
    return TRUE;
}

void ensure_context() {
    Registry& r = reg();
    // The context and session are made once and shared by all views, so cookies and stored data
    // are common to them. create_view must call this before it constructs a view.
    if (r.context) return;
    // No URI scheme of the application and no automation: a page here reaches nothing of ours.
    r.context = webkit_web_context_new();
    std::optional<fs::path> dir;
    try {
        dir = paths::web_browser_data_dir();
    } catch (const std::exception& e) {
        log::warn("the web browser has no data folder: {}", e.what());
    }
    if (dir) {
        fs::path data = *dir / "data", cache = *dir / "cache";
        r.session = webkit_network_session_new(data.c_str(), cache.c_str());
    } else {
        // Without a data folder the session lives in memory, so browsing works but nothing is kept
        // after the process ends.
        r.session = webkit_network_session_new_ephemeral();
    }
    g_signal_connect(r.session, "download-started", to_cb(+[](WebKitNetworkSession*, WebKitDownload* d, gpointer) {
                         // The destination signal belongs to the download and not to the session,
                         // so it is connected for each download as it starts.
                         g_signal_connect(d, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
                     }),
                     nullptr);
}

// Returning TRUE says the decision has been made here, so each such path first calls ignore; FALSE
// leaves it to the default handling, which lets the navigation proceed.
gboolean on_decide_policy(WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses keep the default (what cannot be shown is downloaded)
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    std::string uri = raw ? raw : "";
    bool gesture = webkit_navigation_action_is_user_gesture(nav);
    std::string label = reg().label_of(v);
    // May be null when the view is no longer registered. The address is still judged by the same
    // rules, and only the event is left out.
    ViewRec* r = reg().find(label);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(d);
        // The gate comes last because a granted call starts its interval: an address that is not
        // http or https must not use up the page's turn.
        if (r && is_web_url(uri) && r->gate.allow(gesture))
            emit(r->owner, "web-browser-new-window", json{{"url", uri}});
        return TRUE;
    }
    switch (decide_navigation(uri)) {
        case Navigation::Allow:
            return FALSE;
        case Navigation::OsUrl:
            webkit_policy_decision_ignore(d);
            if (r && r->gate.allow(gesture)) emit(r->owner, "web-browser-os-url", json{{"url", uri}});
            return TRUE;
        case Navigation::Refuse:
            webkit_policy_decision_ignore(d);
            return TRUE;
    }
    return FALSE;
}

// Serves both finished loads and title changes. A finished load passes an empty title, so an empty
// one does not prove that the page has none.
void emit_navigated(WebKitWebView* v, const std::string& title) {
    std::string label = reg().label_of(v);
    if (ViewRec* r = reg().find(label))
        emit(r->owner, "web-browser-navigated", json{{"label", label}, {"url", current_uri(v)}, {"title", title}});
}

// The overlay that holds the window's page, where browser views are placed.
GtkOverlay* overlay_of(framework::App& app, const std::string& owner) {
    auto* page = static_cast<GtkWidget*>(app.native_webview(owner));
    if (!page) return nullptr;
    GtkWidget* parent = gtk_widget_get_parent(page);
    if (!parent || !GTK_IS_OVERLAY(parent)) return nullptr;
    auto* overlay = GTK_OVERLAY(parent);
    // The mark on the overlay keeps the position handler from being connected again for each
    // further view in the same window.
    if (!g_object_get_data(G_OBJECT(overlay), "korvel-browser-overlay")) {
        g_object_set_data(G_OBJECT(overlay), "korvel-browser-overlay", GINT_TO_POINTER(1));
        // Each browser view lies exactly at its bounds (logical pixels of the page).
        g_signal_connect(overlay, "get-child-position",
                         to_cb(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* alloc, gpointer) -> gboolean {
                             // FALSE leaves other children of the overlay, and views without a
                             // record, to GTK's own placement.
                             if (!WEBKIT_IS_WEB_VIEW(child)) return FALSE;
                             ViewRec* r = reg().find(WEBKIT_WEB_VIEW(child));
                             if (!r) return FALSE;
                             // Fractions are cut off, so 10.9 becomes 10, and the sizes below are
                             // raised to at least 1.
                             alloc->x = static_cast<int>(r->bounds.x);
                             alloc->y = static_cast<int>(r->bounds.y);
                             alloc->width = static_cast<int>(std::max(1.0, r->bounds.width));
                             alloc->height = static_cast<int>(std::max(1.0, r->bounds.height));
                             return TRUE;
                         }),
                         nullptr);
    }
    return overlay;
}

void apply_bounds(ViewRec& r, Bounds b, bool visible) {
    r.bounds = b;
    GtkWidget* w = GTK_WIDGET(r.view);
    // A view less than one pixel wide or high is hidden even when asked to show: 300 × 0.5 is not
    // drawn.
    gtk_widget_set_visible(w, visible && b.width >= 1 && b.height >= 1);
    // The stored bounds are read only when the overlay lays out its children, so a new layout must
    // be requested or the view stays where it was.
    gtk_widget_queue_resize(w);
    if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_widget_queue_allocate(parent);
}

// The reference is good only until the view's record is erased, so it must not be kept beyond the
// call.
ViewRec& found(const std::string& label) {
    ViewRec* r = reg().find(label);
    if (!r) throw Error(fmt::format("Web Browser webview '{}' not found", label));
    return *r;
}

}  // namespace

void create_view(framework::App& app, const std::string& owner, const std::string& label,
                 const std::optional<std::string>& url, Bounds bounds) {
    Registry& R = reg();
    R.app = &app;
    if (ViewRec* r = R.find(label)) {
        // A known label reuses its view and keeps its first owner. The bounds are applied before
        // the address is parsed, so they hold even when the address throws.
        apply_bounds(*r, bounds, true);
        if (url && !url->empty()) {
            std::string target = parse_http_url(*url);
            // The page is not loaded again for the address it already shows, so bringing a view
            // back keeps its state.
            if (current_uri(r->view) != target) webkit_web_view_load_uri(r->view, target.c_str());
        }
        gtk_widget_set_visible(GTK_WIDGET(r->view), TRUE);
        return;
    }
    // All checks that can throw come before the widget is made, so a refused request leaves
    // neither a view nor a record behind.
    if (!is_browser_label(label))
        throw Error(fmt::format("Web Browser webview labels begin with \"{}\": '{}'", kLabelPrefix, excerpt(label)));
    if (!url || url->empty()) throw Error("Web Browser webview requires an http(s) URL");
    std::string target = parse_http_url(*url);
    GtkOverlay* overlay = overlay_of(app, owner);
    if (!overlay) throw Error(fmt::format("the window '{}' cannot hold a Web Browser webview", excerpt(owner)));
    ensure_context();

    // The context and session can be set only during construction, so they are passed here and not
    // by later calls.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", R.context, "network-session", R.session, nullptr));
    ViewRec rec;
    rec.view = view;
    rec.owner = owner;
    // Registered before the signals are connected and the page is loaded, because the handlers
    // find the owner, the gate and the bounds through this record.
    R.views.emplace(label, std::move(rec));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", to_cb(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;  // no page opens a window of its own
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", to_cb(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer) {
                         // Earlier load stages are ignored, so one load gives one event here, plus
                         // those from title changes.
                         if (ev == WEBKIT_LOAD_FINISHED) emit_navigated(v, "");
                     }),
                     nullptr);
    g_signal_connect(view, "notify::title", to_cb(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                         const char* t = webkit_web_view_get_title(v);
                         emit_navigated(v, t ? t : "");
                     }),
                     nullptr);
    // The view goes with its window (or a destroy): the registry forgets it then.
    g_signal_connect(view, "destroy", to_cb(+[](GtkWidget* w, gpointer) {
                         // After destroy_view the record is already gone and the loop finds
                         // nothing. It stops right after an erase because the iterator is then
                         // invalid.
                         auto& views = reg().views;
                         for (auto it = views.begin(); it != views.end(); ++it)
                             if (GTK_WIDGET(it->second.view) == w) {
                                 views.erase(it);
                                 break;
                             }
                     }),
                     nullptr);
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
    // The record was moved into the map, so it is fetched from there. The view must already be in
    // the overlay, so that the overlay is asked for a new layout too.
    apply_bounds(R.views.at(label), bounds, true);
    webkit_web_view_load_uri(view, target.c_str());
}

void set_view_bounds(const std::string& label, Bounds bounds, bool visible) {
    // An unknown label is ignored here, whereas navigating, reloading and history calls throw for
    // it.
    if (ViewRec* r = reg().find(label)) apply_bounds(*r, bounds, visible);
}

void navigate_view(const std::string& label, const std::string& url) {
    ViewRec& r = found(label);
    // Parsed before the load, so an address that is refused leaves the current page in place.
    std::string target = parse_http_url(url);
    webkit_web_view_load_uri(r.view, target.c_str());
}

void eval_history(const std::string& label, const char* script) {
    ViewRec& r = found(label);
    // The length -1 marks a zero-terminated script. No callback is given, so neither its result
    // nor an error in it reaches the caller.
    webkit_web_view_evaluate_javascript(r.view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void reload_view(const std::string& label) { webkit_web_view_reload(found(label).view); }

void destroy_view(const std::string& label) {
    ViewRec* r = reg().find(label);
    if (!r) return;
    // Copied first because the erase destroys the record r points to. Erasing before the removal
    // means that signals raised while the widget goes find no record and send no events.
    WebKitWebView* v = r->view;
    reg().views.erase(label);
    // A view already taken out of its overlay has no parent, and then only the record is removed.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(v)); parent && GTK_IS_OVERLAY(parent))
        gtk_overlay_remove_overlay(GTK_OVERLAY(parent), GTK_WIDGET(v));
}

std::optional<std::string> owner_of(const std::string& label) {
    if (ViewRec* r = reg().find(label)) return r->owner;
    return std::nullopt;
}

}  // namespace korvel::services::web_browser
