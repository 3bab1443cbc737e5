/*
 * Builds a ServerKey from a libssh key. It holds the type name, the OpenSSH line of type and
 * base64 key, and the SHA256 fingerprint; nothing is returned when any libssh step fails.
 */
#include "server_key.hpp"

#include <memory>

namespace ostrel::ssh {

namespace {
struct FreeChar {
    void operator()(char* p) const { ssh_string_free_char(p); }
};
}  // namespace

std::optional<ServerKey> describe_server_key(ssh_key key) {
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    if (type == nullptr) return std::nullopt;

    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) return std::nullopt;
    // Freed by ssh_string_free_char on every later return.
    std::unique_ptr<char, FreeChar> b64_owner(b64);

    unsigned char* hash = nullptr;
    size_t hash_len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) != 0) return std::nullopt;
    char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
    // The raw hash is freed as soon as the fingerprint text is made, before fp is checked.
    ssh_clean_pubkey_hash(&hash);
    if (fp == nullptr) return std::nullopt;
    std::unique_ptr<char, FreeChar> fp_owner(fp);

    ServerKey out;
    out.algorithm = type;
    out.openssh = out.algorithm + " " + b64;
    out.fingerprint = fp;
    return out;
}

}  // namespace ostrel::ssh
