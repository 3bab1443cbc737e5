/*
 * Runs the vault's file work on the runtime's blocking pool: each coroutine moves the master and,
 * for a save, the credential snapshot into a job, awaits it and returns an error text or the
 * opened entries. A VaultError becomes text in the result rather than escaping. Each job clears
 * its buffers before it returns, whether it succeeded or hit a VaultError.
 */
#include "vault/vault_jobs.hpp"

#include "lib/data_dir.hpp"
#include "ostrel/vault/vault_error.hpp"
#include "ostrel/vault/vault_file.hpp"

namespace ostrel {

// The jobs own wiping buffers, so they are named locals (the co_await rule, ostrel/runtime.hpp).

asio::awaitable<std::optional<std::string>> persist_vault(App& app, vault::KdfCosts costs, SecretBuffer master,
                                                          vault::CredentialMap snapshot) {
    // The captures are moved in, so the job owns the only copies, and it is mutable so it can
    // clear them.
    auto job = [costs, master = std::move(master),
                snapshot = std::move(snapshot)]() mutable -> std::optional<std::string> {
        std::optional<std::string> error;
        try {
            const auto path = vault_path();
            // The data directory is checked before writing, and its reason is reported with the
            // same "cannot save" prefix as a failed write.
            if (auto why = hold_data_dir_for_write(path))
                throw vault::VaultError::io("cannot save " + path.filename().string() + ": " + *why);
            vault::save_vault_file(snapshot, path, master.view(), costs);
        } catch (const vault::VaultError& e) {
            error = e.text();
        }
        // Cleared after the catch, so the buffers are wiped on both paths.
        snapshot.clear();
        master.clear();
        return error;
    };
    std::optional<std::string> result = co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
    co_return result;
}

asio::awaitable<OpenedVault> open_vault(App& app, SecretBuffer master) {
    auto job = [master = std::move(master)]() mutable {
        OpenedVault out;
        try {
            // On error, entries stay default and only error is set.
            out.entries = vault::open_vault_file(vault_path(), master.view());
        } catch (const vault::VaultError& e) {
            out.error = e.text();
        }
        master.clear();
        return out;
    };
    OpenedVault result = co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
    co_return result;
}

}  // namespace ostrel
