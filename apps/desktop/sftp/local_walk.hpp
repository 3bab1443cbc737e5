#pragma once
// The local file-system steps of folder copies, run on the blocking pool: one folder's entries in
// the order the system gives them (with their kind, links not followed), and making a folder with
// its missing parents.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct LocalFolderEntry {
    std::string name;  // as the system gives it (bytes)
    bool is_real_dir = false;  // a folder that is not a link
};

struct LocalFolder {
    std::vector<LocalFolderEntry> entries;
    std::optional<std::string> error;  // "{} (os error {})"
};

asio::awaitable<LocalFolder> read_local_folder(asio::thread_pool& pool, std::string path);
// Nothing, or the error text.
asio::awaitable<std::optional<std::string>> make_local_folders(asio::thread_pool& pool, std::string path);

}  // namespace ostrel
