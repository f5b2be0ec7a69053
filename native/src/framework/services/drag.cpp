// Drag-out of files ("plugin:drag|start_drag"): the page hands over a drag it started inside the
// window; the files go on as a GDK drag (a file list, offered as text/uri-list) from the pointer's
// current place, with the given image under the pointer. The operation answers once the drag has
// started; its end reaches the calling window as the event "korvel://drag-result" with
// {"result": "Dropped"} or {"result": "Cancelled"}.
#include <gtk/gtk.h>

#include <filesystem>

#include "framework/services.hpp"
#include "framework/services/args.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::framework::services {

namespace {

constexpr const char* kResultEvent = "korvel://drag-result";
constexpr int kIconSize = 64;

// State of one running drag. Created in start_drag once GDK has accepted the drag, it is shared by
// both signal handlers and deleted in the idle callback that finish() queues.
struct DragRun {
    App* app;
    // A copy of the window's label, because the signals arrive after the request has been
    // answered.
    std::string label;
    // Owns the reference returned by gdk_drag_begin; the idle callback in finish() gives it up.
    GdkDrag* drag = nullptr;
    bool reported = false;
};

DragRun* g_active = nullptr;  // main loop only: one drag at a time

// Both end signals lead here and the first one wins: `reported` makes a later call return at once,
// so the page gets one result per drag and the cleanup is queued once.
void finish(DragRun* run, const char* result) {
    if (run->reported) return;
    run->reported = true;
    run->app->emit_to(run->label, kResultEvent, json{{"result", result}});
    // Cleared now, not in the idle callback, so the page can start another drag before this run is
    // freed.
    if (g_active == run) g_active = nullptr;
    // Let GDK finish its own handling of this signal before the last reference goes.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* run = static_cast<DragRun*>(data);
            // Handlers go before the run they point to; if the drag outlives this unref, a late
            // signal must not reach freed memory.
            g_signal_handlers_disconnect_by_data(run->drag, run);
            g_object_unref(run->drag);
            delete run;
            return G_SOURCE_REMOVE;
        },
        run, nullptr);
}

GdkContentProvider* file_content(const std::vector<std::string>& paths) {
    std::vector<GFile*> files;
    std::string uri_list;
    for (auto& p : paths) {
        GFile* f = g_file_new_for_path(p.c_str());
        files.push_back(f);
        char* uri = g_file_get_uri(f);
        uri_list += uri;
        uri_list += "\r\n";
        g_free(uri);
    }
    GdkFileList* list = gdk_file_list_new_from_array(files.data(), files.size());
    GdkContentProvider* typed = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
    // The provider keeps its own copy of the list, and the list its own references to the files,
    // so both are released here.
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
    for (auto* f : files) g_object_unref(f);
    GBytes* bytes = g_bytes_new(uri_list.data(), uri_list.size());
    GdkContentProvider* uris = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
    g_bytes_unref(bytes);
    GdkContentProvider* both[] = {typed, uris};
    return gdk_content_provider_new_union(both, 2);  // takes both
}

// The image is optional: an empty path or a file that fails to load leaves GDK's default icon, and
// the drag goes on.
void set_icon(GdkDrag* drag, const std::string& image) {
    if (image.empty()) return;
    GError* err = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(image.c_str(), &err);
    if (!texture) {
        log::debug("drag image {} not loaded: {}", image, err ? err->message : "unknown failure");
        if (err) g_error_free(err);
        return;
    }
    GtkWidget* picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(texture));
    g_object_unref(texture);
    gtk_picture_set_can_shrink(GTK_PICTURE(picture), TRUE);
    gtk_widget_set_size_request(picture, kIconSize, kIconSize);
    gtk_drag_icon_set_child(GTK_DRAG_ICON(gtk_drag_icon_get_for_drag(drag)), picture);
    // Half of 64 is 32, so the pointer sits 32 pixels in from the icon's left and top edges.
    gdk_drag_set_hotspot(drag, kIconSize / 2, kIconSize / 2);
}

}  // namespace

Service drag() {
    Service s;
    s.name = "drag";
    s.ops["plugin:drag|start_drag"] = [](App& app, const ipc::Request& r) -> json {
        auto paths = args::req<std::vector<std::string>>(r, "paths");
        auto image = args::opt<std::string>(r, "image").value_or("");
        if (paths.empty()) throw Error("nothing to drag: no path was given");
        // All paths are checked before any GDK object is made, so one bad path refuses the whole
        // drag with nothing to release.
        for (auto& p : paths) {
            std::error_code ec;
            if (p.empty() || p[0] != '/') throw Error(fmt::format("cannot drag {}: the path is not absolute", p));
            // symlink_status does not follow links, so a link whose target is gone can still be
            // dragged. With `ec` a failed lookup does not throw but counts as not found.
            if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec)))
                throw Error(fmt::format("cannot drag {}: No such file or directory", p));
        }
        if (g_active) throw Error("a drag is already in progress");
        auto* win = static_cast<GtkWindow*>(app.native_window(r.window));
        GdkSurface* surface = win ? gtk_native_get_surface(GTK_NATIVE(win)) : nullptr;
        if (!surface) throw Error("the drag could not start: the window is not shown");
        GdkSeat* seat = gdk_display_get_default_seat(gdk_surface_get_display(surface));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) throw Error("the drag could not start: there is no pointer");

        GdkContentProvider* content = file_content(paths);
        GdkDrag* drag =
            gdk_drag_begin(surface, pointer, content, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE), 0, 0);
        // The drag holds its own reference; releasing ours before the null check covers the
        // failure path too.
        g_object_unref(content);
        if (!drag) throw Error("the drag could not start");
        auto* run = new DragRun{&app, r.window, drag, false};
        g_active = run;
        set_icon(drag, image);
        g_signal_connect(drag, "dnd-finished",
                         G_CALLBACK(+[](GdkDrag*, gpointer d) { finish(static_cast<DragRun*>(d), "Dropped"); }), run);
        g_signal_connect(drag, "cancel", G_CALLBACK(+[](GdkDrag*, GdkDragCancelReason reason, gpointer d) {
                             log::debug("drag-out cancelled ({})", reason == GDK_DRAG_CANCEL_NO_TARGET ? "no target"
                                                                   : reason == GDK_DRAG_CANCEL_USER_CANCELLED
                                                                       ? "by the user"
                                                                       : "error");
                             finish(static_cast<DragRun*>(d), "Cancelled");
                         }),
                         run);
        return nullptr;
    };
    return s;
}

}  // namespace korvel::framework::services
