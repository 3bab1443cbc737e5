#pragma once
// The arguments of a command that copies a file or a folder between this machine and a session's
// remote side: the session ("id"), what is copied, and the folder it goes into. An upload reads
// "localPath" and "remoteDir", a download "remotePath" and "localDir". The copy takes the source's
// last name; a source without one fails the command with "path has no file name" (upload) or
// "remote path has no file name" (download).

#include "lib/command.hpp"

#include <optional>
#include <string>

namespace ostrel {

enum class CopyDirection { Upload, Download };

// What a folder copy does with a file that exists already at its target (sftp/existing_files.hpp).
enum class ExistingFiles { Overwrite, Skip };

struct CopyArgs {
    CopyDirection direction = CopyDirection::Upload;
    std::string session_id;
    std::string source;
    std::string folder;
    std::optional<std::string> name;  // the source's last name, when it has one
    // For a folder: files found at their target are replaced, or left as they are.
    ExistingFiles existing = ExistingFiles::Skip;

    // The source's last name; throws CommandError when it has none.
    const std::string& named() const;
    // Where the copy goes: the source's last name in the folder.
    std::string target() const;
};

// Reads "id", the source and the folder, in that order; the name is checked by named().
CopyArgs read_copy_args(Args& args, CopyDirection direction);

}  // namespace ostrel
