#pragma once
// A local shell in a pseudo terminal, driven like every terminal session: commands in on the
// session's command channel, output and the end out on its event channel.
//
// Per session: the session task on the async runtime (commands: write, resize, close) and plain
// threads for the input writer, the output reader and the exit watcher. The reader produces nothing until
// the session task has received its first command, so output waits in the terminal until the
// page listens.
//
// Ways a local session ends (every one is reported once, as "shell exited", by the exit watcher
// when the shell process has ended, after the output it printed before ending):
// - the shell exits by itself;
// - `Close`: the session task kills the shell, then lets go of the terminal;
// - the command channel ends (every sender dropped): the session task lets go of the terminal
//   without killing; with no master descriptor left the terminal hangs up and the shell ends.

#include "ostrel/session_messages.hpp"

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::local {

// "failed to open pty: {}" or "failed to spawn shell: {}".
struct LocalSessionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kShellExited = "shell exited";

// Opens a terminal of cols x rows (each limited to [1, 65535]), starts `shell` in it (resolved
// as in shell_program.hpp, then used whole as one program name), starts its threads and
// the session task on `executor`. Throws LocalSessionError.
SessionHandle<> open_local_session(const asio::any_io_executor& executor, std::string_view shell, std::uint32_t cols,
                                   std::uint32_t rows, std::optional<std::string> working_dir = std::nullopt);

}  // namespace ostrel::local
