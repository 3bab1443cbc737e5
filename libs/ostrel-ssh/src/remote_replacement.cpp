#include "remote_replacement.hpp"

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/temp_name.hpp"

#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostrel::ssh::detail {

namespace {

using sftp::Attrs;

// The permission bits of a new file of this user: 0666 trimmed by the process's mask (read from
// /proc, as umask() cannot be read without changing it for every thread; 022 when unreadable).
std::uint32_t new_file_permissions() {
    static const std::uint32_t bits = [] {
        std::uint32_t mask = 022;
        if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f) != nullptr)
                if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<std::uint32_t>(std::strtoul(line + 6, nullptr, 8));
            std::fclose(f);
        }
        return 0666u & ~mask;
    }();
    return bits;
}

}  // namespace

RemoteReplacement::RemoteReplacement(std::shared_ptr<SftpClient> client, std::string target)
    : client_(std::move(client)), target_(std::move(target)), temp_(temp_name_beside(target_)),
      posix_rename_(client_->has_extension(sftp::kPosixRename, "1")) {
    std::tie(commit_tx_, committed_) = make_chan<SftpAnswer>(1);
}

void RemoteReplacement::drop() {
    if (!live_) return;
    live_ = false;
    client_->send_and_forget([p = temp_](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kRemove, id, p);
    });
}

void RemoteReplacement::send_open(std::function<void(RemoteHandle&)> first) {
    auto [tx, rx] = make_chan<OpenAnswer>(1);
    SftpClient::Batch batch(*client_);
    client_->request([this](std::uint32_t id) { return sftp::encode_path_request(sftp::kLstat, id, target_); },
                     [at_open = at_open_](SftpAnswer a) {
                         std::lock_guard lk(at_open->mu);
                         at_open->answered = true;
                         at_open->exists = !is_status(a, sftp::kNoSuchFile);
                         auto* attrs = a.ok ? std::get_if<sftp::AttrsMsg>(&a.body) : nullptr;
                         if (attrs == nullptr || !attrs->attrs.permissions) return;
                         const std::uint32_t mode = *attrs->attrs.permissions;
                         at_open->is_dir = (mode & 0170000u) == 0040000u;
                         if ((mode & 0170000u) == 0100000u) at_open->regular_file_permissions = mode & 0777u;
                     });
    client_->request(
        [this](std::uint32_t id) {
            Attrs private_file;
            private_file.permissions = 0600;
            return sftp::encode_open(id, temp_, sftp::kFxfWrite | sftp::kFxfCreat | sftp::kFxfExcl, private_file);
        },
        open_answer_to(tx, client_, std::move(first)));
    live_ = true;
    open_.emplace(std::move(rx));
}

asio::awaitable<std::unique_ptr<RemoteHandle>> RemoteReplacement::opened() {
    auto got = co_await open_->async_recv(asio::use_awaitable);
    if (!got) fail_sftp("the open got no answer");
    bool target_is_file = false;
    {
        std::lock_guard lk(at_open_->mu);
        if (at_open_->is_dir) fail_sftp(valid_utf8(target_) + " is a folder");
        target_is_file = at_open_->regular_file_permissions.has_value();
    }
    if (!got->handle && is_status(got->answer, sftp::kPermissionDenied) && target_is_file) {
        // A folder that takes no new file may still hold a file that may be written (a shared
        // file in someone else's folder): that file, never a link, is written in place, as before.
        in_place_ = true;
        live_ = false;  // no new file was made
        auto [tx, rx] = make_chan<OpenAnswer>(1);
        client_->request([this](std::uint32_t id) {
            return sftp::encode_open(id, target_, sftp::kFxfWrite | sftp::kFxfTrunc, Attrs{});
        }, open_answer_to(tx, client_));
        got = co_await rx.async_recv(asio::use_awaitable);
        if (!got) fail_sftp("the open got no answer");
    }
    if (!got->handle) fail_sftp(describe(got->answer));
    co_return std::move(got->handle);
}

void RemoteReplacement::send_final_attrs(const RemoteHandle& handle) {
    if (in_place_) return;
    // The file was made private (0600) so that nobody could open it before it had its final
    // bits: those of the regular file it replaces, as that file would have kept them had it been
    // written in place, or a new file's, 0666 trimmed by the user's mask.
    Attrs attrs;
    {
        std::lock_guard lk(at_open_->mu);
        attrs.permissions = at_open_->regular_file_permissions.value_or(new_file_permissions());
    }
    client_->send_and_forget([&handle, attrs](std::uint32_t id) {
        return sftp::Writer(sftp::kFsetstat).u32(id).str(handle.get()).attrs(attrs).finish();
    });
}

void RemoteReplacement::send_commit() {
    if (in_place_) return;
    bool target_absent;
    {
        std::lock_guard lk(at_open_->mu);
        target_absent = at_open_->answered && !at_open_->exists;
    }
    if (!posix_rename_ && !target_absent) return;
    commit_sent_ = true;
    client_->request(
        [this](std::uint32_t id) {
            return posix_rename_ ? sftp::encode_posix_rename(id, temp_, target_) : sftp::encode_rename(id, temp_, target_);
        },
        [tx = commit_tx_](SftpAnswer a) { tx.try_send(std::move(a)); });
}

asio::awaitable<void> RemoteReplacement::commit() {
    if (in_place_) co_return;
    if (commit_sent_) {
        auto renamed = co_await committed_.async_recv(asio::use_awaitable);
        if (!renamed) fail_sftp("the rename got no answer");
        expect_ok(*renamed);
    } else {
        co_await replace_in_steps();
    }
    live_ = false;
}

// Moves the written file over an existing target on a server without posix-rename, whose plain
// rename does not replace: the old file steps aside under a temporary name first, and comes back
// when the new one cannot take its place.
asio::awaitable<void> RemoteReplacement::replace_in_steps() {
    const std::string aside = temp_name_beside(target_);
    auto rename = [this](const std::string& from, const std::string& to) -> asio::awaitable<SftpAnswer> {
        Encode req = [&](std::uint32_t id) { return sftp::encode_rename(id, from, to); };
        co_return co_await ask(client_, req);
    };
    expect_ok(co_await rename(target_, aside));
    SftpAnswer placed = co_await rename(temp_, target_);
    if (!is_status(placed, sftp::kOk)) {
        co_await rename(aside, target_);
        fail_sftp(describe(placed));
    }
    client_->send_and_forget([&aside](std::uint32_t id) { return sftp::encode_path_request(sftp::kRemove, id, aside); });
}

}  // namespace ostrel::ssh::detail
