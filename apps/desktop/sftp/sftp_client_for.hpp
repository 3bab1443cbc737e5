#pragma once
// The SFTP client of an SSH session: the one kept in SshState, or a new one that the session's
// task opens on request and that is then kept for the rest of the session.

#include "ostrel/ssh/sftp_ops.hpp"
#include "ssh/ssh_state.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view kRemotePathHasNoFileName = "remote path has no file name";

// A share of the session's client; throws CommandError with "no such session: {id}", "session
// ended" or the opening's error text.
asio::awaitable<ssh::Client> sftp_client_for(SshState& state, std::string id);

// The part of a remote path after its last "/" when it is a plain name, else nothing.
std::optional<std::string> remote_file_name(std::string_view remote_path);

}  // namespace ostrel
