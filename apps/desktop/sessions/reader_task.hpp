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

namespace ostrel {

// Starts the reader task, detached on the app's runtime. `kind` is "ssh", "telnet" or "local";
// `log` is the session log opened by the connect command, or null; the task is its only writer
// and closes it at the end. `unregister` removes the id from the kind's maps and runs only after
// the closed event (or at once when the event channel ends without one).
void start_reader_task(App& app, std::string_view kind, std::string id, Receiver<SessionEvent> events,
                       std::unique_ptr<SessionLog> log, std::function<void(const std::string&)> unregister);

}  // namespace ostrel
