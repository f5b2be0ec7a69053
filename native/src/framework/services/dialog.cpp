// System dialogs ("plugin:dialog|…"): a message with buttons, and the file chooser to open or save.
// Each dialog is modal to the calling window and answers when it closes; the main loop keeps running
// meanwhile. Built on GtkMessageDialog and GtkFileChooserNative, which this GTK provides (the
// dialogs that replace them came later).
#include "framework/services/dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>

#include "framework/services.hpp"
#include "framework/services/args.hpp"
#include "utils/error.hpp"

namespace korvel::framework::dialog {

// The match is exact, capitals included; an empty text counts as "Ok".
Buttons parse_buttons(std::string_view text) {
    if (text.empty() || text == "Ok") return Buttons::Ok;
    if (text == "OkCancel") return Buttons::OkCancel;
    if (text == "YesNo") return Buttons::YesNo;
    throw Error(fmt::format("unknown dialog buttons `{}`, expected one of `Ok`, `OkCancel`, `YesNo`", text));
}

// Turns a response into the text the page receives. A pressed button gives its own name whatever
// the set; only Closed depends on which buttons were shown.
std::string answer(Buttons buttons, Response response) {
    switch (response) {
        case Response::Ok:
            return "Ok";
        case Response::Cancel:
            return "Cancel";
        case Response::Yes:
            return "Yes";
        case Response::No:
            return "No";
        case Response::Closed:
            break;
    }
    // Closing without a button counts as the refusing choice where there is one: a YesNo dialog
    // gives "No", an OkCancel dialog "Cancel".
    switch (buttons) {
        case Buttons::Ok:
            return "Ok";
        case Buttons::OkCancel:
            return "Cancel";
        case Buttons::YesNo:
            return "No";
    }
    return "Cancel";
}

// Null means no filters and gives an empty list. Anything else must have the full shape, and the
// first bad entry throws, so a caller never gets part of a list.
std::vector<Filter> parse_filters(const nlohmann::json& value) {
    std::vector<Filter> out;
    if (value.is_null()) return out;
    if (!value.is_array()) throw Error("the dialog filters must be a list");
    for (auto& f : value) {
        if (!f.is_object()) throw Error("a dialog filter must be an object with `name` and `extensions`");
        Filter filter;
        auto name = f.find("name");
        if (name == f.end() || !name->is_string()) throw Error("a dialog filter needs a text `name`");
        filter.name = name->get<std::string>();
        auto ext = f.find("extensions");
        if (ext == f.end() || !ext->is_array()) throw Error("a dialog filter needs a list of `extensions`");
        for (auto& e : *ext) {
            if (!e.is_string()) throw Error("a dialog filter extension must be text");
            std::string s = e.get<std::string>();
            while (!s.empty() && s.front() == '.') s.erase(0, 1);
            // Leading dots are gone by now: ".png" and "png" both give "png", while "." leaves
            // nothing and is refused. The error quotes the text as it was given, not the stripped
            // one.
            if (s.empty() || s.find('/') != std::string::npos)
                throw Error(fmt::format("invalid dialog filter extension `{}`", e.get<std::string>()));
            filter.extensions.push_back(s);
        }
        out.push_back(std::move(filter));
    }
    return out;
}

}  // namespace korvel::framework::dialog

