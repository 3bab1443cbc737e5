#pragma once
// A Telnet session: a plain TCP connection driven by one task on the async runtime.
//
// Ways a session ends (each sends one Closed with its reason, then drops the connection):
//   - Close received, or every command sender gone ........ "closed by user"
//   - the server closed the connection .................... "connection closed"
//   - a read failed ....................................... "read failed: {error}"
//   - typed bytes or negotiation replies could not be sent  "write failed"
//   - the reader task is gone when output is to be sent ... "ui gone"
// A NAWS message that cannot be written after a resize is ignored.

#include "ostrel/session_messages.hpp"
#include "ostrel/telnet/telnet_engine.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace ostrel::telnet {

// Connects (every resolved address in turn, no time limit of its own) and starts the session task
// on the calling coroutine's executor. Fails with "connection failed: {error}". Nothing is sent to
// the server until it asks or the user types.
asio::awaitable<std::variant<SessionHandle<>, std::string>> open_telnet_session(std::string host, std::uint16_t port,
                                                                                 std::uint32_t cols, std::uint32_t rows);

// Phase 1 waits for the first command without reading the connection (a server's greeting waits
// in the receive buffer until the page listens); phase 2 takes socket input and commands as they
// become ready, so neither a read nor a command is ever lost. Input (typed bytes, NAWS, replies)
// goes out in slices in the order it was made, with reads and commands taken between slices, so
// a server that echoes what it reads never waits on us for good. Output the reader has no room
// for waits as one send beside the loop, and the connection is not read until it is through (TCP
// then stops the server); commands go on meanwhile, so typed bytes never wait behind output. A
// Close goes ahead of whatever waits: the session ends at once and the socket is reset with any
// input it could not send.
asio::awaitable<void> telnet_session_task(asio::ip::tcp::socket socket, TelnetEngine engine,
                                          Receiver<SessionCommand> commands, Sender<SessionEvent> events);

}  // namespace ostrel::telnet
