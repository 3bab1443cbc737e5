#pragma once
// The per-user data directory and the four paths in it. Nothing here creates, checks or caches
// anything: every call reads the environment afresh.
//
// data_dir(): OSTREL_DATA_DIR exactly as written when it is set and valid UTF-8 (an empty value
// counts: the names are then relative to the working directory); otherwise
// $XDG_DATA_HOME/ostrel when XDG_DATA_HOME is an absolute path; otherwise ~/.local/share/ostrel;
// and when no home folder is known, ./ostrel.

#include <filesystem>

namespace ostrel {

std::filesystem::path data_dir();

std::filesystem::path vault_path();        // vault.ostrel
std::filesystem::path connections_path();  // connections.json
std::filesystem::path known_hosts_path();  // known_hosts.json
std::filesystem::path logs_path();         // logs

}  // namespace ostrel
