#pragma once
// The reader task beside every terminal session: turns the session's events into events for the
// page ("{kind}-data-{id}" with Base64 output, "{kind}-closed-{id}" with the reason), appends the
// output to the session log, and unregisters the session once it has ended.

#include "lib/app.hpp"
#include "ostrel/session_messages.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

// An open session log as the reader task writes it. Write failures are the log's own affair:
// they are ignored and later writes still go to the file.
class SessionOutputLog {
public:
    virtual ~SessionOutputLog() = default;
    // Appends one chunk of output, unchanged.
    virtual void append(std::span<const std::uint8_t> bytes) = 0;
    // Writes the close line with the reason; the last write of the file.
    virtual void close_line(std::string_view reason) = 0;
};

// Starts the reader task, detached on the app's runtime. `kind` is "ssh", "telnet" or "local";
// `unregister` removes the id from the kind's maps and runs only after the closed event (or at
// once when the event channel ends without one).
void start_reader_task(App& app, std::string_view kind, std::string id, Receiver<SessionEvent> events,
                       std::unique_ptr<SessionOutputLog> log, std::function<void(const std::string&)> unregister);

}  // namespace ostrel
