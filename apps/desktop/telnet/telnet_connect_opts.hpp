#pragma once
// TelnetConnectOpts: the `opts` argument of telnet_connect.

#include "lib/json.hpp"

#include <cstdint>
#include <string>

namespace ostrel {

struct TelnetConnectOpts {
    std::string host;
    std::uint16_t port = 0;
    bool log = false;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};

// Reads the record; throws JsonReadError with the reader's message. Other keys are ignored.
TelnetConnectOpts read_telnet_connect_opts(const Json& value);

}  // namespace ostrel
