#pragma once
// The remote file an upload writes: a new file under a temporary name beside the target
// (temp_name_beside, with the copy's own id), put in the target's place only once it is whole. The
// one owner of the remote replace: it opens the new file beside the target, commits it over the
// target, and drops it (removes the temporary file) when the copy ends without a commit. Before
// anything is sent it writes the copy's record (copy_record.hpp) with the temporary and the aside
// name, and marks each gone as the server confirms it; the record outlives the object as long as
// a request of it is unanswered.
//
// Open: the target is looked at (LSTAT, never through a link); then, on its answer, the new file
// is made (OPEN create, exclusive): with the server's own defaults when there is no target, so a
// new file gets the mode the server gives one; with the old file's permission bits, never wider,
// when it replaces a regular file.
// A regular file's replace sends, in the same round trip as that OPEN, the write probe of the
// target (OPEN for writing alone, closed at once: never sent before the LSTAT showed a regular
// file, as it would block the server on a pipe), the LSTAT of the new file and the STAT of the
// folder; the handle reaches the copy only once all four are answered, and what they call for
// (replace_plan.hpp: a refusal, or the attribute changes the new file needs) is settled then.
// Where the target is to be kept, the new file can only ever become a new one: its OPEN, with the
// server's defaults, goes out with the LSTAT, and nothing is written to it once it shows a target.
// Where the caller saw no target (TargetSeen::Absent), the look is left out: the OPEN, with the
// server's defaults, goes out at once, and a target made meanwhile is looked at only when the
// commit's plain rename meets it, and then met as above.
// Refused before anything is made: a folder at the target, a target that is kept
// (IfTargetExists::Keep), a read-only file (no write bit, or the probe denied), another user's
// file in a sticky folder (both TargetNotReplaced, and the new file removed, its record entry
// marked gone), and a folder that takes no new file (the target is never written in place). A
// file the program did not make (one named like an aside or temporary file of an earlier copy
// included) is never moved or removed.
//
// Commit: a replaced file first gets what differs of the old file's group and permission bits (a
// refusal fails the copy with TargetNotReplaced, the target untouched). Then, where one request
// does it, the file takes the target's place at once: the server's posix-rename (a refusal falls
// back to the steps below), or a plain rename, which never replaces, when there was no target or
// the target is kept. Otherwise in steps: the old file is renamed to its aside name, the new one
// to the target, the aside removed.
// At every moment the old file is at the target or at its aside name; a failure names where, and
// the record lets the next copy through the server put it back (copy_leftovers.hpp).

#include "replace_plan.hpp"
#include "sftp_answers.hpp"

#include "ostrel/chan.hpp"
#include "ostrel/ssh/copy_record.hpp"
#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::ssh::detail {

class RemoteReplacement {
public:
    RemoteReplacement(std::shared_ptr<SftpClient> client, std::string target, IfTargetExists if_exists,
                      TargetSeen seen = TargetSeen::Unknown);
    ~RemoteReplacement() { drop(); }
    RemoteReplacement(const RemoteReplacement&) = delete;
    RemoteReplacement& operator=(const RemoteReplacement&) = delete;

    // Sends the LSTATs, and the OPEN on their answer; `first`, when set, gets the handle the
    // moment it arrives, on the client's thread, while the copy still waits for it.
    void send_open(std::function<void(RemoteHandle&)> first);
    // Waits for the OPEN's answer: the handle to write, or a failure (Sftp; TargetKept).
    asio::awaitable<std::unique_ptr<RemoteHandle>> opened();

    // The attribute changes sent before the close of a new file that replaces a regular file:
    // those of its group and permission bits that differ from the old file's. `confirmed` counts
    // each answer (false: refused).
    void send_kept_attrs(const RemoteHandle& handle, const std::function<std::function<void(bool)>()>& confirmed);
    // Once the server has confirmed every write, the attributes and the close: sends the request
    // that puts the file in the target's place, where one request does it. Quick; on the
    // client's thread, or on the copy's before it waits for the answers.
    void send_commit();
    // Puts the file in the target's place: waits for what send_commit() sent, or does it in steps.
    // Called only once every request of the file has been answered (their completions, and
    // send_commit(), happen before). Throws SftpError (TargetKept for a kept target,
    // TargetNotReplaced for a change the new file needed and did not get).
    asio::awaitable<void> commit();

    // Removes the temporary file, without waiting, unless it was committed: the target stays as it
    // was. The copy drops it when it ends; its requests may still be answered after that.
    void drop();

    // True when the temporary file may be on the server still: made, and neither committed nor
    // removed by a request that is sure to go out.
    bool may_be_left() const;

    const std::string& target() const { return target_; }
    const std::string& temp() const { return temp_; }

private:
    // What the LSTATs said and what became of them; filled in by their answers, on the client's
    // thread, before the OPEN's answer.
    struct AtOpen {
        std::mutex mu;
        bool exists = false;  // false only when the server said there is no such file
        bool is_dir = false;
        bool is_regular = false;
        sftp::Attrs attrs;     // the target's
        std::optional<std::string> refusal;  // why no OPEN was sent, or why the copy may not go on
        std::optional<ReplacePlan::Refusal> not_replaced;  // a target the copy may not replace
        bool kept = false;                   // refused as a kept target
        std::vector<AttrChange> changes;     // what the new file needs of the old one's attributes
        std::vector<std::string> attr_failures;
        bool open_sent = false;  // the OPEN of the temporary file went out
        bool open_failed = false;  // and made no file
        bool dropped = false;    // no OPEN may go out any more
    };
    asio::awaitable<SftpAnswer> rename(const std::string& from, const std::string& to);
    asio::awaitable<void> replace_in_steps();
    asio::awaitable<bool> target_exists();
    asio::awaitable<void> meet_target_made_meanwhile();
    [[noreturn]] void refuse(ReplacePlan::Refusal refusal) const;

    std::shared_ptr<SftpClient> client_;
    std::string target_;
    std::string temp_;   // the name the file is written under until it is whole
    std::string aside_;  // where the old file waits while the steps run
    std::shared_ptr<CopyRecord> record_;  // names both; each marked gone as the server confirms it
    IfTargetExists if_exists_;
    bool seen_absent_;
    bool posix_rename_;
    std::shared_ptr<AtOpen> at_open_ = std::make_shared<AtOpen>();
    std::optional<Receiver<OpenAnswer>> open_;
    enum class Sent { Nothing, PosixRename, Rename } commit_sent_ = Sent::Nothing;
    Sender<SftpAnswer> commit_tx_;
    Receiver<SftpAnswer> committed_;
    bool committed_or_dropped_ = false;
};

}  // namespace ostrel::ssh::detail
