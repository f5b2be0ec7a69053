/*
 * Turns GTK drag-and-drop signals on a window into JSON events for the page. install attaches one
 * drop target whose handlers fetch their shared DropCtx, convert the pointer position from window
 * to view coordinates and pass the event to the deliver callback. File contents of the drag are
 * looked at only on the drop itself; the earlier events carry positions, or null on leaving.
 */
#include "framework/file_drop.hpp"

#include <cmath>

namespace korvel::framework::file_drop {

using nlohmann::json;

namespace {

// State shared by the signal handlers, owned by the drop target. It takes no reference on the
// view, so the view must stay alive while the handlers can run.
struct DropCtx {
    GtkWidget* view;
    Deliver deliver;
};

// Rounds after scaling: x = 10.4 at scale 2 gives 20.8 and is sent as 21.
json position(double x, double y, int scale) { return {{"x", std::round(x * scale)}, {"y", std::round(y * scale)}}; }

// The point (x, y) of the window measured in the web view.
void to_view(GtkDropTarget* target, DropCtx* c, double& x, double& y) {
    GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target));
    graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out;
    // If the view is null or GTK can't relate the two widgets, x and y keep their window
    // coordinates.
    if (window && c->view && gtk_widget_compute_point(window, c->view, &in, &out)) {
        x = out.x;
        y = out.y;
    }
}

DropCtx* ctx_of(GtkDropTarget* t) { return static_cast<DropCtx*>(g_object_get_data(G_OBJECT(t), "korvel-drop")); }

// Never below 1, so a missing view leaves positions unscaled.
int scale_of(DropCtx* c) { return c->view ? std::max(1, gtk_widget_get_scale_factor(c->view)) : 1; }

}  // namespace

std::vector<std::string> local_paths(GdkFileList* files) {
    std::vector<std::string> out;
    if (!files) return out;
    for (GSList* l = gdk_file_list_get_files(files); l; l = l->next) {
        GFile* f = G_FILE(l->data);
        if (!g_file_has_uri_scheme(f, "file")) continue;
        char* p = g_file_get_path(f);
        // A "file" item without a path is dropped here, and other_uris skips it by its scheme, so
        // it appears in neither list.
        if (p && *p) out.emplace_back(p);
        g_free(p);
    }
    return out;
}

std::vector<std::string> other_uris(GdkFileList* files) {
    std::vector<std::string> out;
    if (!files) return out;
    for (GSList* l = gdk_file_list_get_files(files); l; l = l->next) {
        GFile* f = G_FILE(l->data);
        // The same scheme test as in local_paths, reversed, so no item is reported in both lists.
        if (g_file_has_uri_scheme(f, "file")) continue;
        char* uri = g_file_get_uri(f);
        if (uri && *uri) out.emplace_back(uri);
        g_free(uri);
    }
    return out;
}

// Either form is enough: the MIME type or GDK's own file list type. Null formats are refused.
bool accepts(GdkContentFormats* formats) {
    if (!formats) return false;
    return gdk_content_formats_contain_mime_type(formats, "text/uri-list") ||
           gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST);
}

json drop_payload(const std::vector<std::string>& paths, double x, double y, int scale,
                  const std::vector<std::string>& uris) {
    json payload = {{"paths", paths}, {"position", position(x, y, scale)}};
    // "paths" is present even when empty, but "uris" is added only when there are some, so a
    // reader must cope with its absence.
    if (!uris.empty()) payload["uris"] = uris;
    return payload;
}

void install(GtkWindow* window, GtkWidget* view, Deliver deliver) {
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    // In the capture phase the window's target sees the drag before the web view inside it does.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    auto* dctx = new DropCtx{view, std::move(deliver)};
    // Ties the context's lifetime to the target, which deletes it when finalised. The handlers
    // find it under this key, so their user data is null.
    g_object_set_data_full(G_OBJECT(target), "korvel-drop", dctx, [](gpointer p) { delete static_cast<DropCtx*>(p); });
    g_signal_connect(target, "accept", G_CALLBACK(+[](GtkDropTarget*, GdkDrop* drop, gpointer) -> gboolean {
                         return accepts(gdk_drop_get_formats(drop));
                     }),
                     nullptr);
    g_signal_connect(target, "enter", G_CALLBACK(+[](GtkDropTarget* t, double x, double y, gpointer) -> GdkDragAction {
                         DropCtx* c = ctx_of(t);
                         to_view(t, c, x, y);
                         // The paths are left empty here because the dropped value reaches only
                         // the "drop" handler.
                         c->deliver(kEnterEvent, drop_payload({}, x, y, scale_of(c)));
                         return GDK_ACTION_COPY;
                     }),
                     nullptr);
    g_signal_connect(target, "motion", G_CALLBACK(+[](GtkDropTarget* t, double x, double y, gpointer) -> GdkDragAction {
                         DropCtx* c = ctx_of(t);
                         to_view(t, c, x, y);
                         c->deliver(kOverEvent, json{{"position", position(x, y, scale_of(c))}});
                         return GDK_ACTION_COPY;
                     }),
                     nullptr);
    g_signal_connect(target, "leave",
                     G_CALLBACK(+[](GtkDropTarget* t, gpointer) { ctx_of(t)->deliver(kLeaveEvent, nullptr); }),
                     nullptr);
    g_signal_connect(target, "drop",
                     G_CALLBACK(+[](GtkDropTarget* t, const GValue* value, double x, double y, gpointer) -> gboolean {
                         DropCtx* c = ctx_of(t);
                         std::vector<std::string> paths;
                         std::vector<std::string> uris;
                         // With any other value type both lists stay empty, yet the drop event is
                         // still delivered with its position.
                         if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
                             auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
                             paths = local_paths(list);
                             uris = other_uris(list);
                         }
                         to_view(t, c, x, y);
                         c->deliver(kDropEvent, drop_payload(paths, x, y, scale_of(c), uris));
                         return TRUE;
                     }),
                     nullptr);
    // The window takes ownership of the target, so there is no unref here.
    gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(target));
}

}  // namespace korvel::framework::file_drop
