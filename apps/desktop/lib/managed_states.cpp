#include "lib/app.hpp"

namespace ostrel {

// The managed states, registered in this order, each empty: SshState, TelnetState, LocalState,
// TreeState, VaultState, TransferState.
void register_managed_states(App& /*app*/) {}

}  // namespace ostrel
