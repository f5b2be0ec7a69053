// A small program that plays "another application" in the end-to-end tests: a window whose whole
// area is a drag source of the files named on the command line (a file list, offered as
// text/uri-list too), the way a file manager offers them. An argument with a scheme (https://…) is
// offered as that address, the way a browser offers a dragged image; "--html=<markup>" adds text/html
// too. It prints "ready" once its window is shown and "drag-end <action>" when a drag ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_paths;
std::string g_html;

GdkContentProvider* prepare(GtkDragSource*, double, double, gpointer) {
    std::vector<GFile*> files;
    std::string uris;
    for (auto& p : g_paths) {
        GFile* f = p.find("://") != std::string::npos ? g_file_new_for_uri(p.c_str()) : g_file_new_for_path(p.c_str());
        files.push_back(f);
        char* uri = g_file_get_uri(f);
        uris += uri;
        uris += "\r\n";
        g_free(uri);
    }
    GdkFileList* list = gdk_file_list_new_from_array(files.data(), files.size());
    GdkContentProvider* typed = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
    for (auto* f : files) g_object_unref(f);
    GBytes* bytes = g_bytes_new(uris.data(), uris.size());
    GdkContentProvider* text = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
    g_bytes_unref(bytes);
    if (g_html.empty()) {
        GdkContentProvider* both[] = {typed, text};
        return gdk_content_provider_new_union(both, 2);
    }
    GBytes* markup = g_bytes_new(g_html.data(), g_html.size());
    GdkContentProvider* html = gdk_content_provider_new_for_bytes("text/html", markup);
    g_bytes_unref(markup);
    GdkContentProvider* all[] = {typed, text, html};
    return gdk_content_provider_new_union(all, 3);
}

void activate(GtkApplication* app, gpointer) {
    GtkWidget* win = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(win), "drag-source-helper");
    gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    GtkWidget* label = gtk_label_new("drag me");
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_set_vexpand(label, TRUE);
    gtk_window_set_child(GTK_WINDOW(win), label);
    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    g_signal_connect(source, "prepare", G_CALLBACK(prepare), nullptr);
    g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkDragSource*, GdkDrag* drag, gboolean, gpointer) {
                         std::printf("drag-end %d\n", static_cast<int>(gdk_drag_get_selected_action(drag)));
                         std::fflush(stdout);
                     }),
                     nullptr);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
    g_signal_connect(win, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         std::printf("ready\n");
                         std::fflush(stdout);
                     }),
                     nullptr);
    gtk_window_present(GTK_WINDOW(win));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--html=", 0) == 0)
            g_html = arg.substr(7);
        else
            g_paths.push_back(arg);
    }
    g_set_prgname("drag-source-helper");  // a window class of its own
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    char* args[] = {argv[0], nullptr};
    int rc = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return rc;
}
