/*
 * Shows a start-up error text in a GTK message window and blocks until the user closes it.
 */
#include "host/start_message.hpp"

#include <gtk/gtk.h>

namespace ostrel::host {

void show_start_message(const std::string& text) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    // Passed through "%s" so any percent signs in the text print as they are.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Ostrel");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // Runs its own nested loop until Close is pressed.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace ostrel::host
