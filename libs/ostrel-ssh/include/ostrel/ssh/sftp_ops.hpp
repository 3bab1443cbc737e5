#pragma once
// The file operations on a session's SFTP client: home folder, listing, make folder, rename,
// remove a file, remove a folder tree, and the two single-file copies. Each throws SftpError.
//
// The copies move 8192-byte pieces and keep between 64 and 512 requests in flight, as many as the
// link's round trip needs (InFlightLimit); a download writes the local file strictly in offset
// order and asks again for the rest of a short read. Each copy also comes in two steps (its open,
// then the copy), so that a folder's next file is opened as soon as the one before it has sent its
// last reads, and each file's contents are still read at its own turn.
//
// A copy never changes its target until the new file is whole: a download writes a new local file
// under a temporary name beside the target (LocalReplacement), an upload a new remote file beside
// its target (its remote replacement, src/remote_replacement.hpp), and only then is the file
// renamed over the target. A link at the target is replaced itself, never written through; a
// replaced regular file's group and permission bits pass to the new one (only what differs is
// changed, so a server that refuses attribute changes still takes a replace that needs none), and
// where they cannot, the target is left as it was; a new remote file gets the mode the server
// gives a new file. A file the copy's user may not replace is not replaced (TargetNotReplaced):
// a read-only one, one that user may not write (remotely: the server refuses to open it for
// writing), another user's file in a sticky folder; a target beside which no new file can be made
// is never written in place. An upload commits only once every request of its file is answered.
// Without posix-rename@openssh.com (or where the server refuses it) the old remote file steps
// aside to a visible name ("{name}.{id}.ostrel-old") while the new one takes its place: at every
// moment the old file is at the target or there, and an error that leaves it there names it. Each
// copy's temporary and aside names carry its own random id, and the copy records them before they
// can exist (copy_record.hpp); a copy cut off (its connection, or the program killed) leaves its
// record, and the next copy through that server (or, locally, any copy) puts back or removes
// exactly what the record names (clean_copy_leftovers, which every copy entry calls first): no
// file the program did not make, and none another running copy writes, is ever moved or removed,
// and no copy lists its target's folder. Once the request that puts the file in
// place may have gone out, a cancel no longer stops the copy, so "cancelled" never follows a
// replace. A failed, cancelled or abandoned copy removes its temporary file and leaves the target
// as it was. A copy whose source ends before the size it had when the copy began fails naming the
// source, and nothing takes the target's place. Only one copy at a time writes a target
// (TargetClaim): a second is refused with "another copy is writing {path}".

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/sftp_client.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ssh {

inline constexpr std::uint32_t kSftpPiece = 8192;

// The deepest a folder walk goes: the walked folder is level 1, and a folder met below level 4096
// ends the walk (tree removal, folder copies and transfers) with folder_too_deep_text(), before
// anything is written or removed. A path names at most 2048 levels on Linux (each takes a name and
// a "/" of the 4096 bytes a path may have), so only a tree without end, as a hostile server may
// show one, meets the bound.
inline constexpr std::size_t kFolderWalkMaxDepth = 4096;
std::string folder_too_deep_text(std::string_view path);

// One remote directory entry as a listing entry; nothing for "." and "..".
std::optional<FileEntry> sftp_file_entry(const sftp::NameEntry& entry);

// "{}{}" after a non-empty folder ending in "/", else "{}/{}".
std::string remote_join(std::string_view folder, std::string_view name);

// True when a name from the remote side may serve as one plain local path component: not empty,
// not "." or "..", and free of "/" and NUL, the only bytes that change where a Linux path points
// ("\" and ":" are ordinary characters of a name here).
bool is_plain_remote_name(std::string_view name);

using Client = std::shared_ptr<SftpClient>;

// What a copy does when its target exists at its last step: replaces it, or keeps it. A kept
// target is never replaced, whatever a listing said before: the last step is a rename that does
// not replace (locally renameat2 with RENAME_NOREPLACE, remotely SFTP's plain rename), so a target
// that appeared meanwhile is kept too, and the copy throws TargetKept.
enum class IfTargetExists { Replace, Keep };

// What the caller knows of an upload's target before its OPEN. Absent: a listing of the target's
// folder taken just before (or the folder made just before) did not hold the target, so the new
// file is opened at once, with the server's defaults, without a look at it; its commit is still a
// plain rename that never replaces, and a target made meanwhile is then looked at and met as the
// look would have met it.
enum class TargetSeen { Unknown, Absent };

// A copy that found its target there and kept it: nothing was written to it. An SftpError (Sftp)
// saying "{target} exists already: skipped, left as it is".
class TargetKept : public SftpError {
public:
    explicit TargetKept(const std::string& target);
};

// A copy that may not replace the file at its target: nothing was written to that file, which is
// as it was, and nothing of the copy is left beside it. An SftpError whose description names the
// target; why() says the same after "{path}: ", as a folder copy names a file it leaves out
// (src/target_not_replaced.cpp).
class TargetNotReplaced : public SftpError {
public:
    TargetNotReplaced(Kind kind, std::string description, std::string why);
    // A file the copy's user may not write: "{target} is read-only: it was not replaced".
    static TargetNotReplaced read_only(Kind kind, const std::string& target);
    // Another user's file in a folder where only a file's owner may replace it.
    static TargetNotReplaced others_in_sticky_folder(Kind kind, const std::string& target);
    // A group or permission bits the new file needed and could not take (`failures` says which).
    static TargetNotReplaced attributes_refused(Kind kind, const std::string& target, const std::string& failures);
    const std::string& why() const noexcept { return why_; }

private:
    std::string why_;
};
// Bytes of one copy done so far, readable from any thread while the copy runs: a download's bytes
// written to the local file, an upload's bytes the server confirmed as written.
using CopyProgress = std::shared_ptr<std::atomic<std::uint64_t>>;

asio::awaitable<std::string> remote_home(Client client);
asio::awaitable<std::vector<FileEntry>> remote_list(Client client, std::string path);
asio::awaitable<void> remote_mkdir(Client client, std::string path);
asio::awaitable<void> remote_rename(Client client, std::string from, std::string to);
asio::awaitable<void> remote_remove_file(Client client, std::string path);
// Removes a folder tree. The whole tree is walked first: a tree deeper than kFolderWalkMaxDepth, or
// one whose folder paths held for the removal pass the client's tree_max_path_bytes, fails before
// anything is removed (a folder it cannot read is named: "could not read part/locked: {why} —
// nothing was deleted"). A failure after that names the entry it stopped at, from the folder's own
// name on, and how much of the tree was deleted: "could not delete part/locked/inside: {why} — 4 of
// 6 entries were deleted" (the entries: the folder itself and everything in it).
asio::awaitable<void> remote_remove_dir(Client client, std::string path);
// Returns the bytes copied.
asio::awaitable<std::uint64_t> upload_file(Client client, std::string local_path, std::string remote_path,
                                           IfTargetExists if_exists = IfTargetExists::Replace);
// A local file that does not exist yet is created with `mode` (trimmed by the process's mask).
asio::awaitable<std::uint64_t> download_file(Client client, std::string remote_path, std::string local_path,
                                             unsigned mode = 0666, IfTargetExists if_exists = IfTargetExists::Replace);

// The first requests of a download (the file's attributes and its OPEN for reading), sent when
// this is made, so that they travel while earlier work is still in flight (a folder makes the next
// file's after the last reads of the file before it, so the server opens it at its turn); download_opened() then
// copies the file. A file under 64 KiB has its reads sent the moment its handle arrives (nothing
// local is touched before the copy). Dropped before its copy, it leaves nothing open: the handle
// the OPEN brings is closed, at once or when its answer arrives.
class DownloadOpen {
public:
    DownloadOpen(const Client& client, std::string remote_path);
    ~DownloadOpen();
    DownloadOpen(DownloadOpen&&) noexcept;
    DownloadOpen& operator=(DownloadOpen&&) noexcept;

    // The copy counts the bytes it has written into `progress` (set to 0 when the copy starts).
    void count_into(CopyProgress progress);

    struct Answers;

private:
    friend asio::awaitable<std::uint64_t> download_opened(DownloadOpen open, std::string local_path,
                                                          const std::function<void()>& after_last_reads,
                                                          unsigned mode, IfTargetExists if_exists);
    Client client_;
    std::string remote_path_;
    std::unique_ptr<Answers> answers_;
};

// Copies the file that `open` asked for into a new local file beside `local_path`, made only once
// the OPEN has succeeded, and renames it over `local_path` when whole. `after_last_reads`, when set, runs at most once, on the copy's own thread,
// right after the reads up to the size the file had at open (the one that sees its end included)
// are queued; requests it sends go out together with them (the next file's open, for a folder).
// It does not run when the copy fails first. Returns the bytes copied.
asio::awaitable<std::uint64_t> download_opened(DownloadOpen open, std::string local_path,
                                               const std::function<void()>& after_last_reads,
                                               unsigned mode = 0666,
                                               IfTargetExists if_exists = IfTargetExists::Replace);

// The local side of an upload, opened and checked when this is made (a file smaller than a chunk
// is read whole then, and written the moment its handle arrives); the remote OPEN (of a new file
// beside the target, with the target's LSTAT unless the caller saw it absent) goes out only at
// send_open(), so the caller decides when the remote side may change. A local failure, or another
// copy writing the same target, is kept for the copy, which then fails before anything remote
// happens. Dropped before its copy, it leaves nothing open and removes the new file.
class UploadOpen {
public:
    explicit UploadOpen(const std::string& local_path);
    ~UploadOpen();
    UploadOpen(UploadOpen&&) noexcept;
    UploadOpen& operator=(UploadOpen&&) noexcept;

    // Sends the remote OPEN; nothing when the local file failed or the OPEN has gone out already.
    // Safe on any thread while no copy of this upload runs.
    void send_open(const Client& client, const std::string& remote_path,
                   IfTargetExists if_exists = IfTargetExists::Replace, TargetSeen seen = TargetSeen::Unknown);

    // The copy counts the bytes the server confirmed into `progress` (set to 0 when the copy starts).
    void count_into(CopyProgress progress);

    struct State;

private:
    friend asio::awaitable<std::uint64_t> upload_opened(UploadOpen open, const std::function<void()>& after_last_reads,
                                                        const std::function<void()>& when_done);
    std::unique_ptr<State> state_;
};

// Copies the local file of `open` into the remote file that its OPEN made. `after_last_reads`, when
// set, runs once on the copy's own thread as soon as the local file has been read to its end (at
// the start for a file read whole when it was opened), before `when_done` may run: a folder opens
// its next file there, so each file is read at its own turn. `when_done`, when set, runs once as
// soon as the server has confirmed every write and the close (just after the rename that puts the
// file in its target's place has gone out, where one request does it), before the copy returns:
// on the client's thread, or on the copy's when that came first; never after a failure or once the
// copy has been abandoned. It must be quick (sending the next file's OPEN is what it is for). The
// copy returns, with the bytes copied, once the file is in its target's place.
asio::awaitable<std::uint64_t> upload_opened(UploadOpen open, const std::function<void()>& after_last_reads,
                                             const std::function<void()>& when_done);

}  // namespace ostrel::ssh
