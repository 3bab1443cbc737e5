/*
 * Gives a session's SFTP client, sending an OpenSftp command to the session's task the first time
 * and keeping the answer in SshState for later calls. remote_file_name takes a remote path's last
 * name when it is plain.
 */
#include "sftp/sftp_client_for.hpp"

#include "lib/command.hpp"
#include "ostrel/oneshot.hpp"

namespace ostrel {

asio::awaitable<ssh::Client> sftp_client_for(SshState& state, std::string id) {
    if (auto found = state.sftp_clients.find(id)) co_return found;
    Sender<ssh::SshCommand> sender = ssh_session_sender(state, id);
    auto [tx, rx] = make_oneshot<ssh::OpenSftpReply>();
    // A named command (the co_await rule, ostrel/runtime.hpp).
    ssh::SshCommand command{ssh::OpenSftp{std::move(tx)}};
    // A false send means the session's task has stopped taking commands.
    bool sent = co_await sender.async_send(std::move(command), asio::use_awaitable);
    if (!sent) throw CommandError{"session ended"};
    // An empty reply means the one-shot ended without an answer.
    std::optional<ssh::OpenSftpReply> reply = co_await rx.wait();
    if (!reply) throw CommandError{"session ended"};
    if (auto* text = std::get_if<std::string>(&*reply)) throw CommandError{*text};
    ssh::Client client = std::get<ssh::Client>(std::move(*reply));
    // The client is cached only after it opened, so a failed opening is tried again on the next
    // call.
    state.sftp_clients.insert(id, client);
    co_return client;
}

std::optional<std::string> remote_file_name(std::string_view remote_path) {
    auto slash = remote_path.rfind('/');
    // "/a/" gives an empty name and "name" with no slash gives all of it; is_plain_remote_name
    // then decides.
    std::string_view name = slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
    if (!ssh::is_plain_remote_name(name)) return std::nullopt;
    return std::string(name);
}

}  // namespace ostrel
