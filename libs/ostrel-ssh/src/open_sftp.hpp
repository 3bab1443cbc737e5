#pragma once
// The owner thread's handling of OpenSftp: open an "sftp" channel and answer the reply.

#include "ostrel/ssh/owner_context.hpp"
#include "ostrel/ssh/ssh_command.hpp"

namespace ostrel::ssh {

void handle_open_sftp(OwnerContext& owner, OpenSftp& request);

}  // namespace ostrel::ssh
