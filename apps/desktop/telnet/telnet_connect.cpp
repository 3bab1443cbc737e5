// telnet_connect: opens a Telnet session, registers it and starts its reader task.
#include "ostrel/telnet/telnet_session.hpp"
#include "sessions/session_kinds.hpp"
#include "sessions/session_start.hpp"
#include "telnet/telnet_connect_opts.hpp"

#include <algorithm>

namespace ostrel {

asio::awaitable<Json> telnet_connect(Call& c) {
    TelnetConnectOpts opts = c.args.record("opts", read_telnet_connect_opts);
    const std::uint32_t cols = std::max<std::uint32_t>(opts.cols, 2);
    const std::uint32_t rows = std::max<std::uint32_t>(opts.rows, 2);

    auto open = telnet::open_telnet_session(opts.host, opts.port, cols, rows);  // awaited apart: see the Telnet session
    auto opened = co_await std::move(open);
    if (auto* error = std::get_if<std::string>(&opened)) throw CommandError{*error};
    // A failed log ends the session: its task finds its command channel closed and closes the
    // connection.
    co_return start_session<TelnetKind>(c, std::move(std::get<SessionHandle<>>(opened)),
                                        {opts.log, "telnet", opts.host, opts.port});
}

}  // namespace ostrel
