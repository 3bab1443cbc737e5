#include "ostrel/telnet/telnet_session.hpp"

#include <asio/bind_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/cancellation_condition.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <tuple>

namespace ostrel::telnet {

namespace {

using asio::ip::tcp;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
// Reads of up to 16 KiB into an event channel of 8 places: no more output waits there than 32
// reads of 4 KiB would hold, with a quarter of the reads and events.
constexpr std::size_t kReadSize = 16 * 1024;
constexpr std::size_t kOutputEvents = 8;
// Input goes to the socket at most this much per write, so that reads and commands get their turn
// between slices.
constexpr std::size_t kWriteSlice = 64 * 1024;
// Further commands are taken while less than this waits to be written; a close is seen always.
constexpr std::size_t kTakeBelow = 64 * 1024;
// What the connection holds unread while the page is behind is output the user's Ctrl+C waits
// behind on screen (the program stops at once, its prompt only after the backlog). Left to the
// system, the receive buffer grows to megabytes on a fast link; 256 KiB keeps a loopback or LAN
// flood at the page's speed and a 100 ms link at about 2.5 MB/s, more than a terminal shows.
// (The server's own send buffer, sized by its system from the segment size, still holds up to
// 2.7 MB on the loopback; offering a smaller segment halved that but cost a fifth of a flood's
// speed.)
constexpr int kReceiveBuffer = 256 * 1024;

std::uint32_t at_least_2(std::uint32_t v) { return std::max<std::uint32_t>(v, 2); }

bool would_block(const std::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

// Waits for the first of the operations; returns its index.
template <class... Ops>
asio::awaitable<std::size_t> first_of(Ops&&... ops) {
    auto result = co_await asio::experimental::make_parallel_group(std::forward<Ops>(ops)...)
                      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_return std::get<0>(result)[0];
}

class Session {
public:
    Session(tcp::socket socket, TelnetEngine engine, Receiver<SessionCommand> commands, Sender<SessionEvent> events)
        : socket_(std::move(socket)), engine_(engine), commands_(std::move(commands)), events_(std::move(events)) {
        auto [tx, rx] = make_chan<bool>(1);
        sent_tx_ = std::move(tx);
        sent_rx_ = std::move(rx);
    }

    asio::awaitable<void> run() {
        std::string reason;
        try {
            reason = co_await first_command();
            if (reason.empty()) reason = co_await main_loop();
        } catch (const std::exception& e) {
            reason = std::string("read failed: ") + e.what();
        }
        // The connection goes first: a close ends it at once, even while the page is far behind
        // and Closed waits for room behind the output. Unsent input is given up: the socket is
        // reset rather than left lingering with it.
        std::error_code ignored;
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        socket_.close(ignored);
        // The Closed event is made outside the co_await (the co_await rule, ostrel/runtime.hpp).
        auto send_closed = events_.async_send(session::Closed{std::move(reason)}, asio::use_awaitable);
        co_await std::move(send_closed);
    }

private:
    std::size_t unsent() const { return out_.size() - out_off_; }

    void queue_out(const Bytes& bytes) {
        if (out_off_ > 0 && out_off_ == out_.size()) {
            out_.clear();
            out_off_ = 0;
        }
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

    // Empty while the session goes on, else the reason it ends.
    asio::awaitable<std::string> first_command() {
        auto command = co_await commands_.recv();
        if (!command) co_return "closed by user";
        co_return handle(std::move(*command), /*send_naws=*/false);
    }

    // Typed bytes and NAWS messages join the outgoing bytes, in the order of their commands.
    std::string handle(SessionCommand command, bool send_naws) {
        if (auto* w = std::get_if<session::Write>(&command)) {
            queue_out(telnet_escape(w->bytes));
            return "";
        }
        if (auto* r = std::get_if<session::Resize>(&command)) {
            engine_.cols = at_least_2(r->cols);
            engine_.rows = at_least_2(r->rows);
            if (send_naws) queue_out(telnet_naws(r->cols, r->rows));
            return "";
        }
        return "closed by user";
    }

    // Writes one slice of the outgoing bytes without waiting; "write failed" on an error.
    std::string write_slice(bool& blocked) {
        std::error_code ec;
        const auto len = std::min(unsent(), kWriteSlice);
        const std::size_t n = socket_.write_some(asio::buffer(out_.data() + out_off_, len), ec);
        if (would_block(ec)) {
            blocked = true;
            return "";
        }
        if (ec || n == 0) return "write failed";
        out_off_ += n;
        if (out_off_ == out_.size()) {
            out_.clear();
            out_off_ = 0;
        }
        return "";
    }

    // Waits until the socket has input, takes bytes (when `want_write`), or the command channel
    // has a command (when `take`) or its close; returns 0, 1 or 2 for these. While output waits
    // for the reader (`sending_`) the socket's input is not waited for; 0 then means the waiting
    // send is through.
    asio::awaitable<std::size_t> wait_any(bool want_write, bool take) {
        using asio::experimental::deferred;
        auto read = [&] { return socket_.async_wait(tcp::socket::wait_read, deferred); };
        asio::steady_timer never(socket_.get_executor(), asio::steady_timer::time_point::max());
        // The channel's waits complete on the session's executor. Unbound, they would complete on
        // the system executor, which can still run one after the runtime is gone (a channel ended
        // while the program shuts down) and touch the destroyed io_context.
        auto on_session = [&] { return asio::bind_executor(socket_.get_executor(), deferred); };
        if (sending_) {
            auto sent = [&] { return sent_rx_.async_wait_ready(on_session()); };
            if (want_write && take)
                co_return co_await first_of(sent(), socket_.async_wait(tcp::socket::wait_write, deferred),
                                            commands_.async_wait_ready(on_session()));
            if (want_write)
                co_return co_await first_of(sent(), socket_.async_wait(tcp::socket::wait_write, deferred),
                                            commands_.async_wait_closing(on_session()));
            if (take) co_return co_await first_of(sent(), never.async_wait(deferred), commands_.async_wait_ready(on_session()));
            co_return co_await first_of(sent(), never.async_wait(deferred), commands_.async_wait_closing(on_session()));
        }
        if (want_write && take)
            co_return co_await first_of(read(), socket_.async_wait(tcp::socket::wait_write, deferred),
                                        commands_.async_wait_ready(on_session()));
        if (want_write)
            co_return co_await first_of(read(), socket_.async_wait(tcp::socket::wait_write, deferred),
                                        commands_.async_wait_closing(on_session()));
        if (take) co_return co_await first_of(read(), never.async_wait(deferred), commands_.async_wait_ready(on_session()));
        co_return co_await first_of(read(), never.async_wait(deferred), commands_.async_wait_closing(on_session()));
    }

    // Reads, writes and commands take turns: input goes out in slices, and between slices the
    // server's output is read and commands are taken, so an echoing server never blocks on us.
    asio::awaitable<std::string> main_loop() {
        socket_.non_blocking(true);
        std::optional<SessionCommand> pending;
        bool took_command_last = false;
        bool write_blocked = false;
        for (;;) {
            // A close goes ahead of everything, a write in progress included.
            if (commands_.closing()) co_return "closed by user";
            if (sending_) {
                if (auto ok = sent_rx_.try_recv()) {
                    sending_ = false;
                    if (!*ok) co_return "ui gone";
                }
            }
            if (unsent() > 0 && !write_blocked) {
                auto failed = write_slice(write_blocked);
                if (!failed.empty()) co_return failed;
            }
            const bool take = unsent() < kTakeBelow;
            if (take && !pending) pending = commands_.try_recv();
            bool command_ready = take && pending.has_value();
            // While output waits for the reader, the socket is not read: what the server sends
            // meanwhile waits in the connection, and its flow control stops the server.
            std::error_code ec;
            bool input_ready = !sending_ && (socket_.available(ec) > 0 || ec);
            const bool write_ready = unsent() > 0 && !write_blocked;
            if (!command_ready && !input_ready && !write_ready) {
                // Wait for readiness only; the data itself is taken below, so a cancelled wait
                // loses nothing.
                const bool was_sending = sending_;
                const std::size_t which = co_await wait_any(unsent() > 0, take && !pending);
                if (which == 0 && !was_sending) input_ready = true;
                else if (which == 1) write_blocked = false;
                if (!input_ready) continue;
            }
            // Both ready: take turns, so neither side starves the other.
            const bool take_command = command_ready && (!input_ready || !took_command_last);
            took_command_last = take_command;
            if (take_command) {
                SessionCommand command = std::move(*pending);
                pending.reset();
                auto reason = handle(std::move(command), /*send_naws=*/true);
                if (!reason.empty()) co_return reason;
                continue;
            }
            if (input_ready) {
                auto reason = co_await read_once();
                if (!reason.empty()) co_return reason;
            }
        }
    }

    asio::awaitable<std::string> read_once() {
        std::error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(buffer_), ec);
        if (would_block(ec)) co_return "";
        if (ec == asio::error::eof) co_return "connection closed";
        if (ec) co_return "read failed: " + ec.message();
        if (n == 0) co_return "connection closed";
        auto fed = telnet_feed(engine_, std::span(buffer_.data(), n));
        // The replies of a read join the outgoing bytes before its data is passed on.
        queue_out(fed.replies);
        if (!fed.data.empty()) {
            // Handed on without waiting, so that the user's keys never wait for the page: a full
            // event channel takes the output as a waiting send, and the socket is not read again
            // until that send is through.
            const auto r = events_.try_send(session::Output{fed.data});
            if (r == SendResult::Closed) co_return "ui gone";
            if (r == SendResult::Full) {
                sending_ = true;
                events_.async_send(session::Output{std::move(fed.data)}, [done = sent_tx_](bool ok) { done.try_send(ok); });
            }
        }
        co_return "";
    }

    tcp::socket socket_;
    TelnetEngine engine_;
    Receiver<SessionCommand> commands_;
    Sender<SessionEvent> events_;
    std::array<std::uint8_t, kReadSize> buffer_{};
    Bytes out_;  // outgoing bytes not yet taken by the socket, from out_off_ on
    std::size_t out_off_ = 0;
    // Output handed on as a waiting send that is not through yet; its outcome (false: the reader
    // is gone) arrives on `sent_rx_`.
    bool sending_ = false;
    Sender<bool> sent_tx_;
    Receiver<bool> sent_rx_;
};

}  // namespace

asio::awaitable<void> telnet_session_task(tcp::socket socket, TelnetEngine engine, Receiver<SessionCommand> commands,
                                          Sender<SessionEvent> events) {
    Session session(std::move(socket), engine, std::move(commands), std::move(events));
    auto run = session.run();
    co_await std::move(run);
}

asio::awaitable<std::variant<SessionHandle<>, std::string>> open_telnet_session(std::string host, std::uint16_t port,
                                                                                 std::uint32_t cols, std::uint32_t rows) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    const std::string service = std::to_string(port);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, service, kNoThrow);
    if (resolve_ec) co_return "connection failed: " + resolve_ec.message();
    tcp::socket socket(executor);
    std::error_code connect_ec = asio::error::host_not_found;
    for (const auto& entry : endpoints) {
        std::error_code ignored;
        socket.close(ignored);
        socket.open(entry.endpoint().protocol(), connect_ec);
        if (connect_ec) continue;
        // Set before the connection exists, so that the window the server is offered follows it
        // (see kReceiveBuffer).
        socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ignored);
        std::tie(connect_ec) = co_await socket.async_connect(entry.endpoint(), kNoThrow);
        if (!connect_ec) break;
    }
    if (connect_ec) co_return "connection failed: " + connect_ec.message();

    auto [command_tx, command_rx] = make_chan<SessionCommand>(kSessionCommandCapacity);
    auto [event_tx, event_rx] = make_chan<SessionEvent>(kOutputEvents);
    TelnetEngine engine(at_least_2(cols), at_least_2(rows));
    asio::co_spawn(executor, telnet_session_task(std::move(socket), engine, std::move(command_rx), std::move(event_tx)),
                   asio::detached);
    co_return SessionHandle<>{std::move(command_tx), std::move(event_rx)};
}

}  // namespace ostrel::telnet
