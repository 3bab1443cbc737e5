#pragma once
// The hash of a remote file's contents (files/content_hash.hpp), read back over the session's
// SFTP client: the file is downloaded into a private file of the program's own temporary folder,
// hashed there and removed. Remote edit compares it with the hash of what the server last got
// before a save replaces the file, so a change by someone else is found whatever its time and size.

#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <optional>
#include <string>

namespace ostrel {

// Nothing when nothing stands at `path` (its last name not followed); throws SftpError when the
// file cannot be read, CommandError when it is no regular file (or no link to one) or the
// temporary folder cannot be used.
asio::awaitable<std::optional<std::string>> remote_content_hash(asio::thread_pool& pool, ssh::Client client,
                                                                std::string path);

}  // namespace ostrel
