// The comparison program of the start-up and memory benchmarks: a bare GTK window with one WebKitGTK
// view, as large as Korvel's main window, that loads korvel://localhost/index.html from the folder
// given (the same custom scheme, answered from files) and does nothing else. With --automation it can
// be driven by WebKitWebDriver like Korvel itself (the benchmark starts both the same way).
//
//     korvel_bare_window [--automation] FOLDER
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_root;
// Null until activate creates the view. It is a global because the automation callback captures
// nothing and must hand back this existing view.
WebKitWebView* g_view = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // Two dots in a row anywhere give "not found" before the disk is touched, so "/../x" is
    // refused and so is a name like "/a..b.js".
    if (path.find("..") != std::string::npos) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    gchar* data = nullptr;
    gsize len = 0;
    // The path brings its own slash: "/srv/page" and "/index.html" give "/srv/page/index.html". On
    // failure data stays null, so there is nothing to free.
    if (!g_file_get_contents((g_root + path).c_str(), &data, &len, nullptr)) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const char* type = g_str_has_suffix(path.c_str(), ".js")     ? "text/javascript"
                       : g_str_has_suffix(path.c_str(), ".css")  ? "text/css"
                       : g_str_has_suffix(path.c_str(), ".html") ? "text/html"
                                                                 : "application/octet-stream";
    // The stream takes over data and releases it with g_free, so it must not be freed here; the
    // unref below drops only this function's reference.
    GInputStream* in = g_memory_input_stream_new_from_data(data, static_cast<gssize>(len), g_free);
    webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(len), type);
    g_object_unref(in);
}

void activate(GtkApplication* app, gpointer automation) {
    WebKitWebContext* ctx = webkit_web_context_get_default();
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(
            ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                g_signal_connect(session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return g_view; }), nullptr);
            }),
            nullptr);
    }
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "korvel");
    // The handler has to be registered before the load below, which uses this scheme.
    webkit_web_context_register_uri_scheme(ctx, "korvel", serve, nullptr, nullptr);
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1600, 1200);
    // Control by automation can only be set at construction, hence g_object_new with properties.
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                          automation ? TRUE : FALSE, nullptr));
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(g_view));
    webkit_web_view_load_uri(g_view, "korvel://localhost/index.html");
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
        else if (argv[i][0] != '-')
            g_root = argv[i];
    }
    // The variable counts only when no folder argument was given; of several folders the last
    // wins.
    if (g_root.empty()) g_root = g_getenv("KORVEL_BARE_PAGE") ? g_getenv("KORVEL_BARE_PAGE") : "";
    if (g_root.empty()) {
        std::fprintf(stderr, "usage: korvel_bare_window [--automation] FOLDER\n");
        return 2;
    }
    // Non-unique, so each start activates in its own process instead of handing over to a running
    // instance.
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), automation ? GINT_TO_POINTER(1) : nullptr);
    // GApplication sees only the program name, since it would try to interpret --automation and
    // the folder itself.
    char* args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
