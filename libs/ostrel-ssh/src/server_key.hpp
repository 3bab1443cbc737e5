#pragma once
#include "ostrel/ssh/server_key.hpp"

#include <libssh/libssh.h>

#include <optional>

namespace ostrel::ssh {

// The three texts of a public key: wire type name, OpenSSH line, SHA256 fingerprint. Nothing
// when libssh cannot export the key.
std::optional<ServerKey> describe_server_key(ssh_key key);

}  // namespace ostrel::ssh
