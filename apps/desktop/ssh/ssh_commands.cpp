/*
 * Holds the SSH area's command table, built once on the first call; each entry pairs a command
 * name with its handler.
 */
#include "ssh/ssh_commands.hpp"
#include "ssh/ssh_connect.hpp"

namespace ostrel {

std::span<const CommandSpec> ssh_commands() {
    static const CommandSpec table[] = {
        task("ssh_connect", ssh_connect),
        task("ssh_write", ssh_write),
        task("ssh_broadcast", ssh_broadcast),
        task("ssh_resize", ssh_resize),
        task("ssh_disconnect", ssh_disconnect),
    };
    return table;
}

}  // namespace ostrel
