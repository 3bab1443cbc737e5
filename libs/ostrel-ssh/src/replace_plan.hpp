#pragma once
// What the replace of a regular remote file calls for, judged from what the server said: of the
// target (its LSTAT), of whether the server's user may write the target as it stands (an OPEN for
// writing alone, neither creating nor truncating, closed at once: the write probe), of the new
// file made beside it (its LSTAT, which also tells the server's user) and of their folder (STAT).
//
// Refused, before anything is written: a read-only file (no write bit), a file the server's user
// may not write (the probe denied), and another user's file in a folder with the sticky bit, where
// only the file's owner, the folder's owner or root may replace it (the steps without posix-rename
// would leave a link to it there that only they can remove). Any other answer to the probe (a
// program that runs, a file gone meanwhile, a server that does not take it) is no refusal: the
// renames, which never lose the old file, judge it. What the server does not say is not judged.
//
// Otherwise the new file is to keep the old file's group and permission bits: only what differs
// from what the new file has is changed (its group first, as a change of group may clear set-id
// bits, then its bits); what the new file's LSTAT does not tell is changed.

#include "ostrel/ssh/sftp_client.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::ssh::detail {

enum class WriteProbe { Writable, Denied, Unknown };

// The probe's answer read: a handle (Writable), a refusal of permission (Denied), anything else.
WriteProbe write_probe_of(const SftpAnswer& answer);

struct AttrChange {
    std::string what;  // "its group (33)", "its permissions (0640)"
    sftp::Attrs attrs;
};

struct ReplacePlan {
    enum class Refusal { None, ReadOnly, OthersInStickyFolder } refusal = Refusal::None;
    std::vector<AttrChange> changes;  // when not refused
};

// `target` is a regular file's attributes (its permissions given).
ReplacePlan plan_replace(const sftp::Attrs& target, WriteProbe probe, const std::optional<sftp::Attrs>& made,
                         const std::optional<sftp::Attrs>& folder);

// The folder a remote path names its last name in: "." for a bare name, "/" for one under the root.
std::string remote_parent(const std::string& path);

}  // namespace ostrel::ssh::detail
