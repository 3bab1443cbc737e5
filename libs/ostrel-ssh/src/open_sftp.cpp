#include "open_sftp.hpp"

namespace ostrel::ssh {

// The SFTP client is built over the pipe by the files area; until it is, the request is answered
// with an error and the terminal goes on.
void handle_open_sftp(OwnerContext&, OpenSftp& request) {
    request.reply.send(OpenSftpReply(std::in_place_index<1>, ssh_error_from_sftp("client not available").text()));
}

}  // namespace ostrel::ssh
