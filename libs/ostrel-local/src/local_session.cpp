#include "ostrel/local/local_session.hpp"

#include "ostrel/local/child_process.hpp"
#include "ostrel/local/pty.hpp"
#include "ostrel/local/pty_error.hpp"
#include "ostrel/local/shell_program.hpp"
#include "pty_threads.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <type_traits>

namespace ostrel::local {

namespace {

asio::awaitable<void> local_session_task(Receiver<SessionCommand> commands, Sender<Bytes> write_queue,
                                         PtyMaster master, std::shared_ptr<ChildProcess> kill_handle,
                                         Sender<StartSignal> start_signal) {
    for (;;) {
        std::optional<SessionCommand> command = co_await commands.recv();
        if (!command) break;  // every sender gone: end without killing; the hang-up ends the shell
        if (start_signal) {
            start_signal.try_send(StartSignal{});
            start_signal.reset();
        }
        bool close = std::visit(
            [&](auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, session::Write>) {
                    // Unbounded: never waits. Refused once the writer has ended; then dropped.
                    write_queue.try_send(std::move(c.bytes));
                    return false;
                } else if constexpr (std::is_same_v<C, session::Resize>) {
                    master.resize(c.cols, c.rows);  // a refused size is ignored
                    return false;
                } else {
                    kill_handle->kill();  // a shell already gone is not an error
                    return true;
                }
            },
            *command);
        if (close) break;
    }
    start_signal.reset();  // never signalled: its end releases the reader all the same
    commands.reset();
    write_queue.reset();  // the writer ends once it has taken what is queued
    master.release();     // with the reader and writer gone the terminal hangs up
    kill_handle.reset();
}

}  // namespace

SessionHandle<> open_local_session(const asio::any_io_executor& executor, std::string_view shell, std::uint32_t cols,
                                   std::uint32_t rows, std::optional<std::string> working_dir) {
    OpenedPty pty = [&] {
        try {
            return open_pty(cols, rows);
        } catch (const PtyError& e) {
            throw LocalSessionError(std::string("failed to open pty: ") + e.what());
        }
    }();

    std::shared_ptr<ChildProcess> child;
    try {
        child = std::make_shared<ChildProcess>(ShellCommand{resolve_shell_program(shell), std::move(working_dir)},
                                               pty.slave.get());
    } catch (const PtyError& e) {
        throw LocalSessionError(std::string("failed to spawn shell: ") + e.what());
    }
    pty.slave.reset();  // from now on only the shell holds the terminal's child side

    auto [command_tx, command_rx] = make_chan<SessionCommand>(kSessionCommandCapacity);
    auto [event_tx, event_rx] = make_chan<SessionEvent>(kSessionEventCapacity);

    auto [write_tx, write_rx] = make_chan<Bytes>(kUnbounded);
    start_pty_writer_thread(std::move(write_rx), pty.master.writer());

    auto [start_tx, start_rx] = make_chan<StartSignal>(kUnbounded);
    auto reader_done = std::make_shared<ReaderDone>();
    start_pty_reader_thread(std::move(start_rx), pty.master.reader(), event_tx, reader_done);

    start_pty_exit_watcher(child, std::move(event_tx), reader_done);

    asio::co_spawn(executor,
                   local_session_task(std::move(command_rx), std::move(write_tx), std::move(pty.master),
                                      std::move(child), std::move(start_tx)),
                   asio::detached);

    return SessionHandle<>{std::move(command_tx), std::move(event_rx)};
}

}  // namespace ostrel::local
