#pragma once
// The three plain threads of a local shell. Each owns what it is given until it ends; nothing
// joins them.

#include "ostrel/chan.hpp"
#include "ostrel/local/child_process.hpp"
#include "ostrel/local/pty.hpp"
#include "ostrel/session_messages.hpp"

#include <memory>
#include <variant>

namespace ostrel::local {

using StartSignal = std::monostate;

// Output is read in chunks of at most this many bytes, each sent as its own `Output`.
inline constexpr std::size_t kPtyReadChunk = 4096;

// Writes each queued buffer whole, in order; ends when the queue ends (the session task has let
// go and every buffer is taken) or a write fails (the terminal is gone).
void start_pty_writer_thread(Receiver<Bytes> write_queue, PtyWriter writer);

// Waits for the start signal (or its end), then forwards the output as `Output` events, waiting
// while the event channel is full; ends at the end of output or once the reader task is gone.
// Never sends `Closed`.
void start_pty_reader_thread(Receiver<StartSignal> start_signal, PtyReader reader, Sender<SessionEvent> events);

// Waits for the shell to end, reaps it and sends the session's one `Closed` ("shell exited").
void start_pty_exit_watcher(std::shared_ptr<ChildProcess> child, Sender<SessionEvent> events);

}  // namespace ostrel::local
