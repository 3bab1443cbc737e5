#pragma once
// ssh_connect: opens an interactive SSH terminal session and registers it.
//
// Answers {"status":"connected","sessionId","logFile"?}, {"status":"newKey","algorithm",
// "fingerprint"} or {"status":"mismatch","recordedAlgorithm","recordedFingerprint",
// "offeredAlgorithm","offeredFingerprint"}; every other outcome is an error text.

#include "lib/command.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

struct ConnectOpts {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::optional<SecretBuffer> password;
    std::optional<std::string> credential_id;
    std::optional<std::string> accept_fingerprint;
    bool log = false;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};

// Reads `opts`: members in document order (so a wrong type is reported before a missing
// member), then the first missing one of host, port, username, cols, rows. The password is moved
// out of the JSON value and its copy wiped. Throws JsonReadError with the reader's message.
ConnectOpts read_connect_opts(Json& value);

asio::awaitable<Json> ssh_connect(Call& call);

}  // namespace ostrel
