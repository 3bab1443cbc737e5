/*
 * Thin local-shell wrappers over the shared session helpers: a sender looked up in LocalState's
 * map, and a reader task whose end removes its id from that map.
 */
#include "local/local_state.hpp"

#include "sessions/session_input.hpp"

namespace ostrel {

Sender<SessionCommand> local_session_sender(LocalState& state, std::string_view id) {
    return session_sender(state.sessions, id);
}

void local_reader_task(App& app, std::string id, Receiver<SessionEvent> events, std::unique_ptr<SessionLog> log) {
    auto state = app.state<LocalState>();
    start_reader_task(app, "local", std::move(id), std::move(events), std::move(log),
                      [state](const std::string& gone) { state->sessions.remove(gone); });
}

}  // namespace ostrel
