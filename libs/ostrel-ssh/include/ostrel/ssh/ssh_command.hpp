#pragma once
// The command type of an SSH session task: the shared session commands plus the opening of an
// SFTP channel on the session's connection, placed between Resize and Close.

#include "ostrel/oneshot.hpp"
#include "ostrel/session_messages.hpp"

#include <memory>
#include <string>
#include <variant>

namespace ostrel::ssh {

class SftpClient;

// The answer to OpenSftp: a share of the new client, or the SSH error's text.
using OpenSftpReply = std::variant<std::shared_ptr<SftpClient>, std::string>;

struct OpenSftp {
    OneShotSender<OpenSftpReply> reply;
};

using SshCommand = std::variant<session::Write, session::Resize, OpenSftp, session::Close>;

}  // namespace ostrel::ssh
