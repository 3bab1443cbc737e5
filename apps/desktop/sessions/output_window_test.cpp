#include "sessions/output_credit.hpp"
#include "sessions/output_window.hpp"

#include "ostrel/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

enum class Op { Take, Give, GiveAll, Forget };

struct Step {
    Op op;
    const char* key;
    std::size_t size;
    bool resumed;            // what give answers (true when its pause ended); give_all: "a" resumed
    bool a_paused, b_paused;
    std::size_t a_out, b_out;
};

// Windows of a fixed 100 (pause at 100, go on at 50 or less), two sessions "a" and "b".
TEST(OutputWindows, CreditTakenAndGivenPerSession) {
    const Step steps[] = {
        {Op::Give, "a", 10, false, false, false, 0, 0},    // credit for an unknown session: ignored
        {Op::Take, "a", 60, false, false, false, 60, 0},
        {Op::Take, "b", 99, false, false, false, 60, 99},  // just under the window
        {Op::Take, "a", 40, false, true, false, 100, 99},  // reaching the window pauses
        {Op::Take, "b", 1, false, true, true, 100, 100},   // each session on its own count
        {Op::Give, "a", 40, false, true, true, 60, 100},   // above half the window: still paused
        {Op::Take, "a", 30, false, true, true, 90, 100},   // output already in flight still counts
        {Op::Give, "a", 40, true, false, true, 50, 100},   // at half the window: goes on
        {Op::Give, "a", 5, false, false, true, 45, 100},   // not paused: nothing to resume
        {Op::Give, "a", 500, false, false, true, 0, 100},  // more than outstanding: down to 0 only
        {Op::Give, "b", 60, true, false, false, 0, 40},
        {Op::Take, "a", 120, false, true, false, 120, 40}, // one chunk above the window
        {Op::Forget, "a", 0, false, false, false, 0, 40},  // a session that ends while paused
        {Op::Give, "a", 120, false, false, false, 0, 40},  // late credit for it: ignored
        {Op::Take, "a", 100, false, true, false, 100, 40}, // the key starts anew
        {Op::Take, "b", 70, false, true, true, 100, 110},
        {Op::GiveAll, "", 0, true, false, false, 0, 0},    // the page went away: all given back
    };
    OutputWindows w({100, 100, 100, std::chrono::milliseconds(100)});
    const auto now = OutputWindows::Clock::now();
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        bool resumed = false;
        switch (s.op) {
            case Op::Take: w.take(s.key, s.size, now); break;
            case Op::Give: resumed = w.give(s.key, s.size, now); break;
            case Op::GiveAll: {
                auto keys = w.give_all();
                resumed = std::find(keys.begin(), keys.end(), "a") != keys.end();
                EXPECT_EQ(keys.size(), 2u);
                break;
            }
            case Op::Forget: w.forget(s.key); break;
        }
        EXPECT_EQ(resumed, s.resumed);
        EXPECT_EQ(w.paused("a"), s.a_paused);
        EXPECT_EQ(w.paused("b"), s.b_paused);
        EXPECT_EQ(w.outstanding("a"), s.a_out);
        EXPECT_EQ(w.outstanding("b"), s.b_out);
    }
}

