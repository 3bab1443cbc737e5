#pragma once
// The reader task beside every terminal session: turns the session's events into events for the
// page ("{kind}-data-{id}" with Base64 output, "{kind}-closed-{id}" with the reason), appends the
// output to the session log, and unregisters the session once it has ended.

#include "lib/app.hpp"
#include "logs/session_log.hpp"
#include "ostrel/session_messages.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel {

// Starts the reader task, detached on the app's runtime. `kind` is the session kind's name;
// `log` is the session log opened by the connect command, or null; the task is its only writer
// and closes it at the end. `unregister` removes the id from the kind's state and runs only after
// the closed event (or at once when the event channel ends without one).
void start_reader_task(App& app, std::string_view kind, std::string id, Receiver<SessionEvent> events,
                       std::unique_ptr<SessionLog> log, std::function<void(const std::string&)> unregister);

// The reader task of a session of `Kind` (see session_kinds.hpp): at its end the id leaves the
// kind's `sessions`, then whatever else its state keeps for it.
template <class Kind>
void start_reader_task(App& app, std::string id, Receiver<SessionEvent> events, std::unique_ptr<SessionLog> log) {
    auto state = app.state<typename Kind::State>();
    start_reader_task(app, Kind::name, std::move(id), std::move(events), std::move(log), [state](const std::string& gone) {
        state->sessions.remove(gone);
        state->forget(gone);
    });
}

}  // namespace ostrel
