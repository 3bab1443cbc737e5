/*
 * Reads and drops the held vault under state.mu, and turns summaries and status into JSON bodies.
 * Only lookup_credential and lock_vault take the lock; the summary and body functions work on
 * values the caller passes in.
 */
#include "vault/vault_state.hpp"

namespace ostrel {

CredentialLookup lookup_credential(VaultState& state, std::string_view id) {
    // The lock is held through the copy, so a concurrent lock_vault cannot wipe the entry while it
    // is cloned.
    std::lock_guard lk(state.mu);
    // Checked first, so a locked vault reports kVaultLocked for every id, known or not.
    if (!state.held) return {std::nullopt, std::string(kVaultLocked)};
    // An exact match: an id that differs in case, or an empty id, misses.
    auto it = state.held->entries.find(std::string(id));
    if (it == state.held->entries.end()) return {std::nullopt, std::string(kCredentialGone)};
    // Only the user name and secret are cloned; the name stays in the held entry.
    return {Credential{it->second.username.clone(), it->second.secret.clone()}, {}};
}

std::vector<CredentialSummary> credential_summaries(const CredentialMap& entries) {
    std::vector<CredentialSummary> out;
    out.reserve(entries.size());
    for (const auto& [key, e] : entries)
        out.push_back({e.id, std::string(e.name.view()), std::string(e.username.view())});
    return out;
}

Json credential_summary_body(const CredentialSummary& s) {
    Json o = Json::object();
    o["id"] = s.id;
    o["name"] = s.name;
    o["username"] = s.username;
    return o;
}

Json credential_list_body(const std::vector<CredentialSummary>& summaries) {
    Json a = Json::array();
    for (const auto& s : summaries) a.push_back(credential_summary_body(s));
    return a;
}

Json vault_status_body(const VaultStatus& st) {
    Json o = Json::object();
    o["exists"] = st.exists;
    o["unlocked"] = st.unlocked;
    o["count"] = st.count;
    return o;
}

void lock_vault(VaultState& state) {
    std::lock_guard lk(state.mu);
    // reset runs ~UnlockedVault, which wipes the entries before the master; on an already locked
    // vault it does nothing.
    state.held.reset();
}

}  // namespace ostrel
