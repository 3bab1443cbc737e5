#pragma once
// The request window of one download, with no I/O of its own: which reads go out and when, and
// what their answers, in whatever order they come, give to write to the local file.
//
// Fresh reads ask for one piece each, from offset 0 up to the size the file had at open (ReadBound).
// New reads go out in batches, once a batch fits under the in-flight limit (may_refill). A short
// read has the rest of its piece asked again, ahead of fresh pieces; an empty answer or the end
// status marks where the file ends, and nothing at or past that offset is asked for again or
// written. Arrived bytes wait until they follow on from those written, so the local file is
// written strictly in offset order. An answer longer than its read fails the copy, unwritten.

#include "ostrel/ssh/in_flight_limit.hpp"
#include "ostrel/ssh/read_bound.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::ssh {

struct ReadRequest {
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    bool operator==(const ReadRequest&) const = default;
};

class DownloadWindow {
public:
    using Duration = InFlightLimit::Duration;

    // Reads of `piece` bytes, at most `max_in_flight` out at once. `size` is what the file's
    // attributes said, if anything. `sent_ahead` reads were sent before the window was made (from
    // offset 0 on, in pieces as fresh reads cut them), up to `next_ahead`.
    DownloadWindow(std::optional<std::uint64_t> size, std::uint32_t piece, unsigned max_in_flight,
                   unsigned sent_ahead = 0, std::uint64_t next_ahead = 0);

    // The reads that go out together now, or none when no batch may go out yet.
    struct Batch {
        std::vector<ReadRequest> reads;  // in order: the rests of short reads, then fresh pieces
        // True in the one batch after which every read up to the size at open (the one that sees
        // the end included) has gone out, or the end is known.
        bool last_reads_out = false;
    };
    std::optional<Batch> next_batch();

    // What the copy does once a batch (if any) has gone out.
    enum class Next {
        Wait,    // answers are due
        ReadOn,  // none is: every answer was whole up to the size at open, so the file has grown
        Done,    // none is, and the end is known (or the size never was): the copy is complete
    };
    Next after_batch();

    // One answer to `asked`: bytes, the end of the file, or a failure's description.
    void on_data(const ReadRequest& asked, std::string bytes, Duration took);
    void on_end(const ReadRequest& asked, Duration took);
    void on_failure(std::string description, Duration took);

    // Replaces `out` with the bytes that now follow on from those written, gathered, and counts
    // them as written.
    void take_writable(std::string& out);

    unsigned in_flight() const { return in_flight_; }
    std::uint64_t written() const { return written_; }
    // Set by the first answer that fails the copy; nothing is taken after it.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void end_at(std::uint64_t offset);

    ReadBound bound_;
    std::uint32_t piece_;
    InFlightLimit depth_;
    unsigned in_flight_;
    std::uint64_t next_;                              // the next fresh offset to ask for
    std::uint64_t written_ = 0;
    std::optional<std::uint64_t> end_;                // the first offset known to be past the end
    std::deque<ReadRequest> again_;                   // the rests of short reads
    std::map<std::uint64_t, std::string> ready_;      // arrived bytes not yet written, by offset
    bool last_reads_told_ = false;
    std::optional<std::string> failure_;
};

}  // namespace ostrel::ssh
