#pragma once
// The longest remote name and path an upload sends: what a Linux server can open. A longer one
// is refused before anything is written, naming it (OpenSSH's server would answer it "bad
// message" part-way through the copy).

#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t kRemoteNameMax = 255;
inline constexpr std::size_t kRemotePathMax = 4095;

// What the server's real path of the folder holding `remote_root` adds to the length of the path
// as given (a relative path, "..", a link); 0 when the server cannot tell.
asio::awaitable<std::ptrdiff_t> remote_resolved_extra(ssh::Client client, std::string remote_root);

// The refusal of a remote path (whose last name is `name`) that the server could not take, with
// `extra` from remote_resolved_extra: "the remote name is longer than 255 bytes: {path}" or "the
// remote path is longer than 4095 bytes: {path}"; nothing when it passes.
std::optional<std::string> remote_path_refusal(std::string_view path, std::string_view name, std::ptrdiff_t extra);

}  // namespace ostrel
