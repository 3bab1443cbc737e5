#pragma once
// The local file a download writes: a new file under a temporary name beside the target
// (temp_name_beside), renamed over the target only once it is whole. Until then the target keeps
// what it held; a link at the target is replaced itself, as `mv` does, and never written through.
// Dropped before commit(), the temporary file is removed and the target is left as it was.

#include <string>

namespace ostrel::ssh {

class LocalReplacement {
public:
    // Makes the temporary file. A new target gets `mode` (trimmed by the process's mask); one that
    // replaces a regular file gets that file's permission bits. Throws SftpError (Io) when the
    // target is a folder or the temporary file cannot be made.
    LocalReplacement(std::string target, unsigned mode);
    ~LocalReplacement();
    LocalReplacement(const LocalReplacement&) = delete;
    LocalReplacement& operator=(const LocalReplacement&) = delete;

    int fd() const { return fd_; }
    const std::string& temp_path() const { return temp_; }

    // Closes the file (a failed close fails the copy) and renames it over the target; throws
    // SftpError (Io) on failure, the temporary file then removed.
    void commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace ostrel::ssh
