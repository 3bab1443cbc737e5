// local_connect: opens a local shell, registers it and starts its reader task.
#include "local/local_connect_opts.hpp"
#include "ostrel/local/local_session.hpp"
#include "ostrel/local/shell_program.hpp"
#include "sessions/session_kinds.hpp"
#include "sessions/session_start.hpp"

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
    // A failed log ends the session: its task sees the command channel end and lets go of the
    // terminal, which ends the shell.
    co_return start_session<LocalKind>(c, std::move(session), {opts.log, "local", "localhost", 0});
}

}  // namespace ostrel
