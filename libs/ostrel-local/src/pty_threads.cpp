#include "pty_threads.hpp"

#include "ostrel/local/local_session.hpp"

#include <array>
#include <thread>

namespace ostrel::local {

void start_pty_writer_thread(Receiver<Bytes> write_queue, PtyWriter writer) {
    std::thread([queue = std::move(write_queue), writer = std::move(writer)]() mutable {
        while (auto buf = queue.blocking_recv()) {
            if (!writer.write_all(std::as_bytes(std::span(*buf)))) break;
        }
        // Letting go of the queue makes later buffers fail to send; the session task drops them.
        queue.reset();
    }).detach();
}

void start_pty_reader_thread(Receiver<StartSignal> start_signal, PtyReader reader, Sender<SessionEvent> events) {
    std::thread([start = std::move(start_signal), reader = std::move(reader), events = std::move(events)]() mutable {
        start.blocking_recv();  // the signal or its end: either releases the reader
        std::array<std::byte, kPtyReadChunk> buf;
        for (;;) {
            std::size_t n = reader.read(buf);
            if (n == 0) break;
            const auto* p = reinterpret_cast<const std::uint8_t*>(buf.data());
            if (!events.blocking_send(session::Output{Bytes(p, p + n)})) break;
        }
    }).detach();
}

void start_pty_exit_watcher(std::shared_ptr<ChildProcess> child, Sender<SessionEvent> events) {
    std::thread([child = std::move(child), events = std::move(events)]() mutable {
        child->wait();
        child.reset();
        events.blocking_send(session::Closed{std::string(kShellExited)});
    }).detach();
}

}  // namespace ostrel::local