// A window follows how long its output waits in the page: a page that absorbs slowly (a flood of
// short lines, a hidden panel) shrinks it towards the floor, one that absorbs fast while the
// window holds the session back grows it towards the ceiling, and a window that holds nothing
// back stays as it is. Floor 10, start 100, ceiling 1000, aiming at 100 ms.
TEST(OutputWindows, WindowSteeredByTheTimeOutputWaits) {
    using std::chrono::milliseconds;
    struct Round {
        std::size_t sent;   // taken at once (the window or less)
        int absorbed_ms;    // then given back all together this much later
        std::size_t window; // the window after it
    };
    struct Case {
        const char* name;
        std::vector<Round> rounds;
    };
    // Each round's send goes with nothing waiting, so its time is also the way there and back,
    // taken off up to half the aim (50 ms) before comparing.
    const Case cases[] = {
        {"slow page: halved at most per period, down to the floor",
         {{100, 400, 50}, {50, 400, 25}, {25, 400, 12}, {12, 1000, 10}, {10, 1000, 10}}},
        {"fast page while held back: a quarter more at most, up to the ceiling",
         {{100, 50, 125}, {125, 130, 156}, {156, 50, 195}, {195, 50, 243}, {243, 50, 303}, {303, 50, 378},
          {378, 50, 472}, {472, 50, 590}, {590, 50, 737}, {737, 50, 921}, {921, 50, 1000}, {1000, 50, 1000}}},
        {"on time: unchanged", {{100, 150, 100}, {100, 150, 100}}},
        {"fast page, window not full: unchanged", {{60, 50, 100}, {99, 50, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputWindows w({10, 100, 1000, milliseconds(100)});
        auto now = OutputWindows::Clock::now();
        for (const auto& r : c.rounds) {
            w.take("a", r.sent, now);
            EXPECT_EQ(w.paused("a"), r.sent >= w.window("a"));
            now += milliseconds(r.absorbed_ms);
            w.give("a", r.sent, now);
            EXPECT_EQ(w.outstanding("a"), 0u);
            EXPECT_FALSE(w.paused("a"));
            EXPECT_EQ(w.window("a"), r.window);
        }
        w.give_all();
        EXPECT_EQ(w.window("a"), 100u);  // a new page: the windows start anew
    }
}

// Absorbed in parts, in the order sent: a send is timed once it is absorbed to its end, from its
// own sending.
TEST(OutputWindows, EachSendTimedFromItsOwnSending) {
    using std::chrono::milliseconds;
    OutputWindows w({10, 100, 1000, milliseconds(100)});
    auto t0 = OutputWindows::Clock::now();
    w.take("a", 40, t0);
    w.take("a", 40, t0 + milliseconds(150));
    // Half of the first send absorbed: not yet timed.
    w.give("a", 20, t0 + milliseconds(200));
    EXPECT_EQ(w.window("a"), 100u);
    // The rest of it, 250 ms after it went: the window halves to 50.
    w.give("a", 20, t0 + milliseconds(250));
    EXPECT_EQ(w.window("a"), 50u);
    EXPECT_EQ(w.outstanding("a"), 40u);
    EXPECT_FALSE(w.paused("a"));
    w.take("a", 20, t0 + milliseconds(260));
    EXPECT_TRUE(w.paused("a"));
    // The second send comes back in parts; the pause ends at half the window.
    EXPECT_FALSE(w.give("a", 30, t0 + milliseconds(300)));
    EXPECT_TRUE(w.give("a", 5, t0 + milliseconds(300)));
    EXPECT_EQ(w.window("a"), 50u);
}

// The way there and back is what the latest send that went with nothing waiting took; it is taken
// off each delay (up to half the aim) before the delay steers the window.
TEST(OutputWindows, WayThereAndBackTakenOffEachDelay) {
    using std::chrono::milliseconds;
    struct Case {
        int aim_ms;
        int trip_ms;        // the send that went alone took this long
        std::size_t window; // after the send behind it, absorbed 120 ms after it went
    };
    const Case cases[] = {
        {100, 0, 83},   // nothing to take off: 120 ms against an aim of 100, shrinks
        {100, 30, 111}, // 90 ms queued: grows
        {100, 45, 125}, // 75 ms queued: grows by a quarter at most
        {60, 45, 66},   // at most half the aim taken off: 90 ms queued
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.aim_ms) + " " + std::to_string(c.trip_ms));
        OutputWindows w({10, 100, 1000, milliseconds(c.aim_ms)});
        const auto t0 = OutputWindows::Clock::now();
        w.take("a", 10, t0);  // alone
        w.take("a", 90, t0);  // behind it: the window is full
        EXPECT_TRUE(w.paused("a"));
        w.give("a", 10, t0 + milliseconds(c.trip_ms));
        EXPECT_EQ(w.window("a"), 100u);
        w.give("a", 90, t0 + milliseconds(120));
        EXPECT_EQ(w.window("a"), c.window);
    }
}

asio::awaitable<void> wait_for_room(OutputCredit& credit, std::string key, std::promise<void>& resumed) {
    co_await credit.room(std::move(key));
    resumed.set_value();
}

// A reader waiting for room is resumed by credit from another thread, by the page going away,
// and never by credit for another session.
TEST(OutputCredit, WaitingReaderResumesOnItsOwnCredit) {
    Runtime rt(2);
    OutputCredit credit({100, 100, 100, std::chrono::milliseconds(100)});
    credit.take("a", 100);
    credit.take("b", 100);
    std::promise<void> a_resumed, b_resumed;
    auto a = a_resumed.get_future();
    auto b = b_resumed.get_future();
    rt.spawn(wait_for_room(credit, "a", a_resumed));
    rt.spawn(wait_for_room(credit, "b", b_resumed));
    EXPECT_EQ(a.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    credit.give("b", 49);  // still above half the window
    credit.give("a", 100);
    ASSERT_EQ(a.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(b.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    credit.give_all();
    ASSERT_EQ(b.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    rt.stop();
}

}  // namespace
}  // namespace ostrel
