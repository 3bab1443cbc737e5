/*
 * Measures how much the server's real path lengthens a remote root's folder, then checks the last
 * name and the lengthened path against Linux limits before an upload.
 */
#include "sftp/remote_path_bound.hpp"

#include "sftp/remote_kind.hpp"

#include "ostrel/ssh/file_entry.hpp"

namespace ostrel {

asio::awaitable<std::ptrdiff_t> remote_resolved_extra(ssh::Client client, std::string remote_root) {
    const auto slash = remote_root.rfind('/');
    // The folder holding the root: "/a/b" gives "/a", "/b" gives "/", "b" gives ".".
    const std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : remote_root.substr(0, slash);
    std::optional<std::string> real;
    try {
        real = co_await remote_real_path(client, above);
    } catch (const ssh::SftpError&) {
        co_return 0;  // the folder is missing: the copy fails on its own
    }
    // E.g. "." resolving to "/home/u" adds 7 - 1 = 6 bytes; the extra can be negative.
    co_return static_cast<std::ptrdiff_t>(real->size()) - static_cast<std::ptrdiff_t>(above.size());
}

std::optional<std::string> remote_path_refusal(std::string_view path, std::string_view name, std::ptrdiff_t extra) {
    if (name.size() > kRemoteNameMax)
        return "the remote name is longer than " + std::to_string(kRemoteNameMax) + " bytes: " + valid_utf8(path);
    // E.g. a 4090-byte path with extra 6 counts as 4096 bytes and is refused.
    if (static_cast<std::ptrdiff_t>(path.size()) + extra > static_cast<std::ptrdiff_t>(kRemotePathMax))
        return "the remote path is longer than " + std::to_string(kRemotePathMax) + " bytes: " + valid_utf8(path);
    return std::nullopt;
}

}  // namespace ostrel
