#pragma once
// The trust decision of one SSH connect attempt. The verifier runs on the connection's owner
// thread inside the handshake, against the attempt's own copy of the known-hosts store:
//
//   recorded and equal ............................. trusted, nothing written
//   not recorded, accept fingerprint equal (exact) .. recorded, then trusted; a failed save refuses
//                                                     without a verdict, its cause kept in the slot
//                                                     ("host key rejected: cannot save …")
//   not recorded otherwise .......................... refused, verdict NewKey
//   recorded and different .......................... refused, verdict Mismatch (never confirmable)

#include "known_hosts/host_key_store.hpp"
#include "ostrel/ssh/server_key.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel {

struct HostKeyVerdict {
    enum class Kind { NewKey, Mismatch };
    Kind kind = Kind::NewKey;
    KnownHostKey presented;
    KnownHostKey recorded;  // Mismatch only
};

// Why the last key was refused; shared between the connect command and its verifier.
class VerdictSlot {
public:
    void put(HostKeyVerdict v) {
        std::lock_guard lk(mu_);
        value_ = std::move(v);
    }
    std::optional<HostKeyVerdict> take() {
        std::lock_guard lk(mu_);
        auto v = std::move(value_);
        value_.reset();
        return v;
    }

    // Why a key the user accepted could not be recorded (the store's error text).
    void put_record_error(std::string text) {
        std::lock_guard lk(mu_);
        record_error_ = std::move(text);
    }
    std::optional<std::string> take_record_error() {
        std::lock_guard lk(mu_);
        return std::exchange(record_error_, std::nullopt);
    }

private:
    std::mutex mu_;
    std::optional<HostKeyVerdict> value_;
    std::optional<std::string> record_error_;
};

// Loads known_hosts.json and builds the attempt's verifier. Throws CommandError
// "host key store: {the file's path}: {load error}".
ssh::HostKeyVerifier make_host_key_verifier(std::optional<std::string> accept_fingerprint,
                                            std::shared_ptr<VerdictSlot> slot);

// The rules above over one store (the caller holds the store's lock).
bool verify_host_key(const std::optional<std::string>& accept_fingerprint, HostKeyStore& store, VerdictSlot& slot,
                     std::string_view host, std::uint16_t port, const KnownHostKey& presented);

}  // namespace ostrel
