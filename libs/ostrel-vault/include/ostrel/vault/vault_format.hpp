#pragma once
// The two documents of the vault file. The outer one (the envelope) is readable JSON naming the
// format, the key-derivation parameters, the nonce and the ciphertext; the inner one, hidden in
// the ciphertext, is compact JSON mapping each credential id to its entry.

#include "ostrel/secret.hpp"
#include "ostrel/vault/credential_entry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::vault {

inline constexpr std::string_view kVaultMagic = "ostrel-vault";
inline constexpr std::uint32_t kVaultVersion = 1;
inline constexpr std::string_view kKdfAlgorithm = "argon2id";

struct KdfParams {
    std::string algorithm;
    std::uint32_t m_cost_kib = 0;
    std::uint32_t t_cost = 0;
    std::uint32_t p_cost = 0;
    std::string salt_hex;
};

struct Envelope {
    std::string magic;
    std::uint32_t version = 0;
    KdfParams kdf;
    std::string nonce_hex;
    std::string ciphertext_hex;
};

// Two-space pretty JSON, members in their fixed order, no line break at the end.
std::string write_envelope(const Envelope& envelope);

// Reads the envelope's structure (any member order, unknown members skipped, each known member
// exactly once, integers 0..4294967295 without fraction or exponent); nothing when it is not one.
// Its contents are not judged here.
std::optional<Envelope> read_envelope(std::string_view bytes);

// The inner document: compact JSON, entries in ascending key order, each with id, name,
// username, secret.
SecretBuffer write_vault_entries(const CredentialMap& entries);

// Reads the inner document in place and then wipes `plaintext` (so no copy of
// a secret is made outside wiping buffers). A key seen twice keeps the later entry. Nothing when
// it is not a valid document; entries read so far are then wiped. No reader message is kept.
std::optional<CredentialMap> parse_vault_entries(SecretBuffer& plaintext);

}  // namespace ostrel::vault
