// telnet_connect: opens a Telnet session, registers it and starts its reader task.
#include "lib/json_reader.hpp"
#include "lib/page_sessions.hpp"
#include "logs/session_log.hpp"
#include "ostrel/telnet/telnet_session.hpp"
#include "ostrel/vault/new_id.hpp"
#include "telnet/telnet_commands.hpp"
#include "telnet/telnet_state.hpp"

#include <algorithm>
#include <limits>

namespace ostrel {

namespace jr = json_read;

namespace {

struct TelnetConnectOpts {
    std::string host;
    std::uint16_t port = 0;
    bool log = false;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};

class TelnetConnectOptsDecoder final : public jr::Decoder {
public:
    explicit TelnetConnectOptsDecoder(TelnetConnectOpts& o)
        : host_([&o](std::string_view v) { o.host = v; }),
          port_([&o](std::uint16_t v) { o.port = v; }),
          log_(o.log),
          cols_(o.cols),
          rows_(o.rows) {}
    std::unique_ptr<jr::Frame> object() override {
        return std::make_unique<jr::StructFrame>(std::vector<jr::StructFrame::Field>{
            {"host", &host_, true},
            {"port", &port_, true},
            {"log", &log_, false},
            {"cols", &cols_, true},
            {"rows", &rows_, true},
        });
    }
    std::string expected() const override { return "struct TelnetConnectOpts"; }

private:
    jr::TextDecoder host_;
    jr::U16Decoder port_;
    jr::BoolDecoder log_;
    jr::U32Decoder cols_, rows_;
};

TelnetConnectOpts read_opts(const Json& value) {
    TelnetConnectOpts opts;
    TelnetConnectOptsDecoder decoder(opts);
    jr::read_json_value(value, decoder);
    return opts;
}

}  // namespace

asio::awaitable<Json> telnet_connect(Call& c) {
    TelnetConnectOpts opts = c.args.record("opts", [](Json& v) { return read_opts(v); });
    App& app = c.app;
    const std::uint32_t cols = std::max<std::uint32_t>(opts.cols, 2);
    const std::uint32_t rows = std::max<std::uint32_t>(opts.rows, 2);

    auto open = telnet::open_telnet_session(opts.host, opts.port, cols, rows);  // awaited apart: see the Telnet session
    auto opened = co_await std::move(open);
    if (auto* error = std::get_if<std::string>(&opened)) throw CommandError{*error};
    auto session = std::move(std::get<SessionHandle<>>(opened));

    std::string id = vault::new_id();
    std::unique_ptr<SessionLog> log;
    if (opts.log) {
        auto log_opened = open_session_log("telnet", opts.host, opts.port);
        // On failure both channel ends go with `session`: the task finds its command channel
        // closed and ends, closing the connection.
        if (!log_opened.log) throw CommandError{log_opened.error};
        log = std::move(log_opened.log);
    }
    Json reply = Json::object();
    reply["sessionId"] = id;
    if (log) reply["logFile"] = log->path_text();

    register_session(c, app.state<TelnetState>()->sessions, id, session.commands);
    telnet_reader_task(app, id, std::move(session.events), std::move(log));
    co_return reply;
}

}  // namespace ostrel
