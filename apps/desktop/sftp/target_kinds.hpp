#pragma once
// What stands at each name a folder copy would write in one receiving folder, read from the
// folder's listing, or, when the folder may be written but not listed (mode 0333), by a look-up of
// each name: such a folder is never taken for empty.

#include "sftp/copy_clash.hpp"

#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <string>
#include <vector>

namespace ostrel {

struct TargetKinds {
    std::vector<EntryKind> kinds;  // one per name; an empty name is left Missing
    bool listed = true;            // false: the folder could not be listed, each name was looked up
    // Remote, listed: one per name, true when the listing did not hold the name.
    std::vector<bool> clear;
};

// A local receiving folder. A listing that fails part-way, or a look-up that fails, throws
// CommandError with the system's text.
asio::awaitable<TargetKinds> local_target_kinds(asio::thread_pool& pool, std::string folder,
                                                const std::vector<std::string>& names);

// A remote receiving folder; a look-up that fails (a lost connection) throws SftpError.
asio::awaitable<TargetKinds> remote_target_kinds(ssh::Client client, std::string folder,
                                                 const std::vector<std::string>& names);

}  // namespace ostrel
