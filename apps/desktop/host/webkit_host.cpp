#include "host/webkit_host.hpp"

#include "host/credit_message.hpp"
#include "host/host_commands.hpp"
#include "host/memory_return.hpp"
#include "host/download_target.hpp"
#include "host/origin.hpp"
#include "host/page_extension.hpp"
#include "host/page_interface.hpp"
#include "host/present_server.hpp"
#include "lib/data_dir.hpp"
#include "host/scheme_handler.hpp"
#include "host/single_instance.hpp"
#include "ostrel/atomic_file.hpp"
#include "ostrel/secret.hpp"

#include <asio/post.hpp>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace ostrel::host {

namespace {

constexpr const char* kBridgeName = "ipc";
// The page's own channel for giving back session output it has absorbed (no reply, not a command).
constexpr const char* kCreditName = "credit";

// What ends the process when the X display is gone (HostOptions::display_lost).
void (*display_lost_handler)() = nullptr;

// Xlib calls this, instead of GDK's handler that ends the process at once, when the connection
// to the display breaks. Returning would let Xlib end the process: the handler does not return.
int on_x_io_error(Display*) {
    std::fputs("Ostrel: the connection to the display was lost\n", stderr);
    if (display_lost_handler) display_lost_handler();
    std::_Exit(1);
}

// The answer envelope the page interface unwraps: a success carries the value, a failure the
// error text itself.
std::string envelope(const PageAnswer& answer) {
    return answer.ok ? R"({"ok":true,"value":)" + answer.value_json + "}"
                     : R"({"ok":false,"error":)" + answer.value_json + "}";
}

}  // namespace

struct WebKitHost::Impl {
    explicit Impl(HostOptions o) : options(std::move(o)) {}

    HostOptions options;
    App* app = nullptr;
    CommandHandler handler = nullptr;
    PageLoadHandler page_loaded = nullptr;
    AppContext context;
    Facilities facilities;

    DeliveryQueue queue{[this] { schedule_drain(); }};
    // When the window thread last drained the queue (steady clock ticks; written by it, read by
    // whichever thread wakes the queue).
    std::atomic<std::chrono::steady_clock::rep> last_drain{0};

