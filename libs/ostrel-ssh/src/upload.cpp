// Uploads: the local file opened (a small one read whole) ahead of the copy, its remote
// replacement opened beside the target, the writes kept in flight, then the commit.
#include "ostrel/ssh/sftp_ops.hpp"

#include "remote_replacement.hpp"
#include "sftp_answers.hpp"

#include "ostrel/ssh/copy_leftovers.hpp"
#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/os_error.hpp"
#include "ostrel/ssh/target_claim.hpp"
#include "ostrel/ssh/upload_window.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace ostrel::ssh {

using namespace detail;

namespace {

// The bytes of one write: 32 KiB, what OpenSSH's own client writes and every server takes; a
// quarter of the requests (and of the answers to read) that reads' 8 KiB would take.
constexpr std::uint32_t kUploadPiece = 32768;

// Bytes read from a local file at a time for an upload.
constexpr std::size_t kUploadChunk = std::size_t{kUploadPiece} * 16;

// The writes a copy keeps in flight: 512 KiB at first, then more in steps of 512 KiB while the
// link keeps pace, up to 2 MiB, the receive window OpenSSH's server gives a session channel, and
// what OpenSSH's own client keeps in flight; more would only wait in the channel.
constexpr unsigned kUploadInFlightMin = 16;
constexpr unsigned kUploadInFlightStep = 16;
constexpr unsigned kUploadInFlightMax = 64;

// Counts the requests of one upload (its writes, the attribute changes of a replaced file, then
// its close) and their answers. Runs `then` once the server has confirmed them all, on the thread
// that delivers the last confirmation and before that answer reaches the copy, or at arm() when all
// was confirmed before; never after a failed answer or once disarmed. `then` runs under the lock,
// so a disarm returns only when it is not running. Once every request has been answered, well or
// not, `settled` gets whether all were confirmed, after `then` has run where it runs then: the
// copy waits for it before its commit, so whatever the completions wrote is in place for it, in
// whatever order the server answers.
class Confirmations {
public:
    explicit Confirmations(Sender<bool> settled) : settled_(std::move(settled)) {}
    void arm(std::function<void()> then) {
        std::lock_guard lk(mu_);
        if (failed_) return;
        then_ = std::move(then);
        fire_locked();
    }
    void sent(bool last) {
        std::lock_guard lk(mu_);
        ++waiting_;
        all_sent_ = last;
    }
    void answered(bool ok) {
        std::optional<bool> settled;
        {
            std::lock_guard lk(mu_);
            --waiting_;
            if (!ok) failed_ = true;
            fire_locked();
            if (all_sent_ && waiting_ == 0 && !told_) {
                told_ = true;
                settled = !failed_;
            }
        }
        if (settled) settled_.try_send(*settled);
    }
    void disarm() {
        std::lock_guard lk(mu_);
        failed_ = true;
        then_ = nullptr;
    }

private:
    void fire_locked() {
        if (failed_ || !all_sent_ || waiting_ != 0 || !then_) return;
        auto then = std::move(then_);
        then_ = nullptr;
        then();
    }

