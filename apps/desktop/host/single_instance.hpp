#pragma once
// One running program per data directory. The first start claims the data directory; a later
// start with the same one asks the first to bring its window to the front and ends. Works
// without a D-Bus session bus, whatever the spelling of the data directory (links, "..", a
// relative path), whatever the runtime folder of each start, and also before the data
// directory exists: start-up creates nothing in it.
//
// The claim, all flocks, taken without waiting:
// - the claim file ".ostrel-<key>.lock" in the nearest folder above the data directory that
//   exists, and every claim file of that key that earlier starts made higher up on the path
//   (when less of it existed). Every start meets them whatever its environment, also once the
//   first save has made the data directory and the folders above it. The holder writes the path
//   of its socket into them, so that a start with another runtime folder still finds it. Only
//   plain files of the user's own are used;
// - the data directory itself, when it exists (for a folder above it where the user can make
//   no claim file);
// - "ostrel-<key>.lock" in the user's private runtime folder.
// The first start listens on "ostrel-<key>.sock" in the runtime folder; a later start connects,
// checks that the listener is a program of its own user, sends "present <startup id>\n" and
// waits for one byte back.
//
// A data directory that another user owns, or that every user can write, is refused.
//
// Every descriptor is close-on-exec, so no child keeps the claim after the program ends.

#include "host/present_request.hpp"
#include "ostrel/local/unique_fd.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::host {

// This process holds the data directory. `listener` is the listening socket (non-blocking; may
// be empty when the runtime folder could not be used).
struct PrimaryInstance {
    std::vector<local::UniqueFd> claim_locks;
    local::UniqueFd dir_lock;
    local::UniqueFd runtime_lock;
    local::UniqueFd listener;
    std::filesystem::path socket_path;
};

// Another process holds the data directory. `claim_path`: the claim file where it says where it
// listens (empty when the claim was seen elsewhere); `socket_path`: where it listens when that
// is known without the claim file (empty when unknown).
struct RunningInstance {
    std::filesystem::path claim_path;
    std::filesystem::path socket_path;
};

// The data directory is not the user's own; `text` says why.
struct RefusedDataDir {
    std::string text;
};

using InstanceClaim = std::variant<PrimaryInstance, RunningInstance, RefusedDataDir>;

// The data directory's path with every symbolic link resolved, also links whose target does
// not exist yet, and "." and ".." taken as the resolved folders say (relative paths from the
// working folder). A chain of more than 40 links is left as it stands.
std::filesystem::path resolve_data_dir(const std::filesystem::path& data_dir);

// The key of a data directory: the first 16 hex digits of the SHA-256 of its resolved path.
std::string instance_key(const std::filesystem::path& data_dir);

// Claims `data_dir`, with the runtime lock and the socket in `runtime_dir` (none: no socket).
InstanceClaim claim_instance(const std::filesystem::path& data_dir,
                             const std::optional<std::filesystem::path>& runtime_dir);

enum class PresentOutcome {
    Presented,    // the running program answered
    NoAnswer,     // it took the request but did not answer in time (stopped, or its window hangs)
    Unreachable,  // no socket of it could be reached
    OtherUser,    // the socket is held by another user's program: nothing was sent
};

// A later start: asks the running instance to present its window, within `timeout` in all.
PresentOutcome ask_to_present(const RunningInstance& running, const std::string& startup_id,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(2500));

// Answers a request that the window has presented.
void answer_present_request(int connection);

}  // namespace ostrel::host
