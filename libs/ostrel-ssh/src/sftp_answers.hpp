#pragma once
// What the file operations share about requests and their answers: the failures they throw, the
// reading of an answer, a remote handle closed when dropped, a local descriptor, and the routes by
// which a piece's or an OPEN's answer reaches its copy.

#include "ostrel/chan.hpp"
#include "ostrel/ssh/in_flight_limit.hpp"
#include "ostrel/ssh/sftp_client.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::ssh::detail {

[[noreturn]] void fail_sftp(std::string description);
[[noreturn]] void fail_io(std::string description);

// A source that ended before the size it had when its copy began: the copy is not whole.
std::string short_text(std::string_view path, std::uint64_t got, std::uint64_t size);
[[noreturn]] void fail_short(std::string_view path, std::uint64_t got, std::uint64_t size);

// The client's description of an answer that is not the one hoped for.
std::string describe(const SftpAnswer& a);

using Encode = std::function<std::string(std::uint32_t)>;

// Callers pass named encoders (the co_await rule, ostrel/runtime.hpp).
asio::awaitable<SftpAnswer> ask(const std::shared_ptr<SftpClient>& c, const Encode& encode);

bool is_status(const SftpAnswer& a, std::uint32_t code);
void expect_ok(const SftpAnswer& a);
std::string expect_handle(const SftpAnswer& a);

// A remote handle that is closed without waiting when dropped unless closed() was awaited.
class RemoteHandle {
public:
    RemoteHandle(std::shared_ptr<SftpClient> c, std::string h) : client_(std::move(c)), handle_(std::move(h)) {}
    RemoteHandle(const RemoteHandle&) = delete;
    RemoteHandle& operator=(const RemoteHandle&) = delete;
    ~RemoteHandle();
    const std::string& get() const { return handle_; }
    bool open() const { return open_; }
    // The close was sent by the caller: nothing is sent when dropped.
    void close_sent() { open_ = false; }
    // Sends the close and waits for its answer.
    asio::awaitable<SftpAnswer> close();

private:
    std::shared_ptr<SftpClient> client_;
    std::string handle_;
    bool open_ = true;
};

class LocalFd {
public:
    explicit LocalFd(int fd) : fd_(fd) {}
    LocalFd(const LocalFd&) = delete;
    LocalFd& operator=(const LocalFd&) = delete;
    ~LocalFd();
    int get() const { return fd_; }

private:
    int fd_;
};

void write_all(int fd, const std::string& data);

struct PieceAnswer {
    std::uint64_t offset;
    std::uint32_t len;
    InFlightLimit::Duration took;  // from the request to its answer
    SftpAnswer answer;
};

// The completion of one piece's request: hands the answer, with the time it took, to the copy.
std::function<void(SftpAnswer)> piece_done(const Sender<PieceAnswer>& tx, std::uint64_t at, std::uint32_t len);

// The answer to a file's OPEN: its handle, or the answer that brought none.
struct OpenAnswer {
    SftpAnswer answer;
    std::unique_ptr<RemoteHandle> handle;  // closed when dropped, unless the copy closes it
};

// The completion of an OPEN sent ahead of its copy. The handle is taken into its closing owner as
// soon as it arrives: should nobody wait for it any more, dropping it sends the close. While the
// copy still waits for it, `first` may put the handle to use at once, on the client's thread.
std::function<void(SftpAnswer)> open_answer_to(const Sender<OpenAnswer>& tx, const std::shared_ptr<SftpClient>& client,
                                               std::function<void(RemoteHandle&)> first = {});

}  // namespace ostrel::ssh::detail
