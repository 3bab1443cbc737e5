/*
 * Builds the readable message for an SshError from its kind and detail text, adding the port for a
 * rejected host key.
 */
#include "ostrel/ssh/ssh_error.hpp"

namespace ostrel::ssh {

std::string SshError::text() const {
    switch (kind_) {
    case Kind::Connect: return "connection failed: " + detail_;
    case Kind::Auth: return "authentication failed for user " + detail_;
    case Kind::HostKeyRejected: return "host key rejected for " + detail_ + ":" + std::to_string(port_);
    case Kind::Sftp: return "sftp: " + detail_;
    case Kind::Io: return "io: " + detail_;
    }
    // Reached only when kind_ holds a value outside the listed cases.
    return detail_;
}

}  // namespace ostrel::ssh
