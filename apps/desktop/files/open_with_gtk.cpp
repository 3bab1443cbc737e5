// The Linux "Open with" chooser: a GTK application chooser shown on the GTK main thread. The
// command only queues it and returns; the chooser launches the picked program itself.

#include "files/open_with.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace ostrel {

namespace {

void on_response(GtkDialog* dialog, gint response, gpointer user) {
    auto* file = static_cast<GFile*>(user);
    if (response == GTK_RESPONSE_OK) {
        if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog))) {
            GList files = {file, nullptr, nullptr};
            g_app_info_launch(app, &files, nullptr, nullptr);
            g_object_unref(app);
        }
    }
    g_object_unref(file);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean show_chooser(gpointer data) {
    std::unique_ptr<std::string> path(static_cast<std::string*>(data));
    GFile* file = g_file_new_for_path(path->c_str());
    GtkWidget* dialog = gtk_app_chooser_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), file);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), file);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> start_gtk_open_with(const std::string& path) {
    g_main_context_invoke(nullptr, show_chooser, new std::string(path));
    return std::nullopt;
}

}  // namespace ostrel
