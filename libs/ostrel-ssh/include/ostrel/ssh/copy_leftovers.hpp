#pragma once
// Puts right what earlier copies left beside their targets when they ended without their end (the
// connection cut, the program killed), as their records name it (copy_record.hpp), and nothing
// else: only the records that no running copy holds, of the local side and of `client`'s server.
//
// Local: the temporary file goes. Remote: the temporary file goes; an old file left at its aside
// name goes back to its target where nothing is there now (a plain rename, which never replaces),
// and goes where the target holds a file again (the new file took its place). A record whose
// target another copy of this program is writing waits for a later copy; one that cannot be put
// right (the server refuses) stays, and is not tried again in this run. Never lists a folder.
// Never fails: a lost connection leaves the rest for later. A copy calls it before it opens its
// own target, so that a replace cut off before is put right before the target is looked at.

#include "ostrel/ssh/sftp_client.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace ostrel::ssh {

asio::awaitable<void> clean_copy_leftovers(std::shared_ptr<SftpClient> client);

// The local side alone, for a copy that has no client at hand.
void clean_local_copy_leftovers();

}  // namespace ostrel::ssh
