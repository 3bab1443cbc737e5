/*
 * Wraps Argon2id key derivation and libsodium's XChaCha20-Poly1305 for the vault. derive_key turns
 * a password and the file's salt and costs into the 32-byte key, and open_ciphertext and
 * seal_plaintext then use that key with a 24-byte nonce. Each function checks its sizes and costs
 * first, throwing or returning nothing before it calls either library. The key and the plaintext
 * stay in wiping buffers throughout.
 */
#include "ostrel/vault/vault_crypto.hpp"

#include "ostrel/vault/vault_error.hpp"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace ostrel::vault {

SecretBuffer derive_key(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t m_cost_kib,
                        std::uint32_t t_cost, std::uint32_t p_cost) {
    // Argon2's own limits, checked up front: at least one lane and one pass, and 8 KiB of memory
    // per lane, so m_cost_kib 15 with p_cost 2 is refused (15 < 16).
    if (p_cost == 0 || p_cost > 0xFFFFFF || t_cost == 0 || m_cost_kib < 8 ||
        static_cast<std::uint64_t>(m_cost_kib) < 8ull * p_cost)
        throw VaultError::crypto();
    // The program's ceilings: 0xFFFFFF lanes gets past the check above but is refused here, and so
    // is 4000000000 KiB.
    if (m_cost_kib > kMaxMCostKib || t_cost > kMaxTCost || p_cost > kMaxPCost) throw VaultError::crypto();
    // Both lengths must fit the 32-bit length fields set below.
    if (salt.size() > 0xFFFFFFFFu || password.size() > 0xFFFFFFFFu) throw VaultError::crypto();

    SecretBuffer key;
    key.resize(kKeyBytes);
    argon2_context ctx{};
    ctx.out = key.bytes();
    ctx.outlen = static_cast<std::uint32_t>(kKeyBytes);
    // Argon2 only reads the password (no clearing flag is set).
    ctx.pwd = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(password.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = t_cost;
    ctx.m_cost = m_cost_kib;
    ctx.lanes = p_cost;
    // Lanes may outnumber threads: 64 lanes run on 4 threads.
    ctx.threads = std::min(p_cost, kMaxKdfThreads);
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
        // Clears whatever the failed hash may have written to the output.
        key.clear();
        throw VaultError::crypto();
    }
    return key;
}

std::optional<SecretBuffer> open_ciphertext(const SecretBuffer& key, std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> ciphertext) {
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) return std::nullopt;
    if (ciphertext.size() < kTagBytes) return std::nullopt;
    const std::size_t body = ciphertext.size() - kTagBytes;
    if (body > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) return std::nullopt;
    SecretBuffer plain;
    plain.reserve(body + 1);  // room for the terminator the in-place reader needs
    plain.resize(body);
    unsigned long long written = 0;
    // libsodium verifies the tag in constant time and decrypts only when it matches.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.bytes(), &written, nullptr, ciphertext.data(),
                                                   ciphertext.size(), nullptr, 0, nonce.data(), key.bytes()) != 0)
        return std::nullopt;
    // written is the ciphertext size minus the tag, the same as body.
    plain.resize(static_cast<std::size_t>(written));
    return plain;
}

std::vector<std::uint8_t> seal_plaintext(const SecretBuffer& key, std::span<const std::uint8_t> nonce,
                                         const SecretBuffer& plaintext) {
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes ||
        plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
        throw VaultError::crypto();
    // Room for the ciphertext, which is as long as the plaintext, plus the 16-byte tag; an empty
    // plaintext still gives 16 bytes.
    std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.bytes(), plaintext.size(),
                                                   nullptr, 0, nullptr, nonce.data(), key.bytes()) != 0)
        throw VaultError::crypto();
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace ostrel::vault
