/*
 * Wraps GIO and GLib to check an address's scheme, launch the default handler, or spawn a named
 * program with an absolute path. Asks the file manager to show items over the session D-Bus,
 * falling back to opening each parent folder. GError, g_free strings and GObjects are held by
 * unique_ptr deleters so every return path releases them.
 */
#include "host/opener.hpp"

#include <gio/gio.h>

#include <array>
#include <memory>

namespace ostrel::host {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFree>;

struct UnrefObject {
    void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, UnrefObject>;

std::optional<std::string> launch_default(const char* uri) {
    GError* raw = nullptr;
    // On success raw stays null and there is nothing to free.
    if (g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return std::nullopt;
    ErrorPtr error(raw);
    // Fallback text for a failure that set no error.
    return std::string(error ? error->message : "unable to open");
}

// Fills uri and returns nothing, or returns the error text for an empty path; callers use uri only
// after checking.
std::optional<std::string> file_uri(const std::string& path, CharPtr& uri) {
    if (path.empty()) return std::string("path is empty");
    ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    uri.reset(g_file_get_uri(file.get()));
    return std::nullopt;
}

}  // namespace

bool is_openable_url(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view rest = url.substr(colon + 1);
    if (scheme == "mailto" || scheme == "tel") return true;
    // Needs "//" and at least one more character, so "https:" and "http:/x" are refused.
    if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
    return false;
}

std::optional<std::string> open_url(const std::string& url) {
    if (!is_openable_url(url)) return "url not allowed: " + url;
    return launch_default(url.c_str());
}

std::optional<std::string> open_path(const std::string& path, const std::optional<std::string>& with) {
    if (path.empty()) return std::string("path is empty");
    if (with) {
        if (with->empty()) return std::string("program name is empty");
        // The absolute form, so that a path cannot be read as one of the program's options.
        ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
        CharPtr absolute(g_file_get_path(file.get()));
        if (!absolute) return "not a local path: " + path;
        // The program, then the absolute path, null-terminated; no shell reads the path.
        std::array<char*, 3> argv{const_cast<char*>(with->c_str()), absolute.get(), nullptr};
        GError* raw = nullptr;
        // A bare program name is searched on PATH, and the child's stdin is /dev/null.
        GSpawnFlags flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
        if (g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &raw))
            return std::nullopt;
        ErrorPtr error(raw);
        return std::string(error ? error->message : "unable to start " + *with);
    }
    CharPtr uri;
    if (auto error = file_uri(path, uri)) return error;
    return launch_default(uri.get());
}

std::optional<std::string> reveal_items(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::string("no items to reveal");
    std::vector<CharPtr> uris;
    for (const auto& path : paths) {
        CharPtr uri;
        // Any empty path aborts before the bus is touched.
        if (auto error = file_uri(path, uri)) return error;
        uris.push_back(std::move(uri));
    }

    GError* raw = nullptr;
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    // Any error is taken only to be freed; without a bus the fallback below runs.
    ErrorPtr bus_error(raw);
    if (bus) {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.get());
        raw = nullptr;
        // Waits up to 3000 ms; the builder is consumed by g_variant_new, and the startup id is
        // empty.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &raw);
        // A failed call's error is discarded and the fallback runs.
        ErrorPtr call_error(raw);
        if (reply) {
            g_variant_unref(reply);
            return std::nullopt;
        }
    }

    // No file manager on the bus: open each item's folder instead.
    for (const auto& path : paths) {
        ObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
        ObjectPtr<GFile> parent(g_file_get_parent(file.get()));
        // A path with no parent, such as "/", is opened itself.
        CharPtr uri(g_file_get_uri(parent ? parent.get() : file.get()));
        // The first failure stops the loop; folders already opened stay open.
        if (auto error = launch_default(uri.get())) return error;
    }
    return std::nullopt;
}

}  // namespace ostrel::host