    std::mutex mu_;
    std::function<void()> then_;
    Sender<bool> settled_;
    unsigned waiting_ = 0;
    bool all_sent_ = false;
    bool failed_ = false;
    bool told_ = false;
};

// The writes and the close of one upload and where their answers go. The writes may be sent by the
// copy or, for a file read whole ahead of its turn, by its OPEN's completion the moment the handle
// arrives; the close follows the last write in the same batch: the server takes a handle's
// requests in order, so it closes once every write is done, and a short file costs one round trip
// less.
struct UploadRequests {
    UploadRequests(Client c, std::string target_path, IfTargetExists if_exists, TargetSeen seen)
        : client(std::move(c)), replacement(client, std::move(target_path), if_exists, seen),
          confirmations(settled_sender()) {
        std::tie(pieces_tx, pieces) = make_chan<PieceAnswer>(kUnbounded);
        std::tie(close_tx, close) = make_chan<SftpAnswer>(1);
    }
    void write(const RemoteHandle& handle, std::uint64_t at, std::string_view piece) {
        confirmations.sent(false);
        client->request(
            [&handle, at, piece](std::uint32_t id) { return sftp::encode_write(id, handle.get(), at, piece); },
            [this_confirmed = confirmed(), done = piece_done(pieces_tx, at, static_cast<std::uint32_t>(piece.size()))](
                SftpAnswer a) {
                this_confirmed(is_status(a, sftp::kOk));
                done(std::move(a));
            });
    }
    void close_handle(RemoteHandle& handle) {
        replacement.send_kept_attrs(handle, [this] {
            confirmations.sent(false);
            return confirmed();
        });
        handle.close_sent();
        confirmations.sent(true);
        client->request([&handle](std::uint32_t id) {
            return sftp::encode_path_request(sftp::kClose, id, handle.get());
        }, [this_confirmed = confirmed(), tx = close_tx](SftpAnswer a) {
            const bool ok = is_status(a, sftp::kOk);
            tx.try_send(std::move(a));
            this_confirmed(ok);
        });
    }
    // Writes all of `data` and closes; what the copy then waits for.
    void write_whole(RemoteHandle& handle, std::string_view data) {
        SftpClient::Batch batch(*client);
        for (std::size_t at = 0; at < data.size(); at += kUploadPiece) {
            write(handle, at, data.substr(at, kUploadPiece));
            ++early_writes;
        }
        early_bytes = data.size();
        close_handle(handle);
        sent_early = true;
    }

    Client client;
    RemoteReplacement replacement;
    Receiver<bool> settled;  // once every request is answered: whether all were confirmed
    Confirmations confirmations;
    Sender<PieceAnswer> pieces_tx;
    Receiver<PieceAnswer> pieces;
    Sender<SftpAnswer> close_tx;
    Receiver<SftpAnswer> close;
    std::weak_ptr<UploadRequests> self;
    bool sent_early = false;  // by the OPEN's completion, before the copy took the handle
    unsigned early_writes = 0;
    std::uint64_t early_bytes = 0;

private:
    Sender<bool> settled_sender() {
        auto [tx, rx] = make_chan<bool>(1);
        settled = std::move(rx);
        return std::move(tx);
    }
    // A completion's share of the confirmations: keeps them alive until its answer.
    std::function<void(bool)> confirmed() {
        return [keep = self.lock()](bool ok) { keep->confirmations.answered(ok); };
    }
};

}  // namespace

