/*
 * Puts a yes-or-no question to the user in a GTK dialog and blocks the calling thread for the
 * answer. The dialog is built on the main loop, and a shared promise carries the result back. The
 * main loop must stay free meanwhile, since it both runs the closure and delivers the click.
 */
#include "framework/confirm.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "framework/app_handle.hpp"

namespace korvel::framework {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

bool confirm_natively(AppHandle& app, const std::string& title, const std::string& text,
                      const std::string& accept_label) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto result = answer->get_future();
    // The strings are captured by reference, which holds because the caller's frame waits in
    // result.get(). The promise is captured by value, as the dialog's handler may still hold it
    // after that frame has returned.
    app.run_on_main([&, answer] {
        // Passing the texts through "%s" keeps a percent sign in them from being read as a format.
        GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                                title.c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dlg), "_Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dlg), accept_label.c_str(), GTK_RESPONSE_ACCEPT);
        // Return and Escape answer Cancel: only a deliberate choice of the accept button approves.
        gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_CANCEL);
        auto* held = new std::shared_ptr<std::promise<bool>>(answer);
        // The response handler answers and empties the pointer; the closure's destroy callback
        // answers false if nothing has, then frees it. Without the reset a second set_value would
        // throw.
        g_signal_connect_data(
            dlg, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                auto* p = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
                if (*p) {
                    (*p)->set_value(response == GTK_RESPONSE_ACCEPT);
                    p->reset();
                }
                gtk_window_destroy(GTK_WINDOW(d));
            }),
            held,
            [](gpointer data, GClosure*) {
                auto* p = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
                if (*p) (*p)->set_value(false);
                delete p;
            },
            GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dlg));
    });
    return result.get();
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace korvel::framework
