/*
 * Runs the three detached threads of a local shell session: one writes queued input to the
 * terminal, one forwards terminal output as events, and one waits for the shell to end. The reader
 * and the exit watcher share a ReaderDone, so Closed follows the reader's last output, or at most
 * kFinalOutputGrace after the shell is reaped. Each thread releases what it owns before it ends.
 */
#include "pty_threads.hpp"

#include "ostrel/local/local_session.hpp"

#include <array>
#include <thread>

namespace ostrel::local {

void start_pty_writer_thread(Receiver<Bytes> write_queue, PtyWriter writer) {
    std::thread([queue = std::move(write_queue), writer = std::move(writer)]() mutable {
        while (auto buf = queue.blocking_recv()) {
            // A failed write ends the loop even if buffers are still queued.
            if (!writer.write_all(std::as_bytes(std::span(*buf)))) break;
        }
        // Letting go of the queue makes later buffers fail to send; the session task drops them.
        queue.reset();
    }).detach();
}

void ReaderDone::set() {
    std::lock_guard lk(mu_);
    done_ = true;
    cv_.notify_all();
}

bool ReaderDone::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    // The predicate counts a set() made before this wait and ignores spurious wake-ups; false
    // means done_ was still unset at the timeout.
    return cv_.wait_for(lk, timeout, [&] { return done_; });
}

void start_pty_reader_thread(Receiver<StartSignal> start_signal, PtyReader reader, Sender<SessionEvent> events,
                             std::shared_ptr<ReaderDone> done) {
    std::thread([start = std::move(start_signal), reader = std::move(reader), events = std::move(events),
                 done = std::move(done)]() mutable {
        start.blocking_recv();  // the signal or its end: either releases the reader
        std::array<std::byte, kPtyReadChunk> buf;
        for (;;) {
            std::size_t n = reader.read(buf);
            // A zero-byte read ends forwarding; a failed send is the loop's only other exit.
            if (n == 0) break;
            const auto* p = reinterpret_cast<const std::uint8_t*>(buf.data());
            if (!events.blocking_send(session::Output{Bytes(p, p + n)})) break;
        }
        reader = PtyReader{};  // let go of the terminal before telling anyone
        // This thread's sender goes before done is set, so it is already released when the watcher
        // sends Closed.
        events.reset();
        done->set();
    }).detach();
}

void start_pty_exit_watcher(std::shared_ptr<ChildProcess> child, Sender<SessionEvent> events,
                            std::shared_ptr<ReaderDone> reader_done) {
    std::thread([child = std::move(child), events = std::move(events), reader_done = std::move(reader_done)]() mutable {
        child->wait();
        // Gives up this thread's share of the child once it is reaped, before the grace wait.
        child.reset();
        // The result is ignored: after 500 ms the end is reported whether the reader finished or
        // not.
        reader_done->wait_for(kFinalOutputGrace);
        events.blocking_send(session::Closed{std::string(kShellExited)});
    }).detach();
}

}  // namespace ostrel::local
