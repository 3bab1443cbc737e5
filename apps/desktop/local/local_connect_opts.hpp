#pragma once
// LocalConnectOpts: the `opts` argument of local_connect.

#include "lib/json.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel {

struct LocalConnectOpts {
    bool log = false;                  // open a session log
    std::uint32_t cols = 0;            // initial terminal size
    std::uint32_t rows = 0;
    std::optional<std::string> shell;  // absent or null: the default shell
};

// Reads the record; throws JsonReadError with the reader's message ("missing field `cols`",
// "invalid type: string \"x\", expected u32", ...). Other keys are ignored.
LocalConnectOpts read_local_connect_opts(const Json& value);

}  // namespace ostrel
