#pragma once
// The kinds of remote entries for folder copies: what stands at a remote path (LSTAT, and a STAT
// for a link, to tell where it leads), and the kind of an entry of a listing, whose attributes the
// server gives with the last name not followed.

#include "sftp/copy_clash.hpp"

#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace ostrel {

// Missing when the server answers "no such file"; every other failure throws SftpError.
asio::awaitable<EntryKind> remote_entry_kind(ssh::Client client, std::string path);

// The kind of an entry listed in a folder, `path` being its full path: a link costs one STAT; an
// entry without attributes counts as a file.
asio::awaitable<EntryKind> listed_kind(ssh::Client client, const FileEntry& entry, std::string path);

// True when a failed listing of `path` is a folder that may not be read (the server answers its
// LSTAT as a folder): the copy goes on without it. A lost connection throws.
asio::awaitable<bool> remote_folder_unreadable(ssh::Client client, std::string path);

// The server's real path of `path` (REALPATH); throws SftpError.
asio::awaitable<std::string> remote_real_path(ssh::Client client, std::string path);

// The remote path of `name` in `folder` (an empty folder is the root) with the folder spelled as
// the server's real path, so that one target has one spelling however the folder was given
// ("u/../u", through a link, relative): what an upload claims (TargetClaim). The folder as given
// when the server cannot resolve it (the upload then fails on its own).
asio::awaitable<std::string> resolved_target(ssh::Client client, std::string folder, std::string name);

}  // namespace ostrel
