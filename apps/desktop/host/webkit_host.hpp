#pragma once
// The window layer: one GTK window holding a WebKitWebView on the program's own secure scheme,
// the command bridge (script messages with reply), events and answers through one FIFO drained
// on the GTK thread, navigation locked to the program's origin, the opener and the clipboard.

#include "host/app_context.hpp"
#include "host/delivery_queue.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::host {

struct HostOptions {
    // Let WebKitWebDriver drive the window (the view is created controlled by automation).
    bool automation = false;
    // A listening socket on which later starts ask for the window to come to the front (-1: none).
    int present_listener = -1;
    // Called, on whichever thread met it, when the connection to the X display is lost (a logout,
    // the X server ending): it does what the window's close does after the event loop, and ends
    // the process without returning.
    void (*display_lost)() = nullptr;
};

using CommandHandler = void (*)(Invoke&&);
// Called on the window's thread each time a page is committed to the window (the first load, a
// reload, the page loaded again after its process died), before that page can call anything.
using PageLoadHandler = void (*)(App&);

class WebKitHost final : public EventSink {
public:
    explicit WebKitHost(HostOptions options);
    ~WebKitHost() override;
    WebKitHost(const WebKitHost&) = delete;
    WebKitHost& operator=(const WebKitHost&) = delete;

    // The opener (open an address or a path, reveal items) and the clipboard (read and write
    // text): the page may call only the host commands of the facilities added.
    void add_opener();
    void add_clipboard();

    // The program the page's commands reach, and what it does when a new page comes.
    void attach(App& app, CommandHandler handler, PageLoadHandler page_loaded);

    // Any thread; queues the event behind everything produced before it.
    void emit(std::string event, std::string payload_json) override;
    // Session output: the page gives its size back on its credit channel once it has absorbed it.
    bool emit_counted(std::string event, Bytes bytes) override;

    // Initialises GTK, creates the window from the context and runs the event loop until the
    // window closes, or until SIGTERM, SIGINT or SIGHUP comes, which close the window as the user
    // does. Returns the error text when the host cannot run.
    std::optional<std::string> run(AppContext context);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::host
