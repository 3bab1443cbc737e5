/*
 * Turns a vault file into credentials and back. Opening reads the bytes, parses the envelope,
 * checks its fields, derives the key from the file's own salt and costs, opens the ciphertext and
 * parses the inner document. Saving derives a key under a fresh random salt, seals the inner
 * document with a fresh nonce, wraps both in an envelope and writes it atomically. No key or
 * plaintext outlives a call.
 */
#include "ostrel/vault/vault_file.hpp"

#include "ostrel/atomic_file.hpp"
#include "ostrel/read_file.hpp"
#include "ostrel/vault/hex.hpp"
#include "ostrel/vault/vault_crypto.hpp"
#include "ostrel/vault/vault_error.hpp"
#include "ostrel/vault/vault_format.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace ostrel::vault {

namespace {

std::string read_vault_bytes(const std::filesystem::path& path) {
    FileReadError error;
    std::optional<std::string> bytes = read_whole_file(path, error);
    // The error names only the file, not its folder: "cannot read vault.ostrel: " followed by the
    // reader's text.
    if (!bytes) throw VaultError::io("cannot read " + path.filename().string() + ": " + error.text);
    return std::move(*bytes);
}

}  // namespace

std::filesystem::path vault_temp_path(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp.replace_extension("tmp");
    return temp;
}

CredentialMap open_vault_file(const std::filesystem::path& path, std::string_view password) {
    const std::string bytes = read_vault_bytes(path);
    std::optional<Envelope> env = read_envelope(bytes);
    if (!env) throw VaultError::corrupt();
    if (env->magic != kVaultMagic) throw VaultError::corrupt();
    // The version is judged before the algorithm, so a later version that also names another
    // algorithm is reported as unsupported rather than corrupt.
    if (env->version != kVaultVersion) throw VaultError::unsupported_version(env->version);
    if (env->kdf.algorithm != kKdfAlgorithm) throw VaultError::corrupt();
    auto salt = hex_decode(env->kdf.salt_hex);
    if (!salt) throw VaultError::corrupt();
    auto nonce = hex_decode(env->nonce_hex);
    if (!nonce) throw VaultError::corrupt();
    auto ciphertext = hex_decode(env->ciphertext_hex);
    if (!ciphertext) throw VaultError::corrupt();
    // The nonce length is checked only after all three fields decode; the salt length is left to
    // derive_key.
    if (nonce->size() != kNonceBytes) throw VaultError::corrupt();

    SecretBuffer key = derive_key(password, *salt, env->kdf.m_cost_kib, env->kdf.t_cost, env->kdf.p_cost);
    std::optional<SecretBuffer> plaintext = open_ciphertext(key, *nonce, *ciphertext);
    // Wiped at once, before the result is judged, so no failure path keeps it.
    key.clear();
    // Any tag failure lands here, whether from a wrong password or from an altered salt, nonce,
    // cost or ciphertext.
    if (!plaintext) throw VaultError::wrong_password();
    std::optional<CredentialMap> entries = parse_vault_entries(*plaintext);
    if (!entries) throw VaultError::corrupt();
    return std::move(*entries);
}

void save_vault_file(const CredentialMap& entries, const std::filesystem::path& path, std::string_view password,
                     KdfCosts costs) {
    // libsodium must be initialised before randombytes_buf and the cipher are used.
    if (sodium_init() < 0) throw VaultError::crypto();
    std::array<std::uint8_t, kSaltBytes> salt{};
    std::array<std::uint8_t, kNonceBytes> nonce{};
    randombytes_buf(salt.data(), salt.size());
    randombytes_buf(nonce.data(), nonce.size());

    std::vector<std::uint8_t> ciphertext;
    {
        SecretBuffer key = derive_key(password, salt, costs.m_cost_kib, costs.t_cost, costs.p_cost);
        SecretBuffer plaintext = write_vault_entries(entries);
        ciphertext = seal_plaintext(key, nonce, plaintext);
    }  // key and plaintext wiped here, also when sealing throws

    Envelope env;
    env.magic = kVaultMagic;
    env.version = kVaultVersion;
    // The costs written are the ones the key was derived with, so opening repeats the same
    // derivation.
    env.kdf = KdfParams{std::string(kKdfAlgorithm), costs.m_cost_kib, costs.t_cost, costs.p_cost, hex_encode(salt)};
    env.nonce_hex = hex_encode(nonce);
    env.ciphertext_hex = hex_encode(ciphertext);
    // A temporary file that an interrupted save left holds an older vault, sealed with what may be
    // an older master: it goes before the new save. One that cannot be removed does not stop it.
    remove_temp_leftovers(save_place(path, vault_temp_path(path)).temp);
    if (auto err = write_file_atomic(path, vault_temp_path(path), write_envelope(env)))
        throw VaultError::io("cannot save " + path.filename().string() + ": " + *err);
}

}  // namespace ostrel::vault
