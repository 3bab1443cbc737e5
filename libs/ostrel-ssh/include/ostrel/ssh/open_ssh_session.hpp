#pragma once
// Opens one interactive SSH session on an owner thread of its own: TCP (every resolved address in
// order), handshake, the host-key verifier right after key exchange, password authentication, a
// pseudo terminal "xterm-256color" and a shell. Then the owner thread runs the session until it
// ends; the caller gets the command sender and the event receiver.
//
// Output is held back until the session's first command (the page's first resize), so that what
// the shell prints before the page listens is not lost. Afterwards the owner thread never waits
// for the reader: output the page has no room for stays in libssh's buffer (the channel's window
// then stops the server), and typed bytes go out ahead of it at once.

#include "ostrel/secret.hpp"
#include "ostrel/session_messages.hpp"
#include "ostrel/ssh/server_key.hpp"
#include "ostrel/ssh/ssh_command.hpp"
#include "ostrel/ssh/ssh_error.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace ostrel::ssh {

struct SessionParams {
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    SecretBuffer password;  // wiped once authentication has used it
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
    HostKeyVerifier verifier;
    // Silence before a keepalive request; the connection is given up after 3 unanswered.
    std::chrono::milliseconds keepalive_interval = std::chrono::seconds(30);
};

using SshSession = SessionHandle<SshCommand>;

asio::awaitable<std::variant<SshSession, SshError>> open_ssh_session(SessionParams params);

// The text of an ended session's exit status: "exit status {n}".
std::string exit_status_reason(std::uint32_t status);

// Waits (at most `timeout`) until every owner thread has ended; true when none is left.
bool wait_for_owner_threads(std::chrono::milliseconds timeout);

}  // namespace ostrel::ssh
