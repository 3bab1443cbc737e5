/*
 * Reads SFTP answers into a handle, success or a thrown SftpError. It also wraps what a copy
 * holds: a remote handle that sends its CLOSE without waiting when dropped, and a local descriptor
 * closed on destruction. The completions built here carry a piece's answer with its timing, or an
 * OPEN's handle, through a Sender to the copy waiting on the other end.
 */
#include "sftp_answers.hpp"

#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/os_error.hpp"

#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ostrel::ssh::detail {

void fail_sftp(std::string description) { throw SftpError(SftpError::Kind::Sftp, std::move(description)); }
void fail_io(std::string description) { throw SftpError(SftpError::Kind::Io, std::move(description)); }

std::string short_text(std::string_view path, std::uint64_t got, std::uint64_t size) {
    return valid_utf8(path) + " ended after " + std::to_string(got) + " of the " + std::to_string(size) +
           " bytes it held when the copy began";
}
void fail_short(std::string_view path, std::uint64_t got, std::uint64_t size) { fail_io(short_text(path, got, size)); }

std::string describe(const SftpAnswer& a) {
    if (!a.ok) return a.failure;
    if (auto* s = std::get_if<sftp::StatusMsg>(&a.body)) {
        std::string text(sftp::status_text(s->code));
        if (!s->message.empty()) text += ": " + s->message;
        return text;
    }
    return "unexpected answer from the server";
}

asio::awaitable<SftpAnswer> ask(const std::shared_ptr<SftpClient>& c, const Encode& encode) {
    return c->async_request(encode, asio::use_awaitable);
}

bool is_status(const SftpAnswer& a, std::uint32_t code) {
    // A failed request never counts as any status, so is_status(a, kOk) is false for it.
    auto* s = a.ok ? std::get_if<sftp::StatusMsg>(&a.body) : nullptr;
    return s != nullptr && s->code == code;
}

void expect_ok(const SftpAnswer& a) {
    if (!is_status(a, sftp::kOk)) fail_sftp(describe(a));
}

std::string expect_handle(const SftpAnswer& a) {
    auto* h = a.ok ? std::get_if<sftp::HandleMsg>(&a.body) : nullptr;
    if (h == nullptr) fail_sftp(describe(a));
    return std::move(const_cast<sftp::HandleMsg*>(h)->handle);
}

RemoteHandle::~RemoteHandle() {
    // Only a handle whose close was neither awaited nor sent by the caller sends CLOSE here,
    // without waiting for the answer.
    if (open_) client_->send_and_forget([h = handle_](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kClose, id, h);
    });
}

asio::awaitable<SftpAnswer> RemoteHandle::close() {
    // Marked closed before the request goes out, so the destructor sends no second CLOSE even if
    // this wait never finishes.
    open_ = false;
    Encode req = [h = handle_](std::uint32_t id) { return sftp::encode_path_request(sftp::kClose, id, h); };
    co_return co_await ask(client_, req);
}

LocalFd::~LocalFd() {
    // A negative descriptor means none is owned.
    if (fd_ >= 0) ::close(fd_);
}

void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            // A write interrupted by a signal is retried. Any other error throws with the system's
            // text, and a write that takes no bytes throws rather than loop forever.
            if (errno == EINTR) continue;
            fail_io(last_os_error_text());
        }
        if (n == 0) fail_io("write took no bytes");
        done += static_cast<std::size_t>(n);
    }
}

std::function<void(SftpAnswer)> piece_done(const Sender<PieceAnswer>& tx, std::uint64_t at, std::uint32_t len) {
    // The start time is taken when the completion is built, so took measures from then until the
    // answer arrives.
    return [tx, at, len, sent = std::chrono::steady_clock::now()](SftpAnswer a) {
        tx.try_send(PieceAnswer{at, len, std::chrono::steady_clock::now() - sent, std::move(a)});
    };
}

std::function<void(SftpAnswer)> open_answer_to(const Sender<OpenAnswer>& tx, const std::shared_ptr<SftpClient>& client,
                                               std::function<void(RemoteHandle&)> first) {
    return [tx, weak = std::weak_ptr<SftpClient>(client), first = std::move(first)](SftpAnswer a) {
        OpenAnswer got;
        auto* h = a.ok ? std::get_if<sftp::HandleMsg>(&a.body) : nullptr;
        // The client is held weakly, so the completion does not keep it alive. A handle that
        // arrives after the client is gone is passed on as a bare answer, not wrapped.
        auto owner = h != nullptr ? weak.lock() : nullptr;
        if (owner) got.handle = std::make_unique<RemoteHandle>(std::move(owner), std::move(h->handle));
        else got.answer = std::move(a);
        // first runs only while the channel is open, that is, while the copy still waits. The
        // handle is sent after it; should nobody take it, dropping it sends the close.
        if (got.handle && first && tx.is_open()) first(*got.handle);
        tx.try_send(std::move(got));
    };
}

}  // namespace ostrel::ssh::detail
