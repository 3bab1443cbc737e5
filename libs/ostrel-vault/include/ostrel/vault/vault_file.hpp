#pragma once
// Opening and sealing the vault file. Neither keeps a key or anything else between calls; the
// derived key and every plaintext buffer are wiped before they return, whatever the outcome.

#include "ostrel/secret.hpp"
#include "ostrel/vault/credential_entry.hpp"
#include "ostrel/vault/vault_crypto.hpp"

#include <filesystem>
#include <string_view>

namespace ostrel::vault {

// The entries the file holds; throws VaultError. Checks, in order: read (Io), structure (Corrupt),
// magic (Corrupt), version (UnsupportedVersion), algorithm (Corrupt), the three hex fields and the
// nonce length (Corrupt), key derivation with the file's own costs (Crypto), the tag
// (WrongPassword), the inner document (Corrupt).
CredentialMap open_vault_file(const std::filesystem::path& path, std::string_view password);

// Seals the entries under a fresh salt and nonce with the given costs (the program always uses
// kSaveCosts; tests use tiny ones) and replaces the file
// through a temporary sibling of its own, "<stem>.tmp." and six random characters (created 0600,
// exclusively, written, synced, renamed, folder synced);
// creates missing folders. Throws VaultError, whose text names the file ("io error: cannot save
// vault.ostrel: {OS error text}"); on failure the previous file is untouched.
void save_vault_file(const CredentialMap& entries, const std::filesystem::path& path, std::string_view password,
                     KdfCosts costs = kSaveCosts);

// "vault.ostrel" -> "vault.tmp", in the same folder: the prefix of the temporary files.
std::filesystem::path vault_temp_path(const std::filesystem::path& path);

}  // namespace ostrel::vault
