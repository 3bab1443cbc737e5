#include "ssh/ssh_connect.hpp"

#include "lib/page_sessions.hpp"
#include "logs/session_log.hpp"
#include "ssh/host_key_verifier.hpp"
#include "ssh/ssh_connect_opts.hpp"
#include "ssh/ssh_state.hpp"
#include "vault/vault_state.hpp"

#include "ostrel/ssh/open_ssh_session.hpp"
#include "ostrel/vault/new_id.hpp"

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
    auto opened = co_await ssh::open_ssh_session(std::move(params));
    if (auto* err = std::get_if<ssh::SshError>(&opened)) {
        if (err->kind() == ssh::SshError::Kind::HostKeyRejected) {
            auto verdict = slot->take();
            if (!verdict) throw CommandError{"host key rejected"};
            co_return verdict->kind == HostKeyVerdict::Kind::NewKey ? new_key_answer(*verdict) : mismatch_answer(*verdict);
        }
        throw CommandError{err->text()};
    }
    auto session = std::move(std::get<ssh::SshSession>(opened));

    std::string id = vault::new_id();
    std::unique_ptr<SessionLog> log;
    if (opts.log) {
        auto opened_log = open_session_log(user, opts.host, opts.port);
        // Dropping the session's two ends makes its task end as closed by its user.
        if (!opened_log.log) throw CommandError{opened_log.error};
        log = std::move(opened_log.log);
    }
    std::optional<std::string> log_path;
    if (log) log_path = log->path_text();

    register_session(call, call.app.state<SshState>()->sessions, id, session.commands);
    ssh_reader_task(call.app, id, std::move(session.events), std::move(log));

    Json out = Json::object();
    out["status"] = "connected";
    out["sessionId"] = id;
    if (log_path) out["logFile"] = *log_path;
    co_return out;
}

}  // namespace ostrel
