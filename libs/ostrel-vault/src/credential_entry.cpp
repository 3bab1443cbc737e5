/*
 * Wipes an entry's three secret buffers and deep-copies a credential map, keying each copy by the
 * id stored inside the entry.
 */
#include "ostrel/vault/credential_entry.hpp"

namespace ostrel::vault {

void wipe_credential_entry(CredentialEntry& entry) noexcept {
    entry.name.clear();
    entry.username.clear();
    entry.secret.clear();
}

CredentialMap clone_entries(const CredentialMap& entries) {
    CredentialMap copy;
    for (const auto& [key, entry] : entries) {
        CredentialEntry c = entry.clone();
        std::string id = c.id;
        copy.insert_or_assign(std::move(id), std::move(c));
    }
    return copy;
}

}  // namespace ostrel::vault
