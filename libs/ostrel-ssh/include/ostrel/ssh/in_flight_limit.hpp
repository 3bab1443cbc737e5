#pragma once
// How many requests a file copy keeps in flight, from the times its answers take; no clock or I/O
// of its own.
//
// The fastest answer seen so far stands for the link's own round trip. The limit starts at its
// least (kMin unless given) and is judged in rounds of limit() answers: a round whose mean stays within a quarter of the
// fastest (nothing is queueing: the link, not the server, sets the pace) raises it by its step (kStep unless given), up to
// the copy's maximum. An answer that takes four times the fastest or more means the server has
// fallen behind: the limit goes back to its least at once, so that its queue can drain instead of being
// topped up, and the round starts over. A fast local link so keeps few requests out and a long one
// enough to fill its round trip.

#include <algorithm>
#include <chrono>

namespace ostrel::ssh {

class InFlightLimit {
public:
    using Duration = std::chrono::steady_clock::duration;
    static constexpr unsigned kMin = 64;
    static constexpr unsigned kStep = 32;

    // `min` and `step` in requests: kMin and kStep unless a copy's requests are larger.
    explicit InFlightLimit(unsigned max, unsigned min = kMin, unsigned step = kStep)
        : min_(std::max(min, 1u)), step_(std::max(step, 1u)), max_(std::max(max, min_)), limit_(min_) {}

    unsigned limit() const { return limit_; }

    // One answer came back `took` after its request was sent.
    void on_answer(Duration took) {
        if (!seen_ || took < fastest_) fastest_ = took;
        seen_ = true;
        if (took >= fastest_ * 4) {
            limit_ = min_;
            sum_ = Duration::zero();
            count_ = 0;
            return;
        }
        sum_ += took;
        if (++count_ < limit_) return;
        const Duration mean = sum_ / count_;
        if (mean * 4 <= fastest_ * 5) limit_ = std::min(max_, limit_ + step_);
        sum_ = Duration::zero();
        count_ = 0;
    }

private:
    unsigned min_;
    unsigned step_;
    unsigned max_;
    unsigned limit_;
    bool seen_ = false;
    Duration fastest_{};
    Duration sum_{};
    unsigned count_ = 0;
};

// A copy sends new requests once this many may go out, in one batch: the writes of an upload then
// travel in full-sized SSH packets, which the server also takes in with far less work.
inline constexpr unsigned kRefill = 8;

// True when a copy with `in_flight` requests out may send another batch.
inline bool may_refill(unsigned in_flight, const InFlightLimit& depth) {
    return in_flight == 0 || in_flight + kRefill <= depth.limit();
}

}  // namespace ostrel::ssh
