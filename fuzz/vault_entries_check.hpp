#pragma once
// Comparing and round-tripping the vault's entries, for the vault harnesses.

#include "fuzz_support.hpp"
#include "ostrel/vault/credential_entry.hpp"
#include "ostrel/vault/vault_format.hpp"

namespace ostrel::fuzz {

inline bool same_entries(const vault::CredentialMap& a, const vault::CredentialMap& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.id != j->second.id || i->second.name.view() != j->second.name.view() ||
            i->second.username.view() != j->second.username.view() ||
            i->second.secret.view() != j->second.secret.view())
            return false;
    }
    return true;
}

// What was read is written as valid UTF-8 and reads back the same.
inline void check_entries_round_trip(const vault::CredentialMap& entries) {
    SecretBuffer written = vault::write_vault_entries(entries);
    check(is_utf8(written.view()), "the written entries are not valid UTF-8", written.view());
    const std::string text(written.view());
    auto again = vault::parse_vault_entries(written);
    check(again.has_value(), "the written entries do not read back", text);
    check(same_entries(*again, entries), "the written entries read back different", text);
}

}  // namespace ostrel::fuzz
