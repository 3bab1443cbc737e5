/*
 * Keeps a window of outstanding write requests for one upload. The caller refills a chunk buffer
 * through room_for_chunk and chunk_read, then takes requests from next_write until the chunk is
 * used up or depth_ allows no more in flight. on_written and on_failure take the answers back and
 * pass each answer's time to depth_.
 */
#include "ostrel/ssh/upload_window.hpp"

#include <algorithm>

namespace ostrel::ssh {

// Starts where earlier writes left off: the writes already out count as in flight, the next write
// goes at ahead.bytes, and a whole file already sent ends the window at once.
UploadWindow::UploadWindow(std::uint32_t piece, std::size_t chunk, InFlightLimit depth, WritesAhead ahead)
    : piece_(piece),
      chunk_size_(chunk),
      depth_(depth),
      in_flight_(ahead.writes),
      offset_(ahead.bytes),
      file_ended_(ahead.whole_file) {}

bool UploadWindow::may_send() const { return !failure_ && !file_ended_ && may_refill(in_flight_, depth_); }

bool UploadWindow::wants_chunk() const {
    return !failure_ && !file_ended_ && in_flight_ < depth_.limit() && chunk_pos_ == chunk_.size();
}

std::span<char> UploadWindow::room_for_chunk() {
    chunk_.resize(chunk_size_);
    chunk_pos_ = 0;
    return chunk_;
}

void UploadWindow::chunk_read(std::size_t n) {
    // A count above chunk_size_ is cut to it; zero empties the chunk and ends the file, so
    // wants_chunk and next_write stop.
    chunk_.resize(std::min(n, chunk_size_));
    chunk_pos_ = 0;
    if (n == 0) file_ended_ = true;
}

std::optional<WriteRequest> UploadWindow::next_write() {
    if (failure_ || file_ended_ || in_flight_ >= depth_.limit() || chunk_pos_ == chunk_.size()) return std::nullopt;
    // With piece_ 32768 and 40000 bytes left in the chunk, this write carries 32768 and the next
    // 7232; then the chunk is used up and wants_chunk asks for another.
    const std::size_t len = std::min<std::size_t>(piece_, chunk_.size() - chunk_pos_);
    WriteRequest write{offset_, std::string_view(chunk_).substr(chunk_pos_, len)};
    chunk_pos_ += len;
    ++in_flight_;
    offset_ += len;
    return write;
}

void UploadWindow::on_written(std::uint32_t len, Duration took) {
    --in_flight_;
    depth_.on_answer(took);
    confirmed_ += len;
}

// A stored failure blocks may_send, wants_chunk and next_write from then on, while the writes
// still out can still be answered.
void UploadWindow::on_failure(std::string description, Duration took) {
    --in_flight_;
    depth_.on_answer(took);
    failure_ = std::move(description);
}

}  // namespace ostrel::ssh
