/*
 * Reads an SFTP copy's arguments and works out where the copy lands: the direction picks which
 * keys name the source and the folder, and target() joins folder and file name with the remote
 * rule for uploads and the local rule for downloads.
 */
#include "sftp/copy_args.hpp"

#include "files/local_file_name.hpp"
#include "sftp/sftp_client_for.hpp"

namespace ostrel {

CopyArgs read_copy_args(Args& args, CopyDirection direction) {
    const bool up = direction == CopyDirection::Upload;
    CopyArgs copy;
    copy.direction = direction;
    copy.session_id = args.text("id");
    copy.source = args.text(up ? "localPath" : "remotePath");
    copy.folder = args.text(up ? "remoteDir" : "localDir");
    copy.name = up ? local_file_name(copy.source) : remote_file_name(copy.source);
    return copy;
}

const std::string& CopyArgs::named() const {
    // A source with no file name fails only here, with the direction's own error text.
    if (!name) throw CommandError{std::string(direction == CopyDirection::Upload ? kPathHasNoFileName
                                                                                 : kRemotePathHasNoFileName)};
    return *name;
}

std::string CopyArgs::target() const {
    return direction == CopyDirection::Upload ? ssh::remote_join(folder, named()) : local_join(folder, named());
}

}  // namespace ostrel
