#pragma once
// The per-user data directory and the paths of the files and folders in it. Nothing here creates,
// checks or caches anything: every call reads the environment afresh.
//
// data_dir(): OSTREL_DATA_DIR exactly as written when it is set, not empty and valid UTF-8;
// otherwise <user data folder>/ostrel; and when no home folder is known, ./ostrel.
//
// The user's XDG folders: $XDG_DATA_HOME (or $XDG_CACHE_HOME) when it is an absolute path (a
// relative one is ignored, as the XDG rules say), else ~/.local/share (or ~/.cache); empty when
// neither is known.

#include <filesystem>

namespace ostrel {

std::filesystem::path data_dir();

std::filesystem::path user_data_home();
std::filesystem::path user_cache_home();

std::filesystem::path vault_path();        // vault.ostrel
std::filesystem::path connections_path();  // connections.json
std::filesystem::path known_hosts_path();  // known_hosts.json
std::filesystem::path logs_path();         // logs

}  // namespace ostrel
