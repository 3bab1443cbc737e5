#pragma once
// SshError: the one error of the SSH session library. Its text is what the page is shown.
//
//   Connect          "connection failed: {library or OS description}"
//   Auth             "authentication failed for user {user}"
//   HostKeyRejected  "host key rejected for {host}:{port}"
//   Sftp             "sftp: {SFTP client description}"
//   Io               "io: {OS error text}"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel::ssh {

class SshError {
public:
    enum class Kind { Connect, Auth, HostKeyRejected, Sftp, Io };

    static SshError connect(std::string description) { return {Kind::Connect, std::move(description)}; }
    static SshError auth(std::string user) { return {Kind::Auth, std::move(user)}; }
    static SshError host_key_rejected(std::string host, std::uint16_t port) {
        SshError e{Kind::HostKeyRejected, std::move(host)};
        e.port_ = port;
        return e;
    }
    static SshError sftp(std::string description) { return {Kind::Sftp, std::move(description)}; }
    static SshError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
    static SshError io(const std::error_code& ec) { return io(ec.message()); }

    Kind kind() const noexcept { return kind_; }
    // The carried value: the description, the user name, or the host.
    const std::string& detail() const noexcept { return detail_; }
    std::uint16_t port() const noexcept { return port_; }

    std::string text() const;

private:
    SshError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
    std::uint16_t port_ = 0;
};

inline std::string ssh_error_text(const SshError& e) { return e.text(); }

// The Sftp error carrying the SFTP client's own description of what failed.
inline SshError ssh_error_from_sftp(std::string description) { return SshError::sftp(std::move(description)); }

}  // namespace ostrel::ssh
