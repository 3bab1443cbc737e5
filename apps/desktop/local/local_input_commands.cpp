// local_write, local_resize, local_disconnect: input for the running local shells.
#include "local/local_commands.hpp"

#include "sessions/session_input.hpp"
#include "local/local_state.hpp"

namespace ostrel {

// Plain functions, not coroutines: see session_input.hpp.

asio::awaitable<Json> local_write(Call& c) { return session_write(c, c.app.state<LocalState>()->sessions); }

asio::awaitable<Json> local_resize(Call& c) { return session_resize(c, c.app.state<LocalState>()->sessions); }

asio::awaitable<Json> local_disconnect(Call& c) {
    std::string id = c.args.text("id");
    return session_disconnect(c.app.state<LocalState>()->sessions, id);
}

}  // namespace ostrel
