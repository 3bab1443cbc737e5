#pragma once
// The commands of a session kind, all tasks: "{name}_connect", "{name}_write",
// "{name}_broadcast" (for a kind that has it), "{name}_resize" and "{name}_disconnect".

#include "lib/command.hpp"
#include "sessions/session_input.hpp"

#include <span>
#include <string>
#include <vector>

namespace ostrel {

template <class Kind>
std::span<const CommandSpec> session_commands() {
    static const std::string prefix = std::string(Kind::name) + "_";
    static const std::string connect = prefix + "connect", write = prefix + "write", broadcast = prefix + "broadcast",
                             resize = prefix + "resize", disconnect = prefix + "disconnect";
    static const std::vector<CommandSpec> table = [] {
        std::vector<CommandSpec> t{task(connect, Kind::connect), task(write, session_write<Kind>)};
        if constexpr (Kind::broadcast) t.push_back(task(broadcast, session_broadcast<Kind>));
        t.push_back(task(resize, session_resize<Kind>));
        t.push_back(task(disconnect, session_disconnect<Kind>));
        return t;
    }();
    return table;
}

}  // namespace ostrel
