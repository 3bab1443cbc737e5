/*
 * Gathers each area's list of command specs into one vector of spans, which command_table joins
 * once into the program's single table.
 */
#include "lib/commands.hpp"
#include "vault/vault_commands.hpp"
#include "logs/log_commands.hpp"
#include "known_hosts/host_key_commands.hpp"
#include "connections/tree_commands.hpp"
#include "sessions/session_commands.hpp"
#include "sessions/session_kinds.hpp"

#include "files/local_file_commands.hpp"
#include "sftp/sftp_commands.hpp"
#include "transfers/transfer_commands.hpp"

namespace ostrel {

// The order here is the order of the table, and find_command returns the first spec whose name
// matches, so when two areas share a command name, the one listed earlier answers the call.
std::vector<std::span<const CommandSpec>> command_areas() {
    return {
        // One line per area, added as each area's commands are built.
        vault_commands(),
        log_commands(),
        host_key_commands(),
        tree_commands(),
        local_file_commands(),
        session_commands<SshKind>(),
        session_commands<TelnetKind>(),
        session_commands<LocalKind>(),
        sftp_commands(),
        transfer_commands(),
    };
}

}  // namespace ostrel
