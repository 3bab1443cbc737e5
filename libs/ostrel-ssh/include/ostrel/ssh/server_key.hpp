#pragma once
// The server's host key as the handshake presents it, and the callback that decides whether to
// trust it. The library knows nothing of stores or pages: it asks the verifier once, right after
// key exchange and before any authentication request, and obeys its answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::ssh {

struct ServerKey {
    // Key type name as on the wire: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa" (whatever
    // RSA signature was negotiated), "ssh-dss", or any other name exactly as carried.
    std::string algorithm;
    // "{algorithm} {padded Base64 of the public-key blob}", no comment, no line end.
    std::string openssh;
    // "SHA256:" and the unpadded Base64 SHA-256 of the blob (as `ssh-keygen -l -E sha256`).
    std::string fingerprint;
};

// Called on the connection's owner thread with the host exactly as given, the port and the key;
// true lets the handshake go on. Shared: the connection keeps it for its whole life.
using HostKeyVerifier = std::shared_ptr<const std::function<bool(std::string_view host, std::uint16_t port,
                                                                 const ServerKey& key)>>;

}  // namespace ostrel::ssh
