#pragma once
// The walk of a folder copy, both ways, shared by the background transfers and the folder copy
// commands: each folder's receiving folder is made, its entries handled in the folder's order
// (files copied at once, subfolders pushed and walked last pushed first).
//
// Before anything is written, the source tree's folders are walked once to check its bounds: no
// local path of the copy (source of an upload, target of a download) may pass what the system can
// open (PATH_MAX bytes, a name NAME_MAX bytes), the tree may be at most ssh::kFolderWalkMaxDepth
// levels deep, and the folder paths that walk holds stay below the client's tree_max_path_bytes.
// A tree past a bound is not touched. A download keeps that walk's listings (up to 64 MiB of them)
// for the copy, so a folder is listed once. The copy then goes no deeper than that walk found the
// tree (a folder copied into itself grows as it is copied), and stops with an error there.
//
// An upload's remote paths are checked in that walk too (sftp/remote_path_bound.hpp): a name or a
// path longer than the server can open, once the server's real path of the chosen folder is
// counted in, is refused there, naming it.
//
// Each source entry is judged against what stands at its target (judge_copy, sftp/copy_clash.hpp;
// the receiving folder is read when the walk reaches it, unless the walk has just made it; one
// that may be written but not listed has each name looked up). A file whose target holds a file
// already is replaced, or left as it is when the hooks say ExistingFiles::Skip. A name clash (a
// folder where the source has a file or the reverse, a link standing for a folder on either side,
// a source link that leads nowhere) and a source folder that may not be read are left out, told
// to the hooks' `skipped`, and the rest of the tree is copied. Links are never followed into, and
// a receiving folder is never made through a link at its name: nothing outside the copy's target
// is written. A file whose target may not be replaced (ssh::TargetNotReplaced: read-only, not the
// user's to write, another user's in a sticky folder, or a group or bits the new file cannot
// take) is left out and told the same way. A clash at the walked folder itself ends the copy,
// naming it. An upload writes below the server's real path of the walked folder, so each file is
// claimed (TargetClaim) under one spelling however the folder was named.
//
// Before the first file, what copies cut off before left, as their records name it, is put right
// (ssh/copy_leftovers.hpp); no file beside a target is ever looked at or touched by its name.
//
// While a file copies, the next file of its folder is opened ahead: an upload opens (and, when
// small, reads) it once the current file has been read to its end and sends its remote OPEN once
// the server has confirmed the current file; a download sends its OPEN (and a small file's reads)
// together with the current file's last reads. So every file's contents are read at its own turn,
// after those of the file before it. A look-ahead that is not reached is dropped, its handle closed.
//
// Apart from those left out, the walk ends with the first failure: an SftpError of a copy or a listing as it comes, every
// other stop as CommandError with its text ("cancelled" for a cancel).

#include "sftp/copy_args.hpp"

#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

// The error of an upload entry whose name, made valid UTF-8, is the remote name of an entry before
// it in the same folder: "file name is not valid UTF-8: {}" with that name.
inline constexpr std::string_view kFileNameNotUtf8 = "file name is not valid UTF-8";

struct FolderWalkHooks {
    // True once the walk is to stop "cancelled"; looked at before each folder and each entry, and
    // before a look-ahead's remote OPEN goes out (then on the SFTP client's thread). Empty: never.
    std::function<bool()> cancelled;
    // After each file copied completely, with its byte count, on the walk's thread.
    std::function<void(std::uint64_t bytes)> file_done;
    // While a file copies, its bytes done so far; back at 0 once file_done has counted it whole,
    // so a walk that stops within a file still tells what was done. Empty: not counted.
    ssh::CopyProgress partial;
    // Files that exist already at their target: replaced, or left as they are.
    ExistingFiles existing = ExistingFiles::Skip;
    // Each entry left out, as "{path}: {why}" with its path from the copied folder's name on (a
    // name clash, a source folder that may not be read, or a file whose target may not be
    // replaced), on the walk's thread. Empty: not told.
    std::function<void(std::string text)> skipped;
};

// Copies the local folder `local_root` to the remote folder `remote_root` (made when missing).
asio::awaitable<void> upload_folder(asio::thread_pool& pool, ssh::Client client, std::string local_root,
                                    std::string remote_root, const FolderWalkHooks& hooks);

// Copies the remote folder `remote_root` to the local folder `local_root` (made with its parents).
asio::awaitable<void> download_folder(asio::thread_pool& pool, ssh::Client client, std::string remote_root,
                                      std::string local_root, const FolderWalkHooks& hooks);

// Copies the folder that `copy` names to its target, either way, with its policy for existing files.
asio::awaitable<void> copy_folder(asio::thread_pool& pool, ssh::Client client, const CopyArgs& copy,
                                  const FolderWalkHooks& hooks);

}  // namespace ostrel