namespace korvel::framework::services {

namespace {

// GTK marks the dialog classes used below as deprecated; the warnings are silenced up to the
// matching end macro only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkWindow* parent_of(App& app, const ipc::Request& r) { return static_cast<GtkWindow*>(app.native_window(r.window)); }

// A GFile without a local path, such as some remote locations, gives an empty string, which the
// callers leave out of the result. The C string belongs to us and is freed here.
std::string path_of(GFile* f) {
    char* p = g_file_get_path(f);
    std::string out = p ? p : "";
    g_free(p);
    return out;
}

// State of one open file chooser, allocated by run_file_dialog() and deleted by the response
// handler. It holds the reference that keeps the native chooser alive while it is shown.
struct FileDialog {
    GtkFileChooserNative* native = nullptr;
    std::shared_ptr<ipc::Responder> out;
    bool multiple = false;
};

void add_filters(GtkFileChooser* chooser, const std::vector<dialog::Filter>& filters) {
    for (auto& f : filters) {
        GtkFileFilter* ff = gtk_file_filter_new();
        gtk_file_filter_set_name(ff, f.name.c_str());
        for (auto& e : f.extensions) {
            // "*" has to be a pattern: as a suffix it would be taken literally and match only
            // names ending in ".*".
            if (e == "*")
                gtk_file_filter_add_pattern(ff, "*");
            else
                gtk_file_filter_add_suffix(ff, e.c_str());
        }
        gtk_file_chooser_add_filter(chooser, ff);
        // Gives up the reference from gtk_file_filter_new(); the chooser keeps its own.
        g_object_unref(ff);
    }
}

// Opens the chooser at `default_path`: a folder opens in it; a file opens its folder (and, when
// saving, proposes its name).
void start_at(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
    if (default_path.empty()) return;
    // With an error code, is_directory() answers false for a path it cannot examine instead of
    // throwing, and the chooser then opens wherever it would by default.
    std::error_code ec;
    std::filesystem::path p(default_path);
    GFile* folder = nullptr;
    if (std::filesystem::is_directory(p, ec)) {
        folder = g_file_new_for_path(p.c_str());
    } else {
        // Saving to "/srv/out/new.txt", where /srv/out exists, opens that folder and proposes
        // "new.txt". A bare "new.txt" has no parent, so only the name is set; when opening, the
        // name is ignored.
        if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
            folder = g_file_new_for_path(p.parent_path().c_str());
        if (saving && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
    if (folder) {
        gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
        g_object_unref(folder);
    }
}

// Shows the chooser and returns at once; the answer goes through `out` when the user responds.
// Arguments are read and checked before anything is allocated, so a bad one throws with nothing to
// release.
void run_file_dialog(App& app, const ipc::Request& r, std::shared_ptr<ipc::Responder> out, bool saving) {
    auto title = args::opt<std::string>(r, "title");
    auto default_path = args::opt<std::string>(r, "defaultPath").value_or("");
    // Choosing a folder or several items applies to opening only; both are ignored when saving.
    bool directory = !saving && args::opt<bool>(r, "directory").value_or(false);
    bool multiple = !saving && args::opt<bool>(r, "multiple").value_or(false);
    auto filters =
        dialog::parse_filters(r.args.is_object() ? r.args.value("filters", nlohmann::json()) : nlohmann::json());

    GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* fallback_title = saving ? "Save" : directory ? "Select Folder" : "Open";
    auto* d = new FileDialog;
    d->out = std::move(out);
    d->multiple = multiple;
    // The underscore in a button label marks the letter used as its keyboard shortcut.
    d->native = gtk_file_chooser_native_new(title ? title->c_str() : fallback_title, parent_of(app, r), action,
                                            saving ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d->native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d->native), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    add_filters(chooser, filters);
    start_at(chooser, default_path, saving);
    // The lambda captures nothing, so it can serve as a C callback; its state comes through
    // `data`.
    g_signal_connect(d->native, "response", G_CALLBACK(+[](GtkNativeDialog* nd, int response, gpointer data) {
                         auto* d = static_cast<FileDialog*>(data);
                         // Null is the answer for anything but an accepted choice. Otherwise a
                         // multiple choice gives a list of paths and a single one a plain text; a
                         // single file without a local path stays null.
                         nlohmann::json result = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GtkFileChooser* chooser = GTK_FILE_CHOOSER(nd);
                             if (d->multiple) {
                                 result = nlohmann::json::array();
                                 GListModel* files = gtk_file_chooser_get_files(chooser);
                                 for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                                     // The list model returns a new reference for each item, so
                                     // each is released after its path is read.
                                     auto* f = G_FILE(g_list_model_get_item(files, i));
                                     if (auto p = path_of(f); !p.empty()) result.push_back(p);
                                     g_object_unref(f);
                                 }
                                 g_object_unref(files);
                             } else if (GFile* f = gtk_file_chooser_get_file(chooser)) {
                                 auto p = path_of(f);
                                 if (!p.empty()) result = p;
                                 g_object_unref(f);
                             }
                         }
                         d->out->resolve(std::move(result));
                         // The chooser is not a widget owned by a window, so the reference from
                         // its creation has to be dropped here. This comes before the delete
                         // because the pointer is read from d.
                         g_object_unref(d->native);
                         delete d;
                     }),
                     d);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d->native));
}

