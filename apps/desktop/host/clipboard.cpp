/*
 * Wraps GtkClipboard to read the clipboard or the primary selection asynchronously, and to write
 * the clipboard.
 */
#include "host/clipboard.hpp"

#include <gtk/gtk.h>

namespace ostrel::host {

namespace {

void read_text_of(GdkAtom selection, std::function<void(std::string)> done) {
    // The callback moves to the heap because GTK hands only a raw pointer to the reply. The reply
    // deletes it after its single call.
    auto* pending = new std::function<void(std::string)>(std::move(done));
    gtk_clipboard_request_text(
        gtk_clipboard_get(selection),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // A lambda with no captures converts to GTK's C callback type, and a null text becomes
            // "".
            auto* callback = static_cast<std::function<void(std::string)>*>(data);
            (*callback)(text ? std::string(text) : std::string());
            delete callback;
        },
        pending);
}

}  // namespace

void read_clipboard_text(std::function<void(std::string)> done) {
    read_text_of(GDK_SELECTION_CLIPBOARD, std::move(done));
}

void read_primary_text(std::function<void(std::string)> done) {
    read_text_of(GDK_SELECTION_PRIMARY, std::move(done));
}

void write_clipboard_text(const std::string& text) {
    // The byte length is passed explicitly rather than relying on a terminator.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
}

}  // namespace ostrel::host
