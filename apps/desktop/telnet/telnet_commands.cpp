/*
 * Names the four Telnet commands in a static table, built once, which the returned span views for
 * the program's whole run.
 */
#include "telnet/telnet_commands.hpp"

namespace ostrel {

std::span<const CommandSpec> telnet_commands() {
    static const CommandSpec table[] = {
        task("telnet_connect", telnet_connect),
        task("telnet_write", telnet_write),
        task("telnet_resize", telnet_resize),
        task("telnet_disconnect", telnet_disconnect),
    };
    return table;
}

}  // namespace ostrel
