#pragma once
// The running Telnet sessions: id -> command sender, behind one lock.

#include "lib/app.hpp"
#include "sessions/reader_task.hpp"
#include "sessions/session_map.hpp"
#include "ostrel/session_messages.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

struct TelnetState {
    SessionMap<SessionCommand> sessions;
};

// A clone of the session's command sender; fails with "no such session: {id}" (CommandError).
Sender<SessionCommand> telnet_session_sender(TelnetState& state, std::string_view id);

// Starts the session's reader task; at its end it removes the id from `sessions`.
void telnet_reader_task(App& app, std::string id, Receiver<SessionEvent> events, std::unique_ptr<SessionLog> log);

}  // namespace ostrel
