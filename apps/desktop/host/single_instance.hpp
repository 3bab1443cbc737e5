#pragma once
// One running program per data directory. The first start claims the data directory; a later
// start with the same one asks the first to bring its window to the front and ends. Works
// without a D-Bus session bus, whatever the spelling of the data directory (links, "..", a
// relative path), whatever the runtime folder of each start, and also before the data
// directory exists: start-up creates nothing in it.
//
// The claim, all flocks, taken without waiting:
// - the claim file "<key>.lock" in the program's own claim folder (the caller gives it:
//   $XDG_STATE_HOME/ostrel, say), made 0700 when missing and used only when it is the user's
//   own and neither its group nor others can write it. The holder writes the path of its socket
//   into it, so that a start with another runtime folder still finds it. No file goes anywhere
//   else: claim files ".ostrel-<key>.lock" that earlier versions left in the folders above the
//   data directory are removed (only plain files of the user's own with exactly the content
//   those versions wrote), and one that such a version still holds counts as its claim;
// - the data directory itself, when it exists (else the run takes it when it makes the folder);
// - "ostrel-<key>.lock" in the user's private runtime folder.
// The first start listens on "ostrel-<key>.sock" in the runtime folder; a later start connects,
// checks that the listener is a program of its own user, sends "present <startup id>\n" and
// waits for one byte back.
//
// The data directory's own flock is also taken when the run makes the folder, at its first write
// (hold_data_dir_for_write): a later start with other claim and runtime folders meets it there.
//
// A program that is ending says so (announce_ending): its claim file and its runtime lock file
// hold the line "ending", and its socket goes. A later start that meets it waits for its claim,
// a few seconds at most (the wind-down is bounded), and then starts; only a program that runs
// and does not answer is reported as such.
//
// A data directory that another user owns, or that every user can write, is refused, and so is
// a start that cannot make its claim.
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
    std::filesystem::path data_dir;  // resolved, and checked: the one the run uses
    local::UniqueFd claim;
    std::filesystem::path claim_path;
    local::UniqueFd dir_lock;
    local::UniqueFd runtime_lock;
    local::UniqueFd listener;
    std::filesystem::path socket_path;
};

// Another process holds the data directory. `claim_path`: the claim file where it says where it
// listens (empty when the claim was seen elsewhere); `socket_path`: where it listens when that
// is known without the claim file (empty when unknown); `runtime_lock_path`: the runtime lock
// file where it says that it is ending, when the claim was seen there or at the data directory.
struct RunningInstance {
    std::filesystem::path claim_path;
    std::filesystem::path socket_path;
    std::filesystem::path runtime_lock_path;
};

// The start cannot go on: the data directory is not the user's own, or no claim could be
// made; `text` says why.
struct RefusedStart {
    std::string text;
};

using InstanceClaim = std::variant<PrimaryInstance, RunningInstance, RefusedStart>;

// The key of a data directory: the first 16 hex digits of the SHA-256 of its resolved path
// (resolve_data_dir).
std::string instance_key(const std::filesystem::path& data_dir);

// Claims `data_dir` with the claim file in `claims_dir`, and the runtime lock and the socket in
// `runtime_dir` (none: no socket).
InstanceClaim claim_instance(const std::filesystem::path& data_dir, const std::filesystem::path& claims_dir,
                             const std::optional<std::filesystem::path>& runtime_dir);

// At the start of the wind-down: later starts hear that this program is ending, and its socket
// goes, so that they wait for the claim rather than ask for a window that is gone.
void announce_ending(PrimaryInstance& primary);

// At the end of the run, while the claim is still held: its claim file and socket go, and its
// runtime lock file says nothing any more.
void release_instance(PrimaryInstance& primary);

enum class PresentOutcome {
    Presented,    // the running program answered
    NoAnswer,     // it took the request but did not answer in time (stopped, or its window hangs)
    Unreachable,  // no socket of it could be reached
    OtherUser,    // the socket is held by another user's program: nothing was sent
    Ending,       // it is ending (start_instance: it had not ended within the wait)
};

// A later start: asks the running instance to present its window, within `timeout` in all.
PresentOutcome ask_to_present(const RunningInstance& running, const std::string& startup_id,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(2500));

// How long a start waits for a program that is ending: its transfers (2 s) and saves (5 s), and
// the end of the process.
inline constexpr std::chrono::milliseconds kEndingWait{10'000};

// What a start comes to: the claim; what the program that holds it answered (never Presented
// when the claim is made); or the refusal.
using StartOutcome = std::variant<PrimaryInstance, PresentOutcome, RefusedStart>;

// A start: claims the data directory (claim_instance), or asks the program that holds it to
// present its window. A holder that is ending is waited for, `ending_wait` at most, and the
// claim made once it has ended; PresentOutcome::Ending when it had not ended by then.
StartOutcome start_instance(const std::filesystem::path& data_dir, const std::filesystem::path& claims_dir,
                            const std::optional<std::filesystem::path>& runtime_dir, const std::string& startup_id,
                            std::chrono::milliseconds ending_wait = kEndingWait);

// Answers a request that the window has presented.
void answer_present_request(int connection);

}  // namespace ostrel::host
