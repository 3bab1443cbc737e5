#include "ostrel/telnet/telnet_session.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/cancellation_condition.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>

namespace ostrel::telnet {

namespace {

using asio::ip::tcp;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadSize = 4096;

std::uint32_t at_least_2(std::uint32_t v) { return std::max<std::uint32_t>(v, 2); }

// Writes every byte; false when the connection refuses them.
asio::awaitable<bool> write_all(tcp::socket& socket, const Bytes& bytes) {
    if (bytes.empty()) co_return true;
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), kNoThrow);
    co_return !ec && n == bytes.size();
}

class Session {
public:
    Session(tcp::socket socket, TelnetEngine engine, Receiver<SessionCommand> commands, Sender<SessionEvent> events)
        : socket_(std::move(socket)), engine_(engine), commands_(std::move(commands)), events_(std::move(events)) {}

    asio::awaitable<void> run() {
        std::string reason;
        try {
            reason = co_await first_command();
            if (reason.empty()) reason = co_await main_loop();
        } catch (const std::exception& e) {
            reason = std::string("read failed: ") + e.what();
        }
        // Operations that take objects by value are made first and awaited on their own: g++ 12
        // destroys such temporaries twice when they share a full-expression with co_await.
        auto send_closed = events_.async_send(session::Closed{std::move(reason)}, asio::use_awaitable);
        co_await std::move(send_closed);
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    // Empty while the session goes on, else the reason it ends.
    asio::awaitable<std::string> first_command() {
        auto command = co_await commands_.recv();
        if (!command) co_return "closed by user";
        auto handled = handle(std::move(*command), /*send_naws=*/false);
        co_return co_await std::move(handled);
    }

    asio::awaitable<std::string> handle(SessionCommand command, bool send_naws) {
        if (auto* w = std::get_if<session::Write>(&command)) {
            const Bytes escaped = telnet_escape(w->bytes);
            if (!co_await write_all(socket_, escaped)) co_return "write failed";
            co_return "";
        }
        if (auto* r = std::get_if<session::Resize>(&command)) {
            engine_.cols = at_least_2(r->cols);
            engine_.rows = at_least_2(r->rows);
            if (send_naws) {
                const Bytes naws = telnet_naws(r->cols, r->rows);
                co_await write_all(socket_, naws);  // a failure is ignored
            }
            co_return "";
        }
        co_return "closed by user";
    }

    asio::awaitable<std::string> main_loop() {
        socket_.non_blocking(true);
        std::optional<SessionCommand> pending;
        bool took_command_last = false;
        for (;;) {
            if (!pending) pending = commands_.try_recv();
            bool command_ready = pending.has_value() || commands_.ended();
            std::error_code ec;
            bool input_ready = socket_.available(ec) > 0 || ec;
            if (!command_ready && !input_ready) {
                // Wait for readiness only; the data itself is taken below, so a cancelled wait
                // loses nothing.
                auto [order, socket_ec, command_ec] =
                    co_await asio::experimental::make_parallel_group(
                        socket_.async_wait(tcp::socket::wait_read, asio::experimental::deferred),
                        commands_.async_wait_ready(asio::experimental::deferred))
                        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
                (void)socket_ec;
                (void)command_ec;
                if (order[0] == 0) input_ready = true;
                else command_ready = true;
            }
            // Both ready: take turns, so neither side starves the other.
            const bool take_command = command_ready && (!input_ready || !took_command_last);
            took_command_last = take_command;
            if (take_command) {
                if (!pending) pending = commands_.try_recv();
                if (!pending) {
                    if (commands_.ended()) co_return "closed by user";
                    continue;
                }
                SessionCommand command = std::move(*pending);
                pending.reset();
                auto handled = handle(std::move(command), /*send_naws=*/true);
                auto reason = co_await std::move(handled);
                if (!reason.empty()) co_return reason;
                continue;
            }
            auto reason = co_await read_once();
            if (!reason.empty()) co_return reason;
        }
    }

    asio::awaitable<std::string> read_once() {
        std::error_code ec;
        std::size_t n = socket_.read_some(asio::buffer(buffer_), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) co_return "";
        if (ec == asio::error::eof) co_return "connection closed";
        if (ec) co_return "read failed: " + ec.message();
        if (n == 0) co_return "connection closed";
        auto fed = telnet_feed(engine_, std::span(buffer_.data(), n));
        // The replies of a read go out before its data is passed on.
        if (!co_await write_all(socket_, fed.replies)) co_return "write failed";
        if (!fed.data.empty()) {
            auto send_output = events_.async_send(session::Output{std::move(fed.data)}, asio::use_awaitable);
            bool sent = co_await std::move(send_output);
            if (!sent) co_return "ui gone";
        }
        co_return "";
    }

    tcp::socket socket_;
    TelnetEngine engine_;
    Receiver<SessionCommand> commands_;
    Sender<SessionEvent> events_;
    std::array<std::uint8_t, kReadSize> buffer_{};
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
    auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, kNoThrow);
    (void)endpoint;
    if (connect_ec) co_return "connection failed: " + connect_ec.message();

    auto [command_tx, command_rx] = make_chan<SessionCommand>(kSessionCommandCapacity);
    auto [event_tx, event_rx] = make_chan<SessionEvent>(kSessionEventCapacity);
    TelnetEngine engine(at_least_2(cols), at_least_2(rows));
    asio::co_spawn(executor, telnet_session_task(std::move(socket), engine, std::move(command_rx), std::move(event_tx)),
                   asio::detached);
    co_return SessionHandle<>{std::move(command_tx), std::move(event_rx)};
}

}  // namespace ostrel::telnet
