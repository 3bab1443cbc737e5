#pragma once
// What a folder copy does with files that exist already at their target: replace them
// ("overwrite") or leave them as they are ("skip"); and the count of such files that a copy would
// meet, asked before it starts so that the user can choose.

#include "lib/command.hpp"
#include "sftp/copy_args.hpp"

#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>

namespace ostrel {

// The optional argument "existing": "overwrite" or "skip"; `absent` when it is missing or null.
// Any other value answers the argument error.
ExistingFiles read_existing_files(Args& args, ExistingFiles absent);

// The files of the folder `copy` names that its copy would find at their target: walks the two
// trees where both have a folder of the same name and counts each source file (or link) whose name
// the target folder holds already, whatever its kind. A folder of the source whose target is missing
// or not a folder is not walked; a folder of either side that cannot be read counts as empty.
asio::awaitable<std::uint64_t> count_existing_files(asio::thread_pool& pool, ssh::Client client, const CopyArgs& copy);

}  // namespace ostrel
