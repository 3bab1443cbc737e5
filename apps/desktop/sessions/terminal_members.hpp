#pragma once
// The members the connect options of every terminal session kind share: `log` (optional: open a
// session log), `cols` and `rows` (the initial terminal size). Added after the kind's own members,
// so a missing one is reported after the kind's own required ones.

#include "lib/json_reader.hpp"

namespace ostrel {

template <class Opts>
void add_terminal_members(json_read::StructDecoder& decoder, Opts& o) {
    decoder.add(json_read::optional_member("log", o.log));
    decoder.add(json_read::member("cols", o.cols));
    decoder.add(json_read::member("rows", o.rows));
}

}  // namespace ostrel
