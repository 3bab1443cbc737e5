#include "lib/app.hpp"
#include "vault/vault_state.hpp"
#include "connections/tree_state.hpp"
#include "sessions/session_kinds.hpp"
#include "transfers/transfer_state.hpp"

namespace ostrel {

// The managed states, registered in this order, each empty: SshState, TelnetState, LocalState,
// TreeState, VaultState, TransferState.
void register_managed_states(App& app) {
    app.manage(std::make_shared<SshState>());
    app.manage(std::make_shared<TelnetState>());
    app.manage(std::make_shared<LocalState>());
    app.manage(std::make_shared<TreeState>());
    app.manage(std::make_shared<VaultState>());
    app.manage(std::make_shared<TransferState>());
}

}  // namespace ostrel