// State of one open message dialog; it belongs to the signal connection, which deletes it.
struct MessageDialog {
    dialog::Buttons buttons;
    std::shared_ptr<ipc::Responder> out;
};

// Shows the message and returns at once, answering through `out` on the response. An unknown
// button set or kind throws before any widget exists.
void run_message(App& app, const ipc::Request& r, std::shared_ptr<ipc::Responder> out) {
    auto message = args::req<std::string>(r, "message");
    auto title = args::opt<std::string>(r, "title");
    auto kind = args::opt<std::string>(r, "kind").value_or("info");
    auto buttons = dialog::parse_buttons(args::opt<std::string>(r, "buttons").value_or("Ok"));
    // The last branch throws inside the expression, so `type` is never set from an unknown kind.
    GtkMessageType type =
        kind == "warning" ? GTK_MESSAGE_WARNING
        : kind == "error" ? GTK_MESSAGE_ERROR
        : kind == "info"
            ? GTK_MESSAGE_INFO
            : throw Error(fmt::format("unknown dialog kind `{}`, expected one of `info`, `warning`, `error`", kind));
    GtkButtonsType gtk_buttons = buttons == dialog::Buttons::Ok         ? GTK_BUTTONS_OK
                                 : buttons == dialog::Buttons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                        : GTK_BUTTONS_YES_NO;
    GtkWindow* parent = parent_of(app, r);
    // The parameter is a printf format, so the text goes through "%s"; a message such as "50%
    // done" would otherwise be read as a directive. With a title, the title is the main text and
    // the message goes below it; without one, the message is the main text.
    GtkWidget* dlg = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type, gtk_buttons, "%s", title ? title->c_str() : message.c_str());
    if (title) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", message.c_str());
    if (title) gtk_window_set_title(GTK_WINDOW(dlg), title->c_str());
    auto* d = new MessageDialog{buttons, std::move(out)};
    g_signal_connect_data(
        dlg, "response", G_CALLBACK(+[](GtkDialog* dialog_widget, int response, gpointer data) {
            auto* d = static_cast<MessageDialog*>(data);
            // Escape or the window's close control arrives as a different response code and
            // becomes Closed, which dialog::answer() turns into a button name.
            dialog::Response rsp = response == GTK_RESPONSE_OK       ? dialog::Response::Ok
                                   : response == GTK_RESPONSE_CANCEL ? dialog::Response::Cancel
                                   : response == GTK_RESPONSE_YES    ? dialog::Response::Yes
                                   : response == GTK_RESPONSE_NO     ? dialog::Response::No
                                                                     : dialog::Response::Closed;
            d->out->resolve(dialog::answer(d->buttons, rsp));
            // A GtkDialog does not close itself on a response, so the handler has to destroy it.
            gtk_window_destroy(GTK_WINDOW(dialog_widget));
        }),
        d, [](gpointer data, GClosure*) { delete static_cast<MessageDialog*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dlg));
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// The operations are registered as asynchronous because the answer comes only when the user closes
// the dialog. Open and save share run_file_dialog() and differ in its last argument.
Service dialog() {
    Service s;
    s.name = "dialog";
    s.async_ops["plugin:dialog|message"] = run_message;
    s.async_ops["plugin:dialog|open"] = [](App& app, const ipc::Request& r, std::shared_ptr<ipc::Responder> out) {
        run_file_dialog(app, r, std::move(out), false);
    };
    s.async_ops["plugin:dialog|save"] = [](App& app, const ipc::Request& r, std::shared_ptr<ipc::Responder> out) {
        run_file_dialog(app, r, std::move(out), true);
    };
    return s;
}

}  // namespace korvel::framework::services
