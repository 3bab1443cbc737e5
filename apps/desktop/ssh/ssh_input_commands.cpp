// ssh_write, ssh_broadcast, ssh_resize, ssh_disconnect: input for the running SSH sessions.
#include "ssh/ssh_commands.hpp"

#include "sessions/session_input.hpp"
#include "ssh/ssh_state.hpp"

namespace ostrel {

// Plain functions, not coroutines: see session_input.hpp.

asio::awaitable<Json> ssh_write(Call& c) { return session_write(c, c.app.state<SshState>()->sessions); }

asio::awaitable<Json> ssh_broadcast(Call& c) { return session_broadcast(c, c.app.state<SshState>()->sessions); }

asio::awaitable<Json> ssh_resize(Call& c) { return session_resize(c, c.app.state<SshState>()->sessions); }

asio::awaitable<Json> ssh_disconnect(Call& c) {
    std::string id = c.args.text("id");
    auto state = c.app.state<SshState>();
    state->sftp_clients.remove(id);  // the map's share is dropped here, outside the lock
    return session_disconnect(state->sessions, id);
}

}  // namespace ostrel
