// telnet_write, telnet_resize, telnet_disconnect: input for the running Telnet sessions.
#include "telnet/telnet_commands.hpp"

#include "sessions/session_input.hpp"
#include "telnet/telnet_state.hpp"

namespace ostrel {

// Plain functions, not coroutines: see session_input.hpp.

asio::awaitable<Json> telnet_write(Call& c) { return session_write(c, c.app.state<TelnetState>()->sessions); }

asio::awaitable<Json> telnet_resize(Call& c) { return session_resize(c, c.app.state<TelnetState>()->sessions); }

asio::awaitable<Json> telnet_disconnect(Call& c) {
    std::string id = c.args.text("id");
    return session_disconnect(c.app.state<TelnetState>()->sessions, id);
}

}  // namespace ostrel