    // Window thread only.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
    };
    std::unordered_map<std::uint64_t, Pending> pending;
    std::uint64_t next_call = 1;

    // Later starts on the same data directory, read on a thread of their own.
    std::unique_ptr<PresentServer> present_server;

    Responder responder_for(std::uint64_t call) {
        return Responder([this, call](bool ok, std::string json) {
            queue.push(PageAnswer{call, ok, std::move(json)});
        });
    }

    void schedule_drain() {
        using Clock = std::chrono::steady_clock;
        const auto delay = drain_delay(Clock::time_point(Clock::duration(last_drain.load())), Clock::now());
        if (delay.count() == 0)
            g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
        else
            g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &Impl::drain, this, nullptr);
    }

    static gboolean drain(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->last_drain.store(std::chrono::steady_clock::now().time_since_epoch().count());
        auto items = self->queue.take();
        if (!self->view) self->give_back(items);  // no page will absorb them
        bool large = false;
        {
            auto deliveries = plan_deliveries(std::move(items));
            for (auto& delivery : deliveries) {
                if (auto* batch = std::get_if<EventBatch>(&delivery)) {
                    self->deliver_events(*batch);
                } else {
                    const auto& answer = std::get<PageAnswer>(delivery);
                    large = large || answer.value_json.size() >= kLargeAnswerBytes;
                    self->answer(answer);
                }
            }
        }
        // Once a large answer and what was built for it are freed, the memory goes back.
        if (large && self->app) give_memory_back_soon(self->app->runtime().blocking_pool());
        return G_SOURCE_REMOVE;
    }

    // The batch goes to the page's process as one message, handed there to the page interface
    // by the program's extension: its text for JSON.parse, its output as bytes. The text is valid
    // UTF-8, as every payload is written with invalid bytes replaced.
    void deliver_events(EventBatch& batch) {
        if (!view) return;
        auto* output = new Bytes(std::move(batch.output));
        GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, output->data(), output->size(), TRUE,
                                                  [](gpointer p) { delete static_cast<Bytes*>(p); }, output);
        GVariant* params = g_variant_new("(s@ay)", batch.json.c_str(), bytes);
        webkit_web_view_send_message_to_page(view, webkit_user_message_new(kDeliverMessage, params), nullptr,
                                             nullptr, nullptr);
    }

    void give_back(const std::vector<PageItem>& items) {
        if (!app) return;
        for (const auto& item : items)
            if (auto* event = std::get_if<PageEvent>(&item); event && event->output)
                app->credit().give(event->name, event->output->size());
    }

    // ---- output credit from the page ----

    static void on_credit(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        static_cast<Impl*>(data)->receive_credit(webkit_javascript_result_get_js_value(result));
    }

    void receive_credit(JSCValue* value) {
        const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
        if (!app || !page || !is_own_origin(page) || !jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        auto message = read_credit_message(text);
        g_free(text);
        if (!message) return;
        if (message->reset) app->credit().give_all();
        for (const auto& [event, size] : message->given) app->credit().give(event, size);
    }

    void answer(const PageAnswer& answer) {
        auto it = pending.find(answer.call);
        if (it == pending.end()) return;
        Pending p = it->second;
        pending.erase(it);
        // Handed over as JSON text and parsed by the page interface: a value made here would reach
        // the page with its object keys in another order.
        std::string text = envelope(answer);
        JSCValue* value = jsc_value_new_string(p.js, text.c_str());
        webkit_script_message_reply_return_value(p.reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.js);
    }

    // ---- the command bridge ----

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        static_cast<Impl*>(data)->receive(value, reply);
        return TRUE;
    }

    void receive(JSCValue* value, WebKitScriptMessageReply* reply) {
        std::uint64_t call = next_call++;
        pending.emplace(call, Pending{webkit_script_message_reply_ref(reply),
                                      static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)))});
        Responder responder = responder_for(call);

        const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
        if (!page || !is_own_origin(page)) {
            responder.reject("the command bridge answers only pages of " + std::string(kOrigin));
            return;
        }
        Json message;
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            message = Json::parse(text, nullptr, false);
            // The call's text may carry a password or a stored secret: wiped before it is freed.
            wipe(text, std::strlen(text));
            g_free(text);
        }
        if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
            responder.reject("malformed call from the page");
            return;
        }
        std::string name = message["name"].get<std::string>();
        Json args = message.contains("args") ? std::move(message["args"]) : Json::object();

        if (is_host_command_name(name)) {
            run_host_command(name, args, responder, facilities);
            return;
        }
        if (!handler || !app) {
            responder.reject("Command " + name + " not found");
            return;
        }
        handler(Invoke{std::move(name), std::move(args), responder, app});
    }

    // ---- the scheme ----

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->serve(request);
    }

    void serve(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (!uri || !is_own_origin(uri)) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        SchemeResponse response;
        try {
            response = serve_request(context, path ? path : "");
        } catch (const std::exception& e) {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", e.what());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        auto* body = new std::string(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
        webkit_uri_scheme_response_set_content_type(answer, response.media_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", response.media_type.c_str());
        for (const auto& [key, value] : response.headers) soup_message_headers_append(headers, key.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // ---- navigation ----

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (uri && is_own_blob(uri)) {
                    webkit_policy_decision_download(decision);
                    return TRUE;
                }
                if (uri && navigation_allowed(uri))
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                webkit_policy_decision_ignore(decision);
                return TRUE;
            default:
                return FALSE;
        }
    }

    // ---- downloads ----

    // The page's downloads go to the user's download folder, never over an existing file, and
    // the page is told how each one ended. The folder is made and a free name found on the blocking
    // pool (the folder's disk may hang); the engine waits for the destination, set back on the
    // window's thread.
    struct DownloadTarget {
        WebKitDownload* download;  // a reference of its own
        std::string target;
    };

    static gboolean on_download_target(gpointer data) {
        std::unique_ptr<DownloadTarget> found(static_cast<DownloadTarget*>(data));
        webkit_download_set_destination(found->download, found->target.c_str());
        g_object_unref(found->download);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->app) return FALSE;  // the engine's own choice, in the download folder
        const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        std::filesystem::path folder = dir ? dir : g_get_home_dir();
        webkit_download_set_allow_overwrite(download, FALSE);
        auto job = [download = WEBKIT_DOWNLOAD(g_object_ref(download)), folder = std::move(folder),
                    name = std::string(suggested ? suggested : "")] {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            auto* found = new DownloadTarget{download, unique_download_path(folder, name).string()};
            g_main_context_invoke(nullptr, &Impl::on_download_target, found);
        };
        asio::post(self->app->runtime().blocking_pool(), std::move(job));
        return TRUE;
    }

    // The engine's text of a failed download, kept on it until its end.
    static constexpr const char* kDownloadError = "ostrel-download-error";

    static void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
        g_object_set_data_full(G_OBJECT(download), kDownloadError,
                               g_strdup(error && error->message ? error->message : "download failed"), g_free);
    }

    // Every download ends here, a failed one too (after its failure): the page learns how, so
    // that it reports a file written only when it was.
    static void on_download_finished(WebKitDownload* download, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const auto* failed = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadError));
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* url = request ? webkit_uri_request_get_uri(request) : nullptr;
        const char* destination = webkit_download_get_destination(download);
        std::string path = destination ? destination : "";
        if (path.starts_with("file://")) {
            if (gchar* local = g_filename_from_uri(destination, nullptr, nullptr)) {
                path = local;
                g_free(local);
            }
        }
        std::string address = url ? url : "";
        if (!failed || path.empty() || !self->app) {
            std::optional<std::string> error;
            if (failed) error = std::string(failed);
            self->queue.push(PageEvent{std::string(kDownloadEndedEvent), download_ended_payload(address, path, error)});
            return;
        }
        // Why it failed, as the folder shows it, is looked up on the blocking pool (the folder's
        // disk may hang).
        auto job = [self, address = std::move(address), path = std::move(path), failed = std::string(failed)] {
            std::optional<std::string> error = download_failure_text(path, failed);
            self->queue.push(PageEvent{std::string(kDownloadEndedEvent), download_ended_payload(address, path, error)});
        };
        asio::post(self->app->runtime().blocking_pool(), std::move(job));
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
    }

    // ---- menus ----

    // The page shows only its own menus. The engine's menu (reload, back, inspect...) never
    // opens; in an editable field it keeps its editing entries, and only those.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) {
        if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* at = items; at; at = at->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(at->data);
            switch (webkit_context_menu_item_get_stock_action(item)) {
                case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                    break;
                default:
                    webkit_context_menu_remove(menu, item);
            }
        }
        g_list_free(items);
        return webkit_context_menu_get_n_items(menu) == 0;
    }

    // ---- later starts on the same data directory ----

    struct PresentCall {
        Impl* self;
        std::string startup_id;
        local::UniqueFd connection;
    };

    // On the window's thread: the window comes to the front, then the later start hears so.
    static gboolean on_present_request(gpointer data) {
        std::unique_ptr<PresentCall> call(static_cast<PresentCall*>(data));
        if (GtkWidget* window = call->self->window) {
            if (!call->startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(window), call->startup_id.c_str());
            gtk_window_present(GTK_WINDOW(window));
        }
        answer_present_request(call->connection.get());
        return G_SOURCE_REMOVE;
    }

    void serve_present_requests() {
        present_server = std::make_unique<PresentServer>(
            options.present_listener, [this](std::string startup_id, local::UniqueFd connection) {
                g_idle_add(&Impl::on_present_request, new PresentCall{this, std::move(startup_id), std::move(connection)});
            });
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static void on_close(WebKitWebView*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->window) gtk_widget_destroy(self->window);
    }

    // A new page (a reload, or the page loaded again below) has taken the window: the previous
    // page is gone, and with it the program's view of its sessions.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (event == WEBKIT_LOAD_COMMITTED && self->app && self->page_loaded) self->page_loaded(*self->app);
    }

    // A crashed page process leaves an empty window: load the page again.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_load_uri(view, std::string(kStartUrl).c_str());
    }

    // SIGTERM, SIGINT, SIGHUP (a logout, a shutdown, Ctrl+C): the window closes as the user
    // closes it, and the program ends by the same path.
    static gboolean on_end_signal(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->window)
            gtk_widget_destroy(self->window);
        else
            gtk_main_quit();
        return G_SOURCE_CONTINUE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->window = nullptr;
        self->view = nullptr;
        gtk_main_quit();
    }

    // ---- automation (WebKitWebDriver) ----

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<Impl*>(data)->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->context.identity.product_name.c_str());
        webkit_application_info_set_version(info, static_cast<guint64>(self->context.identity.version_major),
                                            static_cast<guint64>(self->context.identity.version_minor),
                                            static_cast<guint64>(self->context.identity.version_patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }

    std::optional<std::string> run() {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &Impl::on_end_signal, this);
        if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
        if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
            display_lost_handler = options.display_lost;
            XSetIOErrorHandler(&on_x_io_error);
        }
        g_set_prgname(context.identity.identifier.c_str());
        g_set_application_name(context.identity.product_name.c_str());

        // The engine's own data (the page's local storage, caches) in folders of its own under the
        // user's XDG data and cache folders: never in the program's data directory, which
        // start-up leaves alone, nor in the working folder.
        // Relative XDG values are ignored (GLib would take them relative to the working folder).
        const auto or_glib = [](std::filesystem::path p, const char* glib) { return p.empty() ? glib : p; };
        const std::filesystem::path website_data =
            or_glib(user_data_home(), g_get_user_data_dir()) / context.identity.identifier;
        const std::filesystem::path website_cache =
            or_glib(user_cache_home(), g_get_user_cache_dir()) / context.identity.identifier;
        for (const auto& dir : {website_data, website_cache})
            if (auto error = create_private_dirs(dir)) return "cannot create " + dir.string() + ": " + *error;
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", website_data.c_str(), "base-cache-directory", website_cache.c_str(), nullptr);
        WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        std::error_code error;
        const std::filesystem::path extension =
            std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / kPageExtensionDir;
        if (!std::filesystem::is_regular_file(extension / kPageExtensionFile, error))
            return "cannot find the page's extension " + (extension / kPageExtensionFile).string();
        webkit_web_context_set_web_extensions_directory(web, extension.c_str());
        webkit_web_context_register_uri_scheme(web, std::string(kScheme).c_str(), &Impl::on_scheme_request, this,
                                               nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
        g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), this);
        if (options.automation) {
            webkit_web_context_set_automation_allowed(web, TRUE);
            g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        WebKitUserScript* script =
            webkit_user_script_new(page_interface_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);
        g_signal_connect(content, "script-message-received::credit", G_CALLBACK(on_credit), this);
        webkit_user_content_manager_register_script_message_handler(content, kCreditName);

        WebKitSettings* settings = webkit_settings_new_with_settings(
            "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
            "enable-write-console-messages-to-stdout", options.automation ? TRUE : FALSE, nullptr);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        g_object_unref(content);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view, "close", G_CALLBACK(on_close), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), context.window.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(context.window.width),
                                    static_cast<int>(context.window.height));
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                                   kIconSize, kIconSize * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

        webkit_web_view_load_uri(view, std::string(kStartUrl).c_str());
        gtk_widget_show_all(window);
        if (options.present_listener >= 0) serve_present_requests();
        gtk_main();
        return std::nullopt;
    }
};

WebKitHost::WebKitHost(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebKitHost::~WebKitHost() = default;

void WebKitHost::add_opener() { impl_->facilities.add(Facility::Opener); }

void WebKitHost::add_clipboard() { impl_->facilities.add(Facility::Clipboard); }

void WebKitHost::attach(App& app, CommandHandler handler, PageLoadHandler page_loaded) {
    impl_->app = &app;
    impl_->handler = handler;
    impl_->page_loaded = page_loaded;
}

void WebKitHost::emit(std::string event, std::string payload_json) {
    impl_->queue.push(PageEvent{std::move(event), std::move(payload_json)});
}

bool WebKitHost::emit_counted(std::string event, Bytes bytes) {
    const bool counted = !bytes.empty();
    impl_->queue.push(PageEvent{std::move(event), {}, std::move(bytes)});
    return counted;
}

std::optional<std::string> WebKitHost::run(AppContext context) {
    impl_->context = std::move(context);
    return impl_->run();
}

}  // namespace ostrel::host
