#pragma once
// The vault's file work as jobs on the runtime's blocking pool. Each job owns its copies (the
// master password, the snapshot) and wipes them when it ends, on success and failure alike.

#include "lib/app.hpp"
#include "ostrel/secret.hpp"
#include "ostrel/vault/credential_entry.hpp"
#include "ostrel/vault/vault_crypto.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace ostrel {

// Seals the snapshot under the master into the vault file; nothing, or the error text. A job that
// did not run to its end is reported by the exception it threw.
asio::awaitable<std::optional<std::string>> persist_vault(App& app, vault::KdfCosts costs, SecretBuffer master,
                                                          vault::CredentialMap snapshot);

struct OpenedVault {
    std::optional<vault::CredentialMap> entries;
    std::string error;  // the error text when there are no entries
};

// Opens the vault file with the master.
asio::awaitable<OpenedVault> open_vault(App& app, SecretBuffer master);

}  // namespace ostrel
