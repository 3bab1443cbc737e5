#pragma once
// The per-user data directory and the paths of the files and folders in it.
//
// data_dir(): until start-up keeps one (keep_data_dir), OSTREL_DATA_DIR exactly as written when
// it is set, not empty and valid UTF-8; otherwise <user data folder>/ostrel; and when no home
// folder is known, ./ostrel; every call reads the environment afresh and nothing is created.
// Once start-up has kept the data directory it checked, every call gives that path, with every
// link resolved, for the rest of the run: a link on the way that is re-pointed later, or a
// change of the working folder, leads nowhere else. Each call then looks at it again: once it
// exists (also when a save made it after start), it must be the user's own and not writable by
// every user, and no link may have come onto its path; if not, the run stops using it (see
// data_dir()).
//
// The data directory is one program's at a time. Start-up holds an flock on it when it exists;
// one that does not exist yet is made, and its flock taken, by the first write of the run
// (hold_data_dir_for_write), before anything is written in it: every later start meets the flock
// whatever its claim and runtime folders. A run that finds the folder held by another program at
// its first write (both started before the folder was there, and the other made it first) writes
// nothing there for the rest of the run: each save fails with the reason.
//
// The user's XDG folders: $XDG_DATA_HOME (or $XDG_CACHE_HOME, $XDG_STATE_HOME) when it is an
// absolute path (a relative one is ignored, as the XDG rules say), else ~/.local/share (or
// ~/.cache, ~/.local/state); empty when neither is known.

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

// The data directory. After a failed check of the kept one: a path below /dev/null, where
// nothing can be read (it reads as missing) and nothing written; the reason goes to stderr once.
std::filesystem::path data_dir();

// From now on data_dir() is `resolved` (a path that resolve_data_dir gave), with `shown` (the
// spelling the user gave) in the texts; an empty `resolved` goes back to the environment.
// `held_lock`: the data directory opened by start-up with its flock held, which the run keeps
// (-1: none, the folder was not there). Called once at start-up, before any other thread runs.
void keep_data_dir(const std::filesystem::path& shown, const std::filesystem::path& resolved, int held_lock = -1);

// Called before each write of a file or folder at `path`: when `path` lies in the kept data
// directory, makes that directory when it is missing (0700, with the folders above it) and holds
// its flock for the rest of the run. Nothing when the write may go on (also for a path elsewhere,
// or with no kept data directory); else why not: the folder cannot be made, or another program
// holds it (from then on every call says so).
std::optional<std::string> hold_data_dir_for_write(const std::filesystem::path& path);

// The data directory's path with every symbolic link resolved, also links whose target does
// not exist yet, and "." and ".." taken as the resolved folders say (relative paths from the
// working folder); the parts that do not exist are kept as written. A chain of more than 40
// links is left as it stands.
std::filesystem::path resolve_data_dir(const std::filesystem::path& data_dir);

// Why the data directory at `resolved` (shown as `shown`) is not used: it exists and another
// user owns it, or every user can write it. Nothing when it is fine or not there yet.
std::optional<std::string> data_dir_refusal(const std::filesystem::path& shown,
                                            const std::filesystem::path& resolved);

std::filesystem::path user_data_home();
std::filesystem::path user_cache_home();
std::filesystem::path user_state_home();

std::filesystem::path vault_path();        // vault.ostrel
std::filesystem::path connections_path();  // connections.json
std::filesystem::path known_hosts_path();  // known_hosts.json
std::filesystem::path logs_path();         // logs
std::filesystem::path copy_records_path();  // copies: what each running copy may leave (ssh/copy_record.hpp)

}  // namespace ostrel
