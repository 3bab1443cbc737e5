#include "vault/vault_commands.hpp"

#include "vault/vault_state.hpp"

namespace ostrel {

namespace {

Json vault_list(Call& call) {
    auto state = call.app.state<VaultState>();
    std::vector<CredentialSummary> summaries;
    {
        std::lock_guard lk(state->mu);
        if (!state->held) throw CommandError{std::string(kVaultLocked)};
        summaries = credential_summaries(state->held->entries);
    }
    return credential_list_body(summaries);
}

Json vault_lock(Call& call) {
    lock_vault(*call.app.state<VaultState>());
    return nullptr;
}

const CommandSpec kCommands[] = {
    at_once("vault_list", vault_list),
    at_once("vault_lock", vault_lock),
};

}  // namespace

std::span<const CommandSpec> vault_commands() { return kCommands; }

}  // namespace ostrel
