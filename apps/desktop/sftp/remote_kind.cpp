/*
 * Tells remote entry kinds over SFTP by sending LSTAT, and a STAT when the entry is a link, then
 * reading the POSIX type bits from the answer's permissions. type_at sends one request and turns
 * "no such file" into nothing and any other failure into SftpError. link_kind maps a failed or
 * empty STAT to BrokenLink unless the connection is closed. remote_real_path and resolved_target
 * use REALPATH so that one target folder has one spelling.
 */
#include "sftp/remote_kind.hpp"

#include <asio/use_awaitable.hpp>

namespace ostrel {

namespace {

// The file-type field of a POSIX mode and the values for regular file, folder and symbolic link,
// in octal.
constexpr std::uint32_t kTypeBits = 0170000;
constexpr std::uint32_t kFileType = 0100000;
constexpr std::uint32_t kFolderType = 0040000;
constexpr std::uint32_t kLinkType = 0120000;

EntryKind kind_of_type(std::uint32_t type) {
    // Type 0 means the permissions carried no type bits; such an entry is taken to be a file.
    if (type == 0 || type == kFileType) return EntryKind::File;
    if (type == kFolderType) return EntryKind::Folder;
    return EntryKind::Other;
}

std::string answer_text(const ssh::SftpAnswer& a) {
    // The text for a failed answer: the transport failure, or the status code's text plus the
    // server's message, e.g. "no such file: No such file".
    if (!a.ok) return a.failure;
    if (auto* s = std::get_if<ssh::sftp::StatusMsg>(&a.body)) {
        std::string text(ssh::sftp::status_text(s->code));
        if (!s->message.empty()) text += ": " + s->message;
        return text;
    }
    return "unexpected answer from the server";
}

// The type bits one STAT or LSTAT answers; nothing for "no such file"; throws for other failures.
asio::awaitable<std::optional<std::uint32_t>> type_at(const ssh::Client& client, const std::string& path,
                                                      std::uint8_t request) {
    std::function<std::string(std::uint32_t)> encode = [&path, request](std::uint32_t id) {
        return ssh::sftp::encode_path_request(request, id, path);
    };
    ssh::SftpAnswer a = co_await client->async_request(encode, asio::use_awaitable);
    if (auto* attrs = a.ok ? std::get_if<ssh::sftp::AttrsMsg>(&a.body) : nullptr)
        co_return attrs->attrs.permissions.value_or(kFileType) & kTypeBits;
    auto* s = a.ok ? std::get_if<ssh::sftp::StatusMsg>(&a.body) : nullptr;
    if (s != nullptr && s->code == ssh::sftp::kNoSuchFile) co_return std::nullopt;
    // Any answer that is neither attributes nor "no such file", a failed one included, becomes
    // SftpError.
    throw ssh::SftpError(ssh::SftpError::Kind::Sftp, answer_text(a));
}

asio::awaitable<EntryKind> link_kind(const ssh::Client& client, const std::string& path) {
    std::optional<std::uint32_t> target;
    try {
        target = co_await type_at(client, path, ssh::sftp::kStat);
    } catch (const ssh::SftpError&) {
        // A loop, or a target that may not be looked at: it leads nowhere the copy can go.
        if (client->closed()) throw;
        co_return EntryKind::BrokenLink;
    }
    // A link whose target the server calls missing leads nowhere and is also a broken link.
    co_return target ? link_to(kind_of_type(*target)) : EntryKind::BrokenLink;
}

}  // namespace

asio::awaitable<EntryKind> remote_entry_kind(ssh::Client client, std::string path) {
    std::optional<std::uint32_t> type = co_await type_at(client, path, ssh::sftp::kLstat);
    if (!type) co_return EntryKind::Missing;
    // Only a link costs a second request, the STAT in link_kind.
    if (*type == kLinkType) co_return co_await link_kind(client, path);
    co_return kind_of_type(*type);
}

asio::awaitable<EntryKind> listed_kind(ssh::Client client, const FileEntry& entry, std::string path) {
    // The listing's folder flag is trusted before its type bits.
    if (entry.is_dir) co_return EntryKind::Folder;
    if (entry.file_type == kLinkType) co_return co_await link_kind(client, path);
    co_return kind_of_type(entry.file_type);
}

asio::awaitable<std::string> remote_real_path(ssh::Client client, std::string path) {
    std::function<std::string(std::uint32_t)> encode = [&path](std::uint32_t id) {
        return ssh::sftp::encode_path_request(ssh::sftp::kRealpath, id, path);
    };
    ssh::SftpAnswer a = co_await client->async_request(encode, asio::use_awaitable);
    auto* n = a.ok ? std::get_if<ssh::sftp::NameMsg>(&a.body) : nullptr;
    // An answer that is not a name list, or one with no names, throws with the answer's text.
    if (n == nullptr || n->names.empty()) throw ssh::SftpError(ssh::SftpError::Kind::Sftp, answer_text(a));
    co_return n->names.front().filename;
}

asio::awaitable<std::string> resolved_target(ssh::Client client, std::string folder, std::string name) {
    // An empty folder is the root, e.g. ("", "f") is looked up as "/" and joined to "f".
    if (folder.empty()) folder = "/";
    std::optional<std::string> real;
    try {
        real = co_await remote_real_path(client, folder);
    } catch (const ssh::SftpError&) {
        // Left to the upload, which meets the same failure.
    }
    // E.g. folder "u/../u" resolving to "/home/u" gives "/home/u" joined with the name; if
    // REALPATH fails the folder is used as given.
    co_return ssh::remote_join(real ? *real : folder, name);
}

asio::awaitable<bool> remote_folder_unreadable(ssh::Client client, std::string path) {
    // True only when LSTAT says Folder: a link to a folder comes back from link_to, and a missing
    // path as Missing, so both give false.
    co_return co_await remote_entry_kind(std::move(client), std::move(path)) == EntryKind::Folder;
}

}  // namespace ostrel
