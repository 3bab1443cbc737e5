#pragma once
// The end of every connect, once the session is open: it gets an id and, when asked, its log; it
// is registered (or refused with kPageGone), its reader task starts, and the answer carries
// "sessionId" and "logFile" (left out when the session is not logged).

#include "lib/command.hpp"
#include "logs/session_log.hpp"
#include "ostrel/session_messages.hpp"
#include "ostrel/new_id.hpp"
#include "sessions/page_sessions.hpp"
#include "sessions/reader_task.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace ostrel {

// Whether the connect asked for a session log, and the names that open_session_log gives its file.
struct LogRequest {
    bool open = false;
    std::string user;
    std::string host;
    std::uint16_t port = 0;
};

// Registers the opened session of `Kind` and starts its reader task; answers `answer` with
// "sessionId" and "logFile" added. A log that cannot be opened fails with its error text; the
// session's channel ends then go with `session`, which ends it as closed by its user.
template <class Kind>
Json start_session(Call& call, SessionHandle<typename Kind::Command> session, const LogRequest& log_request,
                   Json answer = Json::object()) {
    std::string id = new_id();
    std::unique_ptr<SessionLog> log;
    if (log_request.open) {
        auto opened = open_session_log(log_request.user, log_request.host, log_request.port);
        if (!opened.log) throw CommandError{opened.error};
        log = std::move(opened.log);
    }
    answer["sessionId"] = id;
    if (log) answer["logFile"] = log->path_text();

    register_session(call, call.app.state<typename Kind::State>()->sessions, id, session.commands);
    start_reader_task<Kind>(call.app, std::move(id), std::move(session.events), std::move(log));
    return answer;
}

}  // namespace ostrel
