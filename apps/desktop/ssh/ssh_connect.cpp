#include "ssh/ssh_connect.hpp"

#include "sessions/session_kinds.hpp"
#include "sessions/session_start.hpp"
#include "ssh/host_key_verifier.hpp"
#include "vault/vault_state.hpp"

#include "ostrel/ssh/open_ssh_session.hpp"

#include <algorithm>
#include <limits>

namespace ostrel {

namespace {

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

template <class U>
U read_unsigned(const Json& v, std::string_view type_name) {
    auto out_of_range = [&](const std::string& shown) -> JsonReadError {
        return JsonReadError("invalid value: integer `" + shown + "`, expected " + std::string(type_name));
    };
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max()) throw out_of_range(std::to_string(n));
        return static_cast<U>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max()) throw out_of_range(std::to_string(n));
        return static_cast<U>(n);
    }
    throw JsonReadError(invalid_type(v, type_name));
}

std::string read_text(const Json& v) {
    if (!v.is_string()) throw JsonReadError(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::optional<std::string> read_optional_text(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return read_text(v);
}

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

ConnectOpts read_connect_opts(Json& value) {
    if (!value.is_object()) throw JsonReadError(invalid_type(value, "struct ConnectOpts"));
    ConnectOpts o;
    bool host = false, port = false, username = false, cols = false, rows = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        Json& v = it.value();
        if (key == "host") {
            o.host = read_text(v);
            host = true;
        } else if (key == "port") {
            o.port = read_unsigned<std::uint16_t>(v, "u16");
            port = true;
        } else if (key == "username") {
            o.username = read_text(v);
            username = true;
        } else if (key == "password") {
            if (v.is_null()) {
                o.password.reset();
            } else {
                if (!v.is_string()) throw JsonReadError(invalid_type(v, "a string"));
                o.password = SecretBuffer::take(v.get_ref<std::string&>());
            }
        } else if (key == "credentialId") {
            o.credential_id = read_optional_text(v);
        } else if (key == "acceptFingerprint") {
            o.accept_fingerprint = read_optional_text(v);
        } else if (key == "log") {
            if (!v.is_boolean()) throw JsonReadError(invalid_type(v, "a boolean"));
            o.log = v.get<bool>();
        } else if (key == "cols") {
            o.cols = read_unsigned<std::uint32_t>(v, "u32");
            cols = true;
        } else if (key == "rows") {
            o.rows = read_unsigned<std::uint32_t>(v, "u32");
            rows = true;
        }
        // Other members (sourceNodeId, ...) are ignored.
    }
    if (!host) throw JsonReadError("missing field `host`");
    if (!port) throw JsonReadError("missing field `port`");
    if (!username) throw JsonReadError("missing field `username`");
    if (!cols) throw JsonReadError("missing field `cols`");
    if (!rows) throw JsonReadError("missing field `rows`");
    return o;
}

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
            if (!verdict) throw CommandError{"host key rejected"};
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
