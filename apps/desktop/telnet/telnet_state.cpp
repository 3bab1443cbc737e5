/*
 * Telnet sessions use the shared session helpers: commands reach a session through its sender in
 * the state's map, and the reader task's end callback removes that session's id.
 */
#include "telnet/telnet_state.hpp"

#include "sessions/session_input.hpp"

namespace ostrel {

Sender<SessionCommand> telnet_session_sender(TelnetState& state, std::string_view id) {
    return session_sender(state.sessions, id);
}

void telnet_reader_task(App& app, std::string id, Receiver<SessionEvent> events, std::unique_ptr<SessionLog> log) {
    auto state = app.state<TelnetState>();
    start_reader_task(app, "telnet", std::move(id), std::move(events), std::move(log),
                      [state](const std::string& gone) { state->sessions.remove(gone); });
}

}  // namespace ostrel
