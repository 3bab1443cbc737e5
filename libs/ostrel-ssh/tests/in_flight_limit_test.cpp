/*
 * Checks InFlightLimit against scripted answer times. Each case builds a fresh limit, feeds it
 * whole rounds of equal answers through round_of and compares limit() at the end. By the
 * expectations, a round at the fastest pace seen raises the limit one step up to the maximum, and
 * a round of slower answers holds it. A single answer four or more times the fastest drops it to
 * the least, and the climb starts again from there.
 */
#include "ostrel/ssh/in_flight_limit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ostrel::ssh::InFlightLimit;
using namespace std::chrono_literals;

// Feeds one full round of answers that each took `took`.
void round_of(InFlightLimit& l, InFlightLimit::Duration took) {
    // n is read once before the round, so a limit that grows during the round does not lengthen
    // it: with the defaults the first round is exactly 64 answers.
    const unsigned n = l.limit();
    for (unsigned i = 0; i < n; ++i) l.on_answer(took);
}

TEST(InFlightLimit, FollowsTheAnswerTimes) {
    struct Case {
        const char* name;
        unsigned max;
        std::vector<std::chrono::milliseconds> rounds;  // each round's answers all take this long
        unsigned expected;
        // Cases that set no least or step use the class defaults. The expectations put those at 64
        // and 32, so four rounds at pace go 64, 96, 128, 160, 192.
        unsigned min = InFlightLimit::kMin, step = InFlightLimit::kStep;
    };
    const std::vector<Case> cases = {
        {"starts at the minimum", 512, {}, 64},
        {"a round at the link's pace raises it", 512, {20ms}, 96},
        {"rounds at the link's pace go on raising it", 512, {20ms, 20ms, 24ms, 25ms}, 192},
        {"never past the copy's maximum", 256, {20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms, 20ms}, 256},
        {"a maximum below the minimum is the minimum", 16, {20ms, 20ms}, 64},
        {"a round that queues holds it", 512, {20ms, 20ms, 30ms, 30ms, 30ms}, 128},
        {"an answer four times the fastest goes back to the minimum", 512, {20ms, 20ms, 20ms, 80ms}, 64},
        {"and the climb starts again", 512, {20ms, 20ms, 80ms, 20ms, 20ms}, 128},
        // Larger requests: a least and a step of their own.
        {"starts at its own least", 64, {}, 16, 16, 16},
        {"climbs by its own step to the maximum", 64, {20ms, 20ms, 20ms, 20ms}, 64, 16, 16},
        {"goes back to its own least", 64, {20ms, 20ms, 80ms}, 16, 16, 16},
    };
    for (const auto& c : cases) {
        InFlightLimit l(c.max, c.min, c.step);
        for (auto took : c.rounds) round_of(l, took);
        EXPECT_EQ(l.limit(), c.expected) << c.name;
    }
}

// Each round opens with a 200 µs answer and follows with 63 of 700 µs, which is 3.5 times the
// fastest. That is under the fourfold drop, yet no round is at pace, so five rounds leave the
// limit at 64.
TEST(InFlightLimit, LocalLinkWhoseAnswersQueueStaysAtTheMinimum) {
    // The first answer finds the server idle; the rest wait behind each other.
    InFlightLimit l(512);
    for (int r = 0; r < 5; ++r) {
        l.on_answer(200us);
        for (int i = 1; i < 64; ++i) l.on_answer(700us);
    }
    EXPECT_EQ(l.limit(), 64u);
}

TEST(InFlightLimit, OneSlowAnswerInARoundIsEnough) {
    InFlightLimit l(512);
    round_of(l, 20ms);
    ASSERT_EQ(l.limit(), 96u);
    for (int i = 0; i < 10; ++i) l.on_answer(21ms);
    // 85 ms is over four times the 20 ms fastest and arrives as the eleventh answer of a 96-answer
    // round, so the drop does not wait for the round to end.
    l.on_answer(85ms);
    EXPECT_EQ(l.limit(), 64u);
}

}  // namespace
