// local_connect: opens a local shell, registers it and starts its reader task.
#include "local/local_commands.hpp"

#include "local/local_connect_opts.hpp"
#include "local/local_state.hpp"
#include "sessions/page_sessions.hpp"
#include "logs/session_log.hpp"
#include "ostrel/local/local_session.hpp"
#include "ostrel/local/shell_program.hpp"
#include "ostrel/vault/new_id.hpp"

#include <algorithm>

namespace ostrel {

asio::awaitable<Json> local_connect(Call& c) {
    LocalConnectOpts opts = c.args.record("opts", read_local_connect_opts);
    const std::uint32_t cols = std::max<std::uint32_t>(opts.cols, 2);
    const std::uint32_t rows = std::max<std::uint32_t>(opts.rows, 2);
    const std::string program = opts.shell ? *opts.shell : std::string(local::kDefaultShell);

    SessionHandle<> session;
    try {
        session = local::open_local_session(c.app.runtime().executor(), program, cols, rows);
    } catch (const local::LocalSessionError& e) {
        throw CommandError{e.what()};
    }

    std::string id = vault::new_id();

    std::unique_ptr<SessionLog> log;
    if (opts.log) {
        OpenedLog opened = open_session_log("local", "localhost", 0);
        // On failure `session` goes with this frame: its task sees the command channel end and
        // lets go of the terminal, which ends the shell.
        if (!opened.log) throw CommandError{opened.error};
        log = std::move(opened.log);
    }

    Json answer = Json::object();
    answer["sessionId"] = id;
    if (log) answer["logFile"] = log->path_text();

    register_session(c, c.app.state<LocalState>()->sessions, id, session.commands);
    local_reader_task(c.app, std::move(id), std::move(session.events), std::move(log));
    co_return answer;
}

}  // namespace ostrel
