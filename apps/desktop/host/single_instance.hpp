#pragma once
// One running program per data directory. The first start claims the data directory; a later
// start with the same one asks the first to bring its window to the front and ends. Works
// without a D-Bus session bus:
//
// - the claim is an flock on "ostrel-<key>.lock" in the user's private runtime folder, the key
//   being made from the data directory's canonical path, so that start-up still creates nothing
//   in the data directory itself; when the data directory exists, the directory is flocked too,
//   so that two starts that see different runtime folders cannot both run on it;
// - the first start listens on "ostrel-<key>.sock" beside the lock; a later start connects,
//   sends "present <startup id>\n" and waits for one byte back.
//
// Every descriptor is close-on-exec, so no child keeps the claim after the program ends.

#include "host/present_request.hpp"
#include "ostrel/local/unique_fd.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace ostrel::host {

// This process holds the data directory. `listener` is the listening socket (non-blocking; may
// be empty when the runtime folder could not be used), to be watched by the window's loop.
struct PrimaryInstance {
    local::UniqueFd runtime_lock;
    local::UniqueFd dir_lock;
    local::UniqueFd listener;
    std::filesystem::path socket_path;
};

// Another process holds the data directory; `socket_path` is where it listens (empty when the
// claim was seen on the data directory alone).
struct RunningInstance {
    std::filesystem::path socket_path;
};

using InstanceClaim = std::variant<PrimaryInstance, RunningInstance>;

// The key of a data directory: the first 16 hex digits of the SHA-256 of its canonical path
// (symbolic links resolved as far as the path exists, relative paths taken from the working
// folder).
std::string instance_key(const std::filesystem::path& data_dir);

// Claims `data_dir`, with the lock and the socket in `runtime_dir` (no runtime folder: the data
// directory's own lock only).
InstanceClaim claim_instance(const std::filesystem::path& data_dir,
                             const std::optional<std::filesystem::path>& runtime_dir);

// A later start: asks the running instance to present its window. True once it answered.
bool ask_to_present(const RunningInstance& running, const std::string& startup_id,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The first start: takes every request waiting on the listener (never blocks). For each, calls
// `present` with the request's startup id (possibly empty), then answers it.
template <class Present>
void serve_present_requests(int listener, Present&& present);

// One accepted request: its startup id, or nothing when it was not a request.
std::optional<std::string> read_present_request(int connection);
void answer_present_request(int connection);
int accept_present_request(int listener);  // -1 when none is waiting

template <class Present>
void serve_present_requests(int listener, Present&& present) {
    for (;;) {
        local::UniqueFd connection(accept_present_request(listener));
        if (!connection) return;
        if (auto id = read_present_request(connection.get())) {
            present(*id);
            answer_present_request(connection.get());
        }
    }
}

}  // namespace ostrel::host
