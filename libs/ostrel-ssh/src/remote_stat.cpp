/*
 * Asks the server for a path's STAT and turns the attributes it returns into a RemoteStat; any
 * other answer throws SftpError of kind Sftp with the reason.
 */
#include "ostrel/ssh/remote_stat.hpp"

#include <asio/use_awaitable.hpp>

namespace ostrel::ssh {

asio::awaitable<RemoteStat> remote_stat(Client client, std::string path) {
    std::function<std::string(std::uint32_t)> encode = [&path](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kStat, id, path);
    };
    SftpAnswer a = co_await client->async_request(encode, asio::use_awaitable);
    if (auto* attrs = a.ok ? std::get_if<sftp::AttrsMsg>(&a.body) : nullptr) {
        RemoteStat out;
        // An attribute the server leaves out counts as 0. The mtime is widened to 64 bits before
        // seconds become milliseconds, so 12 s gives 12000 ms.
        out.mtime_ms = std::uint64_t{attrs->attrs.mtime.value_or(0)} * 1000u;
        out.size = attrs->attrs.size.value_or(0);
        co_return out;
    }
    // A transport failure keeps the client's own text. A status gives its code's text plus the
    // server's message. Any other answer is named as unexpected.
    std::string why = a.failure;
    if (auto* s = a.ok ? std::get_if<sftp::StatusMsg>(&a.body) : nullptr) {
        why = std::string(sftp::status_text(s->code));
        if (!s->message.empty()) why += ": " + s->message;
    } else if (a.ok) {
        why = "unexpected answer from the server";
    }
    throw SftpError(SftpError::Kind::Sftp, std::move(why));
}

}  // namespace ostrel::ssh
