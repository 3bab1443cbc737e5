#pragma once
// SftpClient: an SFTP version 3 client over one channel of an SSH connection.
//
// The channel belongs to the connection's owner thread: the client writes to it only through
// closures posted to that thread, and the owner delivers the server's bytes and the channel's end
// to the client's sink on that thread. Requests carry ids; a table pairs each answer with its
// request, so any number of requests from any number of tasks are in flight at once. Every
// request has a time limit; once the channel has ended every request fails at once, and the
// client never touches the channel again.

#include "ostrel/ssh/sftp_protocol.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "ostrel/completion.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::ssh {

// What the client needs of the connection. post() may be called from any thread; write() and
// close() are called only inside posted closures, on the owner thread.
class SftpTransport {
public:
    virtual ~SftpTransport() = default;
    // Runs fn on the owner thread; false (fn dropped) once the connection has ended.
    virtual bool post(std::function<void()> fn) = 0;
    // Queues bytes on the channel, sent in order.
    virtual void write(std::string bytes) = 0;
    // Closes the channel; nothing more is delivered afterwards.
    virtual void close() = 0;
};

// Receives the channel's bytes and end, on the owner thread.
class SftpSink {
public:
    virtual ~SftpSink() = default;
    virtual void on_data(std::span<const std::uint8_t> bytes) = 0;
    virtual void on_closed(std::string reason) = 0;
};

// A failed SFTP operation: Sftp (a request failed, an unexpected answer, no answer in time, the
// channel gone) or Io (a local file failed, or the contents of an open remote file could not be
// moved). display() is the text callers show: "sftp: {}" or "io: {}".
class SftpError : public std::runtime_error {
public:
    enum class Kind { Sftp, Io };
    SftpError(Kind kind, std::string description)
        : std::runtime_error(description), kind_(kind), description_(std::move(description)) {}
    Kind kind() const noexcept { return kind_; }
    const std::string& description() const noexcept { return description_; }
    std::string display() const { return (kind_ == Kind::Sftp ? "sftp: " : "io: ") + description_; }

private:
    Kind kind_;
    std::string description_;
};

// One answer to one request: the server's message, or the client's description of why none came.
struct SftpAnswer {
    bool ok = false;
    sftp::Body body;
    std::string failure;  // when !ok: "request timed out", "channel closed", ...
};

struct SftpOptions {
    std::chrono::milliseconds request_timeout{30000};
    // A folder listing whose answers go past either bound without an end fails: a server that
    // never answers SSH_FX_EOF cannot grow the client without bound. Only what the listing keeps
    // counts (each entry and its name; the long names are dropped as they come).
    std::size_t listing_max_names = 1'000'000;
    std::size_t listing_max_bytes = std::size_t{256} << 20;
    // The folder paths a tree removal holds (every folder found, removed at the end) stay below
    // this many bytes.
    std::size_t tree_max_path_bytes = std::size_t{256} << 20;
    // Who the server is (its host key's fingerprint), "" when not known: the copies of every client
    // of one server claim their remote targets in one table (TargetClaim), so that two sessions of
    // one server never write one file at once.
    std::string server_id;
};

namespace detail {
struct SftpCore;
}

// An executor of a thread kept for the clients' time-out sweeps when the caller has none (the
// connection's owner thread is no Asio executor). Started on first use; lives for the process.
asio::any_io_executor sftp_timer_executor();

class SftpClient {
public:
    using Opened = std::function<void(std::shared_ptr<SftpClient> client, std::string failure)>;

    // Starts a client on a freshly opened channel; call on the owner thread. Returns the sink the
    // owner must feed with the channel's bytes and end. `opened` is called once: with the client
    // when the server's version answer arrives, or with a description when the start fails (no
    // answer in time, the channel closed, a malformed answer). It may run on the owner thread or on
    // `ex`.
    static std::shared_ptr<SftpSink> start(std::shared_ptr<SftpTransport> transport, asio::any_io_executor ex,
                                           SftpOptions options, Opened opened);

    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Sends one request built by encode(id); `done` runs once with its answer, on the owner
    // thread, a timer thread or the caller's thread. It must be quick and must not block.
    // encode() runs before the request can be answered, timed out or failed, so it may read what
    // `done` (or the task it resumes) frees.
    void request(std::function<std::string(std::uint32_t id)> encode, std::function<void(SftpAnswer)> done);

    // Sends one request whose answer nobody awaits (the close of an abandoned handle).
    void send_and_forget(std::function<std::string(std::uint32_t id)> encode);

    // The awaitable form of request(); a cancelled wait completes at once with failure "cancelled".
    template <class Token = asio::use_awaitable_t<>>
    auto async_request(std::function<std::string(std::uint32_t)> encode, Token&& token = {}) {
        return asio::async_initiate<Token, void(SftpAnswer)>(
            [this](auto handler, std::function<std::string(std::uint32_t)> enc) {
                struct Once {
                    std::mutex mu;
                    Completion<SftpAnswer> done;
                    void complete(SftpAnswer a) {
                        Completion<SftpAnswer> c;
                        {
                            std::lock_guard lk(mu);
                            if (!done) return;
                            c = std::move(done);
                        }
                        c.complete(std::move(a));
                    }
                };
                // Encoded first: a cancel (which resumes the waiting task and frees what the
                // encoder reads) can only come once the packet is made.
                Prepared prepared = prepare(enc);
                auto slot = asio::get_associated_cancellation_slot(handler);
                auto once = std::make_shared<Once>();
                once->done = Completion<SftpAnswer>(std::move(handler));
                if (slot.is_connected()) {
                    slot.assign([weak = std::weak_ptr<Once>(once)](asio::cancellation_type) {
                        if (auto o = weak.lock()) o->complete(SftpAnswer{false, {}, "cancelled"});
                    });
                }
                submit(std::move(prepared), [once](SftpAnswer a) { once->complete(std::move(a)); });
            },
            token, std::move(encode));
    }

    // While a Batch lives, the client's requests gather and go out together when it ends: one
    // write on the channel, in full-sized SSH packets, rather than one small packet each.
    class Batch {
    public:
        explicit Batch(SftpClient& client);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        std::shared_ptr<detail::SftpCore> core_;
    };

    // True once the channel has ended (every request fails from then on).
    bool closed() const;

    const SftpOptions& options() const;

    // True when the server's version answer offered the extension `name` in `version`.
    bool has_extension(std::string_view name, std::string_view version) const;

private:
    struct Prepared {
        std::uint32_t id;
        std::string packet;
    };
    Prepared prepare(const std::function<std::string(std::uint32_t)>& encode);
    void submit(Prepared prepared, std::function<void(SftpAnswer)> done);

    friend struct detail::SftpCore;
    explicit SftpClient(std::shared_ptr<detail::SftpCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::SftpCore> core_;
};

}  // namespace ostrel::ssh
