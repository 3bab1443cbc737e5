#include "host/host_commands.hpp"

#include "host/clipboard.hpp"
#include "host/opener.hpp"

#include <optional>
#include <thread>

namespace ostrel::host {

namespace {

struct HostCommandSpec {
    std::string_view name;
    Facility facility;
    // Called on the window thread: reads the arguments there, then answers on it or hands the
    // work and the responder to a thread of its own. Fails by throwing before it hands them on.
    void (*run)(Args& args, const Responder& responder);
};

void answer_with(const Responder& responder, const std::optional<std::string>& error) {
    if (error)
        responder.reject(*error);
    else
        responder.resolve(nullptr);
}

// The opener's calls may wait on D-Bus or a starting program: each runs off the window thread.

void open_url_command(Args& args, const Responder& responder) {  // {url}
    std::thread([url = args.text("url"), responder] { answer_with(responder, open_url(url)); }).detach();
}

void open_path_command(Args& args, const Responder& responder) {  // {path, with?}
    std::string path = args.text("path");
    auto with = args.optional_text("with");
    std::thread([path = std::move(path), with = std::move(with), responder] {
        answer_with(responder, open_path(path, with));
    }).detach();
}

void reveal_items_command(Args& args, const Responder& responder) {  // {paths: [..]}
    std::thread([paths = args.texts("paths"), responder] { answer_with(responder, reveal_items(paths)); }).detach();
}

// The clipboard's calls run on the window thread.

void read_text_command(Args&, const Responder& responder) {  // {} -> text
    read_clipboard_text([responder](std::string text) { responder.resolve(Json(std::move(text))); });
}

void read_primary_command(Args&, const Responder& responder) {  // {} -> text
    read_primary_text([responder](std::string text) { responder.resolve(Json(std::move(text))); });
}

void write_text_command(Args& args, const Responder& responder) {  // {text, label?}
    std::string text = args.text("text");
    (void)args.optional_text("label");
    write_clipboard_text(text);
    responder.resolve(nullptr);
}

constexpr HostCommandSpec kHostCommands[] = {
    {"opener:open_url", Facility::Opener, open_url_command},
    {"opener:open_path", Facility::Opener, open_path_command},
    {"opener:reveal_items", Facility::Opener, reveal_items_command},
    {"clipboard:read_text", Facility::Clipboard, read_text_command},
    {"clipboard:read_primary", Facility::Clipboard, read_primary_command},
    {"clipboard:write_text", Facility::Clipboard, write_text_command},
};

}  // namespace

void run_host_command(const std::string& name, Json& args, const Responder& responder, const Facilities& added) {
    for (const auto& spec : kHostCommands) {
        if (spec.name != name || !added.has(spec.facility)) continue;
        try {
            Args read(name, args);
            spec.run(read, responder);
        } catch (...) {
            responder.reject(current_error_text());
        }
        return;
    }
    responder.reject("host command " + name + " is not allowed");
}

}  // namespace ostrel::host
