// Downloads: the remote file's attributes and OPEN sent ahead of the copy, then its reads kept in
// flight and written to a local replacement of the target in offset order.
#include "ostrel/ssh/sftp_ops.hpp"

#include "sftp_answers.hpp"

#include "ostrel/ssh/copy_leftovers.hpp"
#include "ostrel/ssh/download_window.hpp"
#include "ostrel/ssh/local_replacement.hpp"
#include "ostrel/ssh/read_bound.hpp"
#include "ostrel/ssh/target_claim.hpp"

#include <asio/use_awaitable.hpp>

#include <mutex>

namespace ostrel::ssh {

using namespace detail;
using sftp::Attrs;

namespace {

// The most reads a copy keeps in flight: 4 MiB, half of the receive window this side keeps for
// the channel.
constexpr unsigned kDownloadInFlightMax = 512;

// The size an answer to STAT gives, if any.
std::optional<std::uint64_t> size_of(const SftpAnswer& a) {
    auto* attrs = a.ok ? std::get_if<sftp::AttrsMsg>(&a.body) : nullptr;
    return attrs != nullptr ? attrs->attrs.size : std::nullopt;
}

// A download whose size is below this has all its reads (and the one that sees its end) sent the
// moment its handle arrives, so a small file's data is on its way before its copy begins.
constexpr std::uint64_t kReadAtOpenBelow = std::uint64_t{kSftpPiece} * kRefill;

// The reads of a download sent by its OPEN's completion, with the size that its STAT answered.
struct ReadsAtOpen {
    std::mutex mu;
    std::optional<std::uint64_t> size;
    unsigned sent = 0;       // reads sent
    std::uint64_t next = 0;  // the offset after the last one
};

}  // namespace

struct DownloadOpen::Answers {
    Receiver<SftpAnswer> stat;
    Receiver<OpenAnswer> open;
    Sender<PieceAnswer> pieces_tx;
    Receiver<PieceAnswer> pieces;
    std::shared_ptr<ReadsAtOpen> at_open;
    CopyProgress progress;
};

void DownloadOpen::count_into(CopyProgress progress) { answers_->progress = std::move(progress); }

DownloadOpen::DownloadOpen(const Client& client, std::string remote_path) : client_(client), remote_path_(remote_path) {
    // The file's attributes are asked for just before the open, so both answers come in one round
    // trip; with its size known, no more reads go out than the file needs.
    auto [stat_tx, stat_rx] = make_chan<SftpAnswer>(1);
    auto [open_tx, open_rx] = make_chan<OpenAnswer>(1);
    auto [pieces_tx, pieces_rx] = make_chan<PieceAnswer>(kUnbounded);
    auto at_open = std::make_shared<ReadsAtOpen>();
    SftpClient::Batch batch(*client);
    client->request([&remote_path](std::uint32_t id) { return sftp::encode_path_request(sftp::kStat, id, remote_path); },
                    [tx = stat_tx, at_open](SftpAnswer a) {
                        {
                            std::lock_guard lk(at_open->mu);
                            at_open->size = size_of(a);
                        }
                        tx.try_send(std::move(a));
                    });
    // A small file's reads go out with the handle, when its size has come first.
    auto read_small = [client = std::weak_ptr<SftpClient>(client), tx = pieces_tx, at_open](RemoteHandle& handle) {
        auto c = client.lock();
        std::lock_guard lk(at_open->mu);
        if (!c || !at_open->size || *at_open->size >= kReadAtOpenBelow) return;
        ReadBound bound(at_open->size);
        SftpClient::Batch batch(*c);
        while (bound.may_ask(at_open->next)) {
            const std::uint64_t at = at_open->next;
            const std::uint32_t len = bound.length_at(at, kSftpPiece);
            c->request([&handle, at, len](std::uint32_t id) { return sftp::encode_read(id, handle.get(), at, len); },
                       piece_done(tx, at, len));
            ++at_open->sent;
            at_open->next += len;
        }
    };
    client->request(
        [&remote_path](std::uint32_t id) { return sftp::encode_open(id, remote_path, sftp::kFxfRead, Attrs{}); },
        open_answer_to(open_tx, client, std::move(read_small)));
    answers_ = std::make_unique<Answers>(
        Answers{std::move(stat_rx), std::move(open_rx), std::move(pieces_tx), std::move(pieces_rx), std::move(at_open), nullptr});
}

DownloadOpen::~DownloadOpen() = default;
DownloadOpen::DownloadOpen(DownloadOpen&&) noexcept = default;
DownloadOpen& DownloadOpen::operator=(DownloadOpen&&) noexcept = default;

asio::awaitable<std::uint64_t> download_file(Client client, std::string remote_path, std::string local_path,
                                             unsigned mode, IfTargetExists if_exists) {
    co_await clean_copy_leftovers(client);
    DownloadOpen open(client, std::move(remote_path));
    const std::function<void()> nothing_after;
    co_return co_await download_opened(std::move(open), std::move(local_path), nothing_after, mode, if_exists);
}

asio::awaitable<std::uint64_t> download_opened(DownloadOpen open, std::string local_path,
                                               const std::function<void()>& after_last_reads, unsigned mode,
                                               IfTargetExists if_exists) {
    Client client = open.client_;
    const CopyProgress progress = open.answers_->progress;
    if (progress) progress->store(0);
    // One writer per target: a second copy to a target that one is writing is refused.
    const std::optional<TargetClaim> claim = TargetClaim::local(local_path);
    if (!claim) fail_io(TargetClaim::busy_text(local_path));
    auto opened = co_await open.answers_->open.async_recv(asio::use_awaitable);
    if (!opened) fail_sftp("the open got no answer");
    if (!opened->handle) fail_sftp(describe(opened->answer));
    RemoteHandle& handle = *opened->handle;
    auto stat = co_await open.answers_->stat.async_recv(asio::use_awaitable);
    const std::optional<std::uint64_t> size_at_open = stat ? size_of(*stat) : std::nullopt;
    // The file is written under a temporary name and takes the target's place only once whole.
    LocalReplacement out(local_path, mode, if_exists);

    auto& tx = open.answers_->pieces_tx;
    auto& rx = open.answers_->pieces;
    unsigned sent_ahead = 0;
    std::uint64_t next_ahead = 0;
    {
        // The reads that went out with the handle, if any.
        auto& at_open = *open.answers_->at_open;
        std::lock_guard lk(at_open.mu);
        sent_ahead = at_open.sent;
        next_ahead = at_open.next;
    }
    DownloadWindow window(size_at_open, kSftpPiece, kDownloadInFlightMax, sent_ahead, next_ahead);
    std::string pending_out;

    // Takes one answer: its bytes wait in the window until they follow on from what is written.
    auto take = [&](PieceAnswer& got) {
        auto& a = got.answer;
        const ReadRequest asked{got.offset, got.len};
        if (is_status(a, sftp::kEof)) window.on_end(asked, got.took);
        else if (auto* d = a.ok ? std::get_if<sftp::DataMsg>(&a.body) : nullptr)
            window.on_data(asked, std::move(d->data), got.took);
        else window.on_failure(describe(a), got.took);
    };

    for (;;) {
        if (auto sends = window.next_batch()) {
            SftpClient::Batch batch(*client);
            for (const ReadRequest& read : sends->reads)
                client->request([&handle, read](std::uint32_t id) {
                    return sftp::encode_read(id, handle.get(), read.offset, read.len);
                }, piece_done(tx, read.offset, read.len));
            // Every read the size at open needs has gone out (or the end is known): what comes next
            // (a folder's next file) may go out with them.
            if (sends->last_reads_out && after_last_reads) after_last_reads();
        }
        const DownloadWindow::Next next = window.after_batch();
        if (next == DownloadWindow::Next::Done) break;
        if (next == DownloadWindow::Next::ReadOn) continue;
        auto got = co_await rx.async_recv(asio::use_awaitable);
        if (!got) fail_io("copy ended early");
        take(*got);
        while (!window.failure() && window.in_flight() > 0 && (got = rx.try_recv())) take(*got);
        if (window.failure()) fail_io(*window.failure());
        // Write what now follows on without a gap, gathered into one write.
        window.take_writable(pending_out);
        if (!pending_out.empty()) {
            write_all(out.fd(), pending_out);
            if (progress) progress->store(window.written());
        }
    }
    if (size_at_open && window.written() < *size_at_open) fail_short(open.remote_path_, window.written(), *size_at_open);
    out.commit();
    co_return window.written();
}

}  // namespace ostrel::ssh
