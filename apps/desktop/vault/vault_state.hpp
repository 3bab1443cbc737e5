#pragma once
// The vault as held in memory: one lock around an optional unlocked vault (empty = locked), the
// credential summaries that are the only form in which a credential leaves the back end, and the
// lookup through which a connect takes a stored user name and secret.

#include "lib/json.hpp"
#include "lib/pending_writes.hpp"
#include "ostrel/secret.hpp"
#include "ostrel/vault/credential_entry.hpp"
#include "ostrel/vault/vault_crypto.hpp"
#include "ostrel/vault/vault_texts.hpp"
#include "vault/vault_writer_lock.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using vault::CredentialEntry;
using vault::CredentialMap;

// The master password and the credentials of an open vault. Destroying it wipes every entry's
// name, user name and secret, then the master (members are destroyed in reverse order).
struct UnlockedVault {
    SecretBuffer master;
    CredentialMap entries;

    UnlockedVault(SecretBuffer m, CredentialMap e) : master(std::move(m)), entries(std::move(e)) {}
    UnlockedVault(UnlockedVault&&) noexcept = default;
    UnlockedVault& operator=(UnlockedVault&&) = delete;
    ~UnlockedVault() { entries.clear(); }
};

struct VaultState {
    // Serialises every command that writes the vault file or replaces the held master, from its
    // snapshot to its answer; taken before `mu`, never while `mu` is held.
    VaultWriterLock writer;
    // The commands that write the vault file, from their call to their answer.
    PendingWrites writes;

    std::mutex mu;
    std::optional<UnlockedVault> held;  // guarded by mu

    // The key-derivation costs of every save; the program never changes them, tests lower them.
    vault::KdfCosts save_costs = vault::kSaveCosts;
};

struct CredentialSummary {
    std::string id;
    std::string name;
    std::string username;
};

struct VaultStatus {
    bool exists = false;
    bool unlocked = false;
    std::uint64_t count = 0;
};

// A stored user name and secret, copies the caller owns.
struct Credential {
    SecretBuffer username;
    SecretBuffer secret;
};

struct CredentialLookup {
    std::optional<Credential> credential;
    std::string error;  // "vault is locked" or "stored credential no longer exists" when none
    explicit operator bool() const { return credential.has_value(); }
};

inline constexpr std::string_view kVaultLocked = vault::texts::kVaultLocked;
inline constexpr std::string_view kCredentialGone = vault::texts::kCredentialGone;

// Looks a credential up by its exact id; never changes the state.
CredentialLookup lookup_credential(VaultState& state, std::string_view id);

// Summaries of every entry in ascending id order; the secret is never part of them.
std::vector<CredentialSummary> credential_summaries(const CredentialMap& entries);

Json credential_summary_body(const CredentialSummary& summary);
Json credential_list_body(const std::vector<CredentialSummary>& summaries);
Json vault_status_body(const VaultStatus& status);

// Drops the held vault, if any (entries wiped, then the master).
void lock_vault(VaultState& state);

}  // namespace ostrel
