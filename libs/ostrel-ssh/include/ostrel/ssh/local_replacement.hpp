#pragma once
// The local file a download writes: a new file under a temporary name beside the target
// (temp_name_beside, with the copy's own id, recorded first: copy_record.hpp), renamed over the
// target only once it is whole. Until then the target keeps what it held; a link at the target is
// replaced itself, as `mv` does, and never written through. Dropped before commit(), the temporary
// file is removed and the target is left as it was. No other file beside the target is touched.

#include "ostrel/ssh/copy_record.hpp"
#include "ostrel/ssh/sftp_ops.hpp"

#include <memory>
#include <string>

namespace ostrel::ssh {

class LocalReplacement {
public:
    // Makes the temporary file. A new target gets `mode` (trimmed by the process's mask); one that
    // replaces a regular file gets what differs of that file's group and permission bits. Throws
    // SftpError (Io) when the target is a folder or when no new file can be made beside it (the
    // target is never written in place); TargetNotReplaced (Io) for a read-only file, one this
    // user may not write, another user's file in a sticky folder, or one whose group or bits the
    // new one cannot take; TargetKept when the target exists and is to be kept.
    LocalReplacement(std::string target, unsigned mode, IfTargetExists if_exists = IfTargetExists::Replace);
    ~LocalReplacement();
    LocalReplacement(const LocalReplacement&) = delete;
    LocalReplacement& operator=(const LocalReplacement&) = delete;

    int fd() const { return fd_; }
    const std::string& temp_path() const { return temp_; }

    // Closes the file (a failed close fails the copy) and renames it over the target, or, for a
    // kept target, to the target's name only where nothing is there (TargetKept when something
    // is); throws SftpError (Io) on failure, the temporary file then removed.
    void commit();

private:
    void remove_temp();
    std::string target_;
    std::string temp_;
    IfTargetExists if_exists_;
    int fd_ = -1;
    bool committed_ = false;
    std::shared_ptr<CopyRecord> record_;
};

}  // namespace ostrel::ssh
