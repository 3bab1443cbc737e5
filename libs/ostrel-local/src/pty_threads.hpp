#pragma once
// The plain threads of a local shell: input writer, output reader, exit watcher. Each owns what
// it is given until it ends; nothing joins them.

#include "ostrel/chan.hpp"
#include "ostrel/local/child_process.hpp"
#include "ostrel/local/pty.hpp"
#include "ostrel/session_messages.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <variant>

namespace ostrel::local {

using StartSignal = std::monostate;

// Output is read in chunks of at most this many bytes, each sent as its own `Output`.
inline constexpr std::size_t kPtyReadChunk = 4096;

// Writes each queued buffer whole, in order; ends when the queue ends (the session task has let
// go and every buffer is taken) or a write fails (the terminal is gone).
void start_pty_writer_thread(Receiver<Bytes> write_queue, PtyWriter writer);

// Set once by the reader thread when it ends; the exit watcher waits for it, for a while.
class ReaderDone {
public:
    void set();
    // True when set within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
};

// How long the exit watcher lets the reader forward what the shell printed before it ended. The
// reader ends at once when the terminal's last holder goes; a program the shell left running in
// the background may hold the terminal longer, and then the shell's end is reported after this.
inline constexpr std::chrono::milliseconds kFinalOutputGrace{500};

// Waits for the start signal (or its end), then forwards the output as `Output` events, waiting
// while the event channel is full; ends at the end of output or once the reader task is gone.
// Never sends `Closed`; sets `done` when it ends.
void start_pty_reader_thread(Receiver<StartSignal> start_signal, PtyReader reader, Sender<SessionEvent> events,
                             std::shared_ptr<ReaderDone> done);

// Waits for the shell to end and reaps it, lets the reader forward the shell's last output (see
// kFinalOutputGrace), then sends the session's one `Closed` ("shell exited").
void start_pty_exit_watcher(std::shared_ptr<ChildProcess> child, Sender<SessionEvent> events,
                            std::shared_ptr<ReaderDone> reader_done);

}  // namespace ostrel::local
