#include "ssh/ssh_connect.hpp"

#include "sessions/session_kinds.hpp"
#include "sessions/session_start.hpp"
#include "ssh/host_key_verifier.hpp"
#include "ssh/ssh_connect_opts.hpp"
#include "vault/vault_state.hpp"

#include "ostrel/ssh/open_ssh_session.hpp"

#include <algorithm>

namespace ostrel {

namespace {

Json new_key_answer(const HostKeyVerdict& v) {
    Json out = Json::object();
    out["status"] = "newKey";
    out["algorithm"] = v.presented.algorithm;
    out["fingerprint"] = v.presented.fingerprint;
    return out;
}

Json mismatch_answer(const HostKeyVerdict& v) {
    Json out = Json::object();
    out["status"] = "mismatch";
    out["recordedAlgorithm"] = v.recorded.algorithm;
    out["recordedFingerprint"] = v.recorded.fingerprint;
    out["offeredAlgorithm"] = v.presented.algorithm;
    out["offeredFingerprint"] = v.presented.fingerprint;
    return out;
}

}  // namespace

asio::awaitable<Json> ssh_connect(Call& call) {
    ConnectOpts opts = call.args.record("opts", read_connect_opts);

    // The secret and the user name: the vault's when a credential is named, no fallback.
    ssh::SessionParams params;
    params.user = opts.username;
    if (opts.credential_id) {
        auto found = lookup_credential(*call.app.state<VaultState>(), *opts.credential_id);
        if (!found) throw CommandError{found.error};
        params.password = std::move(found.credential->secret);
        if (!found.credential->username.empty()) params.user = std::string(found.credential->username.view());
    } else if (opts.password) {
        params.password = std::move(*opts.password);
    } else {
        throw CommandError{"password required"};
    }
    opts.password.reset();

    auto slot = std::make_shared<VerdictSlot>();
    params.verifier = make_host_key_verifier(std::move(opts.accept_fingerprint), slot);
    params.host = opts.host;
    params.port = opts.port;
    params.cols = std::max<std::uint32_t>(opts.cols, 2);
    params.rows = std::max<std::uint32_t>(opts.rows, 2);

    const std::string user = params.user;  // also names the session log
    // The parameters, password included, are a named local moved into the call, never a temporary
    // of the co_await (the co_await rule, ostrel/runtime.hpp).
    auto opened = co_await ssh::open_ssh_session(std::move(params));
    if (auto* err = std::get_if<ssh::SshError>(&opened)) {
        if (err->kind() == ssh::SshError::Kind::HostKeyRejected) {
            auto verdict = slot->take();
            if (!verdict) {
                // An accepted key that could not be recorded: the refusal says why.
                auto cause = slot->take_record_error();
                throw CommandError{cause ? "host key rejected: " + *cause : std::string("host key rejected")};
            }
            co_return verdict->kind == HostKeyVerdict::Kind::NewKey ? new_key_answer(*verdict) : mismatch_answer(*verdict);
        }
        throw CommandError{err->text()};
    }
    auto session = std::move(std::get<ssh::SshSession>(opened));

    Json answer = Json::object();
    answer["status"] = "connected";
    co_return start_session<SshKind>(call, std::move(session), {opts.log, user, opts.host, opts.port}, std::move(answer));
}

}  // namespace ostrel
