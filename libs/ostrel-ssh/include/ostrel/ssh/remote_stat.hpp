#pragma once
// The time and size of a remote path (SSH_FXP_STAT, links followed): what tells a shown folder that
// it changed, at the cost of one request.

#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace ostrel::ssh {

struct RemoteStat {
    std::uint64_t mtime_ms = 0;  // the server gives whole seconds; 0 when it gives no time
    std::uint64_t size = 0;      // 0 when it gives no size
};

// Throws SftpError (Sftp) with the server's status, or for an answer of another kind.
asio::awaitable<RemoteStat> remote_stat(Client client, std::string path);

}  // namespace ostrel::ssh
