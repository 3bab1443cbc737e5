#pragma once
// The request window of one upload, with no I/O of its own: the local file's bytes in, in chunks
// as they are read; the writes that carry them out, one piece each at the offset that follows on;
// their answers, in whatever order they come, back in.
//
// New writes go out in batches, once a batch fits under the in-flight limit (may_refill), and the
// next chunk of the file is asked for only when the one before has gone out and there is room for
// another write. Writes sent before the window was made (a small file written the moment its
// handle arrived) count as in flight. A failed answer fails the copy.

#include "ostrel/ssh/in_flight_limit.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::ssh {

struct WriteRequest {
    std::uint64_t offset = 0;
    std::string_view bytes;  // valid until the window is given the next chunk
};

// What went out before an upload's window was made: that many writes, of that many bytes from
// offset 0 on, and whether they carry the whole file.
struct WritesAhead {
    unsigned writes = 0;
    std::uint64_t bytes = 0;
    bool whole_file = false;
};

class UploadWindow {
public:
    using Duration = InFlightLimit::Duration;

    // Writes of `piece` bytes at most, read from the file `chunk` bytes at a time, at most
    // `max_in_flight` out at once.
    UploadWindow(std::uint32_t piece, std::size_t chunk, unsigned max_in_flight, WritesAhead ahead = {})
        : UploadWindow(piece, chunk, InFlightLimit(max_in_flight), ahead) {}
    // The same, with the limit's least and step given (`depth`).
    UploadWindow(std::uint32_t piece, std::size_t chunk, InFlightLimit depth, WritesAhead ahead);

    // True when a batch of writes may go out now: the file is not read to its end, and a batch fits.
    bool may_send() const;
    // True when the next write needs the file's next chunk: the buffer to read it into is
    // room_for_chunk(), and chunk_read() says how much it holds (0: the file has ended).
    bool wants_chunk() const;
    std::span<char> room_for_chunk();
    void chunk_read(std::size_t n);
    // The next write of the batch, or nothing when the batch is full, the file has ended, or the
    // next write wants a chunk first.
    std::optional<WriteRequest> next_write();

    // One answer to a write: confirmed (`len` bytes), or failed with a description.
    void on_written(std::uint32_t len, Duration took);
    void on_failure(std::string description, Duration took);

    // True once the file has been read to its end (every write then has gone out).
    bool file_ended() const { return file_ended_; }
    unsigned in_flight() const { return in_flight_; }
    // The bytes handed out as writes, and those the server confirmed.
    std::uint64_t sent() const { return offset_; }
    std::uint64_t confirmed() const { return confirmed_; }
    // Set by the first failed answer; nothing is taken after it.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    std::uint32_t piece_;
    std::size_t chunk_size_;
    InFlightLimit depth_;
    unsigned in_flight_;
    std::uint64_t offset_;  // where the next write goes
    bool file_ended_;
    std::string chunk_;  // the file's bytes read last
    std::size_t chunk_pos_ = 0;
    std::uint64_t confirmed_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace ostrel::ssh
