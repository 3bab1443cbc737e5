/*
 * Applies the known-hosts trust rules to one presented key, and wraps them in a verifier for one
 * SSH connect attempt. make_host_key_verifier loads the store into a shared Captures block before
 * any handshake starts. The callable it returns locks that block for each call and passes the key
 * to verify_host_key. That function trusts the key, records it, or leaves a verdict or a record
 * error in the slot, which the connect command reads after the refusal.
 */
#include "ssh/host_key_verifier.hpp"

#include "lib/command.hpp"
#include "lib/data_dir.hpp"

namespace ostrel {

bool verify_host_key(const std::optional<std::string>& accept_fingerprint, HostKeyStore& store, VerdictSlot& slot,
                     std::string_view host, std::uint16_t port, const KnownHostKey& presented) {
    auto check = host_store_check(store, host, port, presented);
    switch (check.kind) {
    case HostKeyCheck::Kind::Match: return true;
    case HostKeyCheck::Kind::Unknown:
        // Only an exact string match with the accepted fingerprint records an unknown key; a
        // Changed key never reaches this test.
        if (accept_fingerprint && *accept_fingerprint == presented.fingerprint) {
            auto error = host_store_remember(store, host, port, presented);
            if (error) slot.put_record_error(std::move(*error));
            // A failed save puts only the error text in the slot and no verdict, which tells the
            // caller this was not a NewKey refusal.
            return !error;
        }
        slot.put({HostKeyVerdict::Kind::NewKey, presented, {}});
        return false;
    case HostKeyCheck::Kind::Changed:
        slot.put({HostKeyVerdict::Kind::Mismatch, presented, check.recorded.value_or(KnownHostKey{})});
        return false;
    }
    return false;
}

ssh::HostKeyVerifier make_host_key_verifier(std::optional<std::string> accept_fingerprint,
                                            std::shared_ptr<VerdictSlot> slot) {
    struct Captures {
        std::optional<std::string> accept;
        std::mutex mu;
        HostKeyStore store;
        std::shared_ptr<VerdictSlot> slot;
    };
    // Loading happens here, so a broken store throws CommandError while the verifier is built, not
    // inside the handshake.
    auto captures = std::make_shared<Captures>();
    try {
        captures->store = host_store_load(known_hosts_path());
    } catch (const StoreError& e) {
        throw CommandError{host_store_error_text(known_hosts_path(), e)};
    }
    captures->accept = std::move(accept_fingerprint);
    captures->slot = std::move(slot);
    return std::make_shared<const std::function<bool(std::string_view, std::uint16_t, const ssh::ServerKey&)>>(
        [captures](std::string_view host, std::uint16_t port, const ssh::ServerKey& key) {
            // The lock serialises calls on the single store copy, so one check and the remember
            // that follows it cannot interleave with another call.
            std::lock_guard lk(captures->mu);
            return verify_host_key(captures->accept, captures->store, *captures->slot, host, port,
                                   KnownHostKey{key.algorithm, key.openssh, key.fingerprint});
        });
}

}  // namespace ostrel