struct UploadOpen::State {
    // Non-blocking, so a FIFO cannot hold the thread; only a regular file is copied.
    explicit State(const std::string& local_path)
        : path(local_path), fd(::open(local_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {}
    // An upload that ends without its commit leaves the target as it was.
    ~State() {
        if (requests) requests->replacement.drop();
    }
    std::string path;
    LocalFd fd;
    struct stat st {};
    std::optional<std::string> local_error;
    std::shared_ptr<const std::string> whole;  // the contents of a file smaller than a chunk
    std::shared_ptr<UploadRequests> requests;   // once the OPEN has gone out
    CopyProgress progress;
    std::optional<TargetClaim> claim;  // the remote target, from the OPEN on
};

void UploadOpen::count_into(CopyProgress progress) { state_->progress = std::move(progress); }

UploadOpen::UploadOpen(const std::string& local_path) : state_(std::make_unique<State>(local_path)) {
    auto& s = *state_;
    if (s.fd.get() < 0 || ::fstat(s.fd.get(), &s.st) != 0) s.local_error = last_os_error_text();
    else if (S_ISDIR(s.st.st_mode)) s.local_error = os_error_text(EISDIR);
    else if (!S_ISREG(s.st.st_mode)) s.local_error = "not a regular file";
    if (s.local_error || s.st.st_size < 0 || static_cast<std::uint64_t>(s.st.st_size) >= kUploadChunk) return;
    // A file smaller than a chunk is read whole now, at its own size and one byte more, which sees
    // its end. A read that fails or fills the buffer (the file grew) leaves the copy to read it.
    std::string data(static_cast<std::size_t>(s.st.st_size) + 1, '\0');
    ssize_t n;
    do {
        n = ::pread(s.fd.get(), data.data(), data.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<std::size_t>(n) == data.size()) return;
    if (static_cast<std::uint64_t>(n) < static_cast<std::uint64_t>(s.st.st_size)) {
        s.local_error = short_text(local_path, static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(s.st.st_size));
        return;
    }
    data.resize(static_cast<std::size_t>(n));
    s.whole = std::make_shared<const std::string>(std::move(data));
}

UploadOpen::~UploadOpen() = default;
UploadOpen::UploadOpen(UploadOpen&&) noexcept = default;
UploadOpen& UploadOpen::operator=(UploadOpen&&) noexcept = default;

void UploadOpen::send_open(const Client& client, const std::string& remote_path, IfTargetExists if_exists,
                           TargetSeen seen) {
    auto& s = *state_;
    if (s.local_error || s.requests) return;
    s.claim = TargetClaim::remote(*client, remote_path);
    if (!s.claim) {
        s.local_error = TargetClaim::busy_text(remote_path);
        return;
    }
    s.requests = std::make_shared<UploadRequests>(client, remote_path, if_exists, seen);
    s.requests->self = s.requests;
    // A file read whole is written the moment its handle arrives, unless nobody waits for it then.
    std::function<void(RemoteHandle&)> first;
    if (s.whole)
        first = [requests = s.requests, whole = s.whole](RemoteHandle& handle) { requests->write_whole(handle, *whole); };
    s.requests->replacement.send_open(std::move(first));
}

asio::awaitable<std::uint64_t> upload_file(Client client, std::string local_path, std::string remote_path,
                                           IfTargetExists if_exists) {
    co_await clean_copy_leftovers(client);
    UploadOpen open(local_path);
    open.send_open(client, remote_path, if_exists);
    const std::function<void()> nothing_after;
    co_return co_await upload_opened(std::move(open), nothing_after, nothing_after);
}

namespace {

asio::awaitable<std::uint64_t> copy_opened(UploadOpen::State& s, const std::function<void()>& after_last_reads,
                                           const std::function<void()>& when_done);

}  // namespace

asio::awaitable<std::uint64_t> upload_opened(UploadOpen open, const std::function<void()>& after_last_reads,
                                             const std::function<void()>& when_done) {
    // Whatever the copy's cancel ends, the cancel is taken back in for the copy that follows.
    std::exception_ptr failed;
    std::uint64_t bytes = 0;
    try {
        bytes = co_await copy_opened(*open.state_, after_last_reads, when_done);
    } catch (...) {
        failed = std::current_exception();
    }
    co_await asio::this_coro::reset_cancellation_state();
    if (failed && open.state_->requests && open.state_->requests->replacement.may_be_left()) {
        // The connection is gone: the removal of the unfinished file cannot go out. Say where it is.
        try {
            std::rethrow_exception(failed);
        } catch (const TargetKept&) {
            throw;
        } catch (const SftpError& e) {
            throw SftpError(e.kind(), e.description() + "; the unfinished copy " +
                                          valid_utf8(open.state_->requests->replacement.temp()) +
                                          " may be left on the server");
        }
    }
    if (failed) std::rethrow_exception(failed);
    co_return bytes;
}

namespace {

// A cancel is taken in until the request that puts the file in the target's place may go out;
// from then on the copy runs to its end (the server's answers, or the client's time limit), so a
// cancel never lands between the file taking the target's place and the copy saying so.
asio::awaitable<void> no_cancel_from_here() {
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
}

asio::awaitable<std::uint64_t> copy_opened(UploadOpen::State& s, const std::function<void()>& after_last_reads,
                                           const std::function<void()>& when_done) {
    if (s.local_error) fail_io(*s.local_error);
    if (!s.requests) fail_sftp("the remote file was not opened");
    UploadRequests& r = *s.requests;
    Client client = r.client;
    if (s.progress) s.progress->store(0);
    struct Disarm {
        Confirmations& c;
        ~Disarm() { c.disarm(); }
    } disarm{r.confirmations};
    // Tells that the local file has been read to its end, then lets `when_done` run: whatever it
    // relies on from `after_last_reads` is in place by then.
    bool reads_told = false;
    // Once every write and the close are confirmed, the whole file goes over its target (its
    // rename sent with the next file's OPEN, if any).
    auto last_reads_done = [&] {
        if (reads_told) return;
        reads_told = true;
        if (after_last_reads) after_last_reads();
        r.confirmations.arm([requests = &r, when_done] {
            requests->replacement.send_commit();
            if (when_done) when_done();
        });
    };
    if (s.whole) {
        // A file read whole is written and closed by its OPEN's answer.
        co_await no_cancel_from_here();
        last_reads_done();
    }
    const std::unique_ptr<RemoteHandle> opened = co_await r.replacement.opened();
    RemoteHandle& handle = *opened;
    const LocalFd& fd = s.fd;
    const auto size_at_open = static_cast<std::uint64_t>(std::max<off_t>(s.st.st_size, 0));

    // A file smaller than a chunk was read whole when it was opened; what is read here (a larger
    // file, or one that grew or failed to read then) goes in whole chunks. What the OPEN's
    // completion has sent already is in flight.
    UploadWindow window(kUploadPiece, kUploadChunk,
                        InFlightLimit(kUploadInFlightMax, kUploadInFlightMin, kUploadInFlightStep),
                        {r.early_writes, r.early_bytes, r.sent_early});
    // Takes one answer; a failed write ends the copy.
    auto take = [&](PieceAnswer& got) {
        if (!is_status(got.answer, sftp::kOk)) return window.on_failure(describe(got.answer), got.took);
        window.on_written(got.len, got.took);
        if (s.progress) s.progress->fetch_add(got.len);
    };
    for (;;) {
        if (window.may_send()) {
            SftpClient::Batch batch(*client);
            for (;;) {
                if (window.wants_chunk()) {
                    std::span<char> room = window.room_for_chunk();
                    ssize_t n;
                    do {
                        n = ::read(fd.get(), room.data(), room.size());
                    } while (n < 0 && errno == EINTR);
                    if (n < 0) fail_io(last_os_error_text());
                    window.chunk_read(static_cast<std::size_t>(n));
                    if (window.file_ended()) {
                        if (window.sent() < size_at_open) fail_short(s.path, window.sent(), size_at_open);
                        last_reads_done();
                        break;
                    }
                }
                auto write = window.next_write();
                if (!write) break;
                r.write(handle, write->offset, write->bytes);
            }
            if (window.file_ended()) {
                co_await no_cancel_from_here();
                r.close_handle(handle);
            }
        }
        if (window.in_flight() == 0) break;
        auto got = co_await r.pieces.async_recv(asio::use_awaitable);
        if (!got) fail_io("copy ended early");
        take(*got);
        while (!window.failure() && window.in_flight() > 0 && (got = r.pieces.try_recv())) take(*got);
        if (window.failure()) fail_io(*window.failure());
    }
    auto closed = co_await r.close.async_recv(asio::use_awaitable);
    if (!closed) fail_io("copy ended early");
    if (!is_status(*closed, sftp::kOk)) fail_io(describe(*closed));
    // A server may answer the close before the attribute changes sent ahead of it: the commit
    // waits until every request of the file is answered.
    auto settled = co_await r.settled.async_recv(asio::use_awaitable);
    if (!settled) fail_io("copy ended early");
    co_await r.replacement.commit();
    co_return window.sent();
}

}  // namespace

}  // namespace ostrel::ssh
