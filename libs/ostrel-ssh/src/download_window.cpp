/*
 * Keeps the reads of one download in flight and puts their answers back in offset order.
 * next_batch hands out re-asks and new reads under the in-flight limit, the answers come in
 * through on_data, on_end and on_failure, and take_writable hands back the bytes that follow on
 * without a gap. after_batch tells the caller whether to wait for answers, read on, or stop.
 */
#include "ostrel/ssh/download_window.hpp"

namespace ostrel::ssh {

DownloadWindow::DownloadWindow(std::optional<std::uint64_t> size, std::uint32_t piece, unsigned max_in_flight,
                               unsigned sent_ahead, std::uint64_t next_ahead)
    : bound_(size), piece_(piece), depth_(max_in_flight), in_flight_(sent_ahead), next_(next_ahead) {}

std::optional<DownloadWindow::Batch> DownloadWindow::next_batch() {
    // A batch goes out only once the limit allows a refill, and none goes out after a failure.
    if (failure_ || !may_refill(in_flight_, depth_)) return std::nullopt;
    Batch batch;
    while (in_flight_ < depth_.limit() && !again_.empty()) {
        ReadRequest rest = again_.front();
        again_.pop_front();
        // A remainder at or past a known end is dropped, since the file has nothing there.
        if (end_ && rest.offset >= *end_) continue;
        batch.reads.push_back(rest);
        ++in_flight_;
    }
    while (in_flight_ < depth_.limit() && !end_ && bound_.may_ask(next_)) {
        const std::uint32_t len = bound_.length_at(next_, piece_);
        batch.reads.push_back({next_, len});
        ++in_flight_;
        next_ += len;
    }
    // Told once only: the end is known, or the bound allows no read past `next_`.
    if (!last_reads_told_ && (end_ || !bound_.may_ask(next_))) {
        last_reads_told_ = true;
        batch.last_reads_out = true;
    }
    return batch;
}

DownloadWindow::Next DownloadWindow::after_batch() {
    if (in_flight_ > 0) return Next::Wait;
    // Every read is answered, so a known end, or a bound with no size, ends the download; a known
    // size with no end seen drops the bound, and the next batch reads on from `next_`.
    if (end_ || !bound_.known()) return Next::Done;
    bound_.drop();
    return Next::ReadOn;
}

void DownloadWindow::end_at(std::uint64_t offset) {
    // The smallest end wins: with an EOF at 8192 and an empty answer at 4096, the end is 4096.
    if (!end_ || offset < *end_) end_ = offset;
}

void DownloadWindow::on_data(const ReadRequest& asked, std::string bytes, Duration took) {
    --in_flight_;
    depth_.on_answer(took);
    const std::size_t n = bytes.size();
    if (n > asked.len) {
        failure_ = "the server answered more bytes than were asked for";
        return;
    }
    if (n == 0) return end_at(asked.offset);
    bound_.on_data(asked.offset + n);
    // A short read asks again for the rest: 20000 of 32768 bytes at 0 queues {20000, 12768}.
    if (n < asked.len) again_.push_back({asked.offset + n, static_cast<std::uint32_t>(asked.len - n)});
    ready_.emplace(asked.offset, std::move(bytes));
}

void DownloadWindow::on_end(const ReadRequest& asked, Duration took) {
    --in_flight_;
    depth_.on_answer(took);
    end_at(asked.offset);
}

void DownloadWindow::on_failure(std::string description, Duration took) {
    --in_flight_;
    depth_.on_answer(took);
    failure_ = std::move(description);
}

void DownloadWindow::take_writable(std::string& out) {
    out.clear();
    // Runs from `written_` through the chunks that follow on and stops at the first gap; the
    // chunks taken are erased.
    for (auto it = ready_.begin(); it != ready_.end() && it->first == written_; it = ready_.erase(it)) {
        if (end_ && written_ >= *end_) break;
        std::string& bytes = it->second;
        // Bytes past a known end are cut, so the file written never runs past it.
        if (end_ && written_ + bytes.size() > *end_) bytes.resize(static_cast<std::size_t>(*end_ - written_));
        out += bytes;
        written_ += bytes.size();
    }
}

}  // namespace ostrel::ssh
