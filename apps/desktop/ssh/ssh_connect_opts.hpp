#pragma once
// ConnectOpts: the `opts` argument of ssh_connect.

#include "lib/json.hpp"
#include "ostrel/secret.hpp"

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
// out of the JSON value and its copy wiped. Other keys (sourceNodeId, ...) are ignored. Throws
// JsonReadError with the reader's message.
ConnectOpts read_connect_opts(Json& value);

}  // namespace ostrel
