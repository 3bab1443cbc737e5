// telnet_connect: opens a Telnet session, registers it and starts its reader task.
#include "sessions/page_sessions.hpp"
#include "logs/session_log.hpp"
#include "ostrel/telnet/telnet_session.hpp"
#include "ostrel/vault/new_id.hpp"
#include "telnet/telnet_commands.hpp"
#include "telnet/telnet_connect_opts.hpp"
#include "telnet/telnet_state.hpp"

#include <algorithm>
#include <limits>

namespace ostrel {

asio::awaitable<Json> telnet_connect(Call& c) {
    TelnetConnectOpts opts = c.args.record("opts", read_telnet_connect_opts);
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
