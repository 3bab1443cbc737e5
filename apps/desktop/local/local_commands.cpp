/*
 * Pairs each local-shell command name with its coroutine in one static table, built on first call
 * and returned as a span.
 */
#include "local/local_commands.hpp"

namespace ostrel {

std::span<const CommandSpec> local_commands() {
    static const CommandSpec table[] = {
        task("local_connect", local_connect),
        task("local_write", local_write),
        task("local_resize", local_resize),
        task("local_disconnect", local_disconnect),
    };
    return table;
}

}  // namespace ostrel
