#pragma once
// The local file-system steps of folder copies, run on the blocking pool: one folder's entries in
// the order the system gives them (each with its kind, links not followed but told by where they
// lead), the kind of one path, and making a folder without following a link at its name.

#include "sftp/copy_clash.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct LocalFolderEntry {
    std::string name;  // as the system gives it (bytes)
    EntryKind kind = EntryKind::File;
};

struct LocalFolder {
    std::vector<LocalFolderEntry> entries;
    std::optional<std::string> error;  // "{} (os error {})"
    // The folder could not be opened for reading (EACCES): a folder that may still be written and
    // whose entries may be looked up by name (mode 0333), or one that may not be entered at all.
    bool denied = false;
};

asio::awaitable<LocalFolder> read_local_folder(asio::thread_pool& pool, std::string path);

// What stands at `path`, its last name not followed; throws CommandError with the system's text
// when that cannot be told (a folder on the way that may not be entered).
asio::awaitable<EntryKind> local_entry_kind(asio::thread_pool& pool, std::string path);

// The receiving folder of a download, made without following a link at its name: `made` when it
// was made; else what was there already (a folder is walked into, anything else is a clash).
// `parents`: the folders above it are made first when missing (the chosen folder of the copy,
// which may be reached through links). An error that stops the copy is thrown as CommandError.
struct LocalMade {
    bool made = false;
    EntryKind there = EntryKind::Missing;
};
asio::awaitable<LocalMade> make_local_folder(asio::thread_pool& pool, std::string path, bool parents);

}  // namespace ostrel
