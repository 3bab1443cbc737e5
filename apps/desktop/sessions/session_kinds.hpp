#pragma once
// The terminal session kinds, each described once:
//   name       prefixes the kind's commands ("{name}_connect", "{name}_write", ...) and events
//              ("{name}-data-{id}", "{name}-closed-{id}");
//   Command    what the input commands send the session task;
//   State      the kind's managed state: `sessions` (id -> command sender) and `forget(id)`, which
//              lets go of whatever else the state keeps for a session that is leaving;
//   connect    the kind's own "{name}_connect";
//   broadcast  whether the kind has "{name}_broadcast".

#include "lib/command.hpp"
#include "sessions/session_map.hpp"
#include "ssh/ssh_connect.hpp"
#include "ssh/ssh_state.hpp"
#include "ostrel/session_messages.hpp"

#include <string_view>

namespace ostrel {

// The state of a kind that keeps nothing but its running sessions.
template <class Kind>
struct SessionState {
    SessionMap<typename Kind::Command> sessions;
    void forget(std::string_view) {}
};

// A kind whose sessions take the common session commands, have no broadcast and whose state
// keeps nothing else.
template <class Kind>
struct PlainSessionKind {
    using Command = SessionCommand;
    using State = SessionState<Kind>;
    static constexpr bool broadcast = false;
};

struct SshKind {
    static constexpr std::string_view name = "ssh";
    using Command = ssh::SshCommand;
    using State = SshState;
    static constexpr TaskBody connect = ssh_connect;
    static constexpr bool broadcast = true;
};

// Answers {"sessionId","logFile"?}; every other outcome is an error text.
asio::awaitable<Json> telnet_connect(Call& c);
asio::awaitable<Json> local_connect(Call& c);

struct TelnetKind : PlainSessionKind<TelnetKind> {
    static constexpr std::string_view name = "telnet";
    static constexpr TaskBody connect = telnet_connect;
};

// The local shell.
struct LocalKind : PlainSessionKind<LocalKind> {
    static constexpr std::string_view name = "local";
    static constexpr TaskBody connect = local_connect;
};

using TelnetState = TelnetKind::State;
using LocalState = LocalKind::State;

}  // namespace ostrel
