#pragma once
// The running local shells: id -> command sender, behind one lock.

#include "lib/app.hpp"
#include "sessions/reader_task.hpp"
#include "sessions/session_map.hpp"
#include "ostrel/session_messages.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

struct LocalState {
    SessionMap<SessionCommand> sessions;
};

// A clone of the session's command sender; fails with "no such session: {id}" (CommandError).
Sender<SessionCommand> local_session_sender(LocalState& state, std::string_view id);

// Starts the session's reader task; at its end it removes the id from `sessions`.
void local_reader_task(App& app, std::string id, Receiver<SessionEvent> events, std::unique_ptr<SessionLog> log);

}  // namespace ostrel
