#pragma once
// Key derivation (Argon2id, version 0x13, 32-byte key) and the XChaCha20-Poly1305 sealing of the
// vault's inner document (24-byte nonce, 16-byte tag after the ciphertext, no associated data).

#include "ostrel/secret.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::vault {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

struct KdfCosts {
    std::uint32_t m_cost_kib;
    std::uint32_t t_cost;
    std::uint32_t p_cost;
};

// The costs every save of the program writes.
inline constexpr KdfCosts kSaveCosts{65536, 3, 1};

// Ceilings on the costs a file may ask for: above them the file is refused rather than letting
// it exhaust memory or keep the machine busy for hours.
inline constexpr std::uint32_t kMaxMCostKib = 1u << 20;  // 1 GiB
inline constexpr std::uint32_t kMaxTCost = 64;
inline constexpr std::uint32_t kMaxPCost = 64;
// Threads used for one derivation, whatever the lanes.
inline constexpr std::uint32_t kMaxKdfThreads = 4;

// The 32-byte key; throws VaultError::crypto() for costs out of range, a salt under 8 bytes or
// any refusal of the hash.
SecretBuffer derive_key(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t m_cost_kib,
                        std::uint32_t t_cost, std::uint32_t p_cost);

// The plaintext, or nothing when the ciphertext is empty, shorter than the tag or fails to
// verify. The tag is checked (in constant time) before anything is decrypted.
std::optional<SecretBuffer> open_ciphertext(const SecretBuffer& key, std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> ciphertext);

// Ciphertext followed by the tag; throws VaultError::crypto() when the cipher refuses.
std::vector<std::uint8_t> seal_plaintext(const SecretBuffer& key, std::span<const std::uint8_t> nonce,
                                         const SecretBuffer& plaintext);

}  // namespace ostrel::vault
