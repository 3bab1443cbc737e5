// The Linux "Open with" chooser: a GTK application chooser shown on the GTK main thread. The
// starter looks up the file's type where it is called (a worker: the look may read the file, and
// a file system may hang), then only queues the chooser for the window's thread and returns; the
// chooser launches the picked program itself.

#include "files/open_with.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace ostrel {

namespace {

struct ChooserJob {
    GFile* file;  // owned
    std::string content_type;
};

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

// On the window's thread: the chooser for the type looked up before, headed with the file's name
// as GTK heads a chooser made for a file (which would look the type up here).
gboolean show_chooser(gpointer data) {
    std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
    GtkWidget* dialog =
        gtk_app_chooser_dialog_new_for_content_type(nullptr, static_cast<GtkDialogFlags>(0), job->content_type.c_str());
    char* name = g_file_get_basename(job->file);
    char* heading = g_markup_printf_escaped(g_dgettext("gtk30", "Opening “%s”."), name ? name : "");
    gtk_app_chooser_dialog_set_heading(GTK_APP_CHOOSER_DIALOG(dialog), heading);
    g_free(heading);
    g_free(name);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), job->file);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> start_gtk_open_with(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileInfo* info =
        g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, &error);
    if (info == nullptr) {
        std::string text = error ? error->message : "cannot look at " + path;
        if (error) g_error_free(error);
        g_object_unref(file);
        return text;
    }
    const char* type = g_file_info_get_content_type(info);
    auto* job = new ChooserJob{file, type ? type : "application/octet-stream"};
    g_object_unref(info);
    g_main_context_invoke(nullptr, show_chooser, job);
    return std::nullopt;
}

}  // namespace ostrel
