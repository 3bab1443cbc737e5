#include "sessions/output_credit.hpp"
#include "sessions/output_window.hpp"

#include "ostrel/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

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

// Windows of 100 (pause at 100, go on at 40 or less), two sessions "a" and "b".
TEST(OutputWindows, CreditTakenAndGivenPerSession) {
    const Step steps[] = {
        {Op::Give, "a", 10, false, false, false, 0, 0},    // credit for an unknown session: ignored
        {Op::Take, "a", 60, false, false, false, 60, 0},
        {Op::Take, "b", 99, false, false, false, 60, 99},  // just under the window
        {Op::Take, "a", 40, false, true, false, 100, 99},  // reaching the window pauses
        {Op::Take, "b", 1, false, true, true, 100, 100},   // each session on its own count
        {Op::Give, "a", 50, false, true, true, 50, 100},   // above the low mark: still paused
        {Op::Take, "a", 30, false, true, true, 80, 100},   // output already in flight still counts
        {Op::Give, "a", 40, true, false, true, 40, 100},   // at the low mark: goes on
        {Op::Give, "a", 5, false, false, true, 35, 100},   // not paused: nothing to resume
        {Op::Give, "a", 500, false, false, true, 0, 100},  // more than outstanding: down to 0 only
        {Op::Give, "b", 60, true, false, false, 0, 40},
        {Op::Take, "a", 120, false, true, false, 120, 40}, // one chunk above the window
        {Op::Forget, "a", 0, false, false, false, 0, 40},  // a session that ends while paused
        {Op::Give, "a", 120, false, false, false, 0, 40},  // late credit for it: ignored
        {Op::Take, "a", 100, false, true, false, 100, 40}, // the key starts anew
        {Op::Take, "b", 70, false, true, true, 100, 110},
        {Op::GiveAll, "", 0, true, false, false, 0, 0},    // the page went away: all given back
    };
    OutputWindows w({100, 40});
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        bool resumed = false;
        switch (s.op) {
            case Op::Take: w.take(s.key, s.size); break;
            case Op::Give: resumed = w.give(s.key, s.size); break;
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

asio::awaitable<void> wait_for_room(OutputCredit& credit, std::string key, std::promise<void>& resumed) {
    co_await credit.room(std::move(key));
    resumed.set_value();
}

// A reader waiting for room is resumed by credit from another thread, by the page going away,
// and never by credit for another session.
TEST(OutputCredit, WaitingReaderResumesOnItsOwnCredit) {
    Runtime rt(2);
    OutputCredit credit({100, 40});
    credit.take("a", 100);
    credit.take("b", 100);
    std::promise<void> a_resumed, b_resumed;
    auto a = a_resumed.get_future();
    auto b = b_resumed.get_future();
    rt.spawn(wait_for_room(credit, "a", a_resumed));
    rt.spawn(wait_for_room(credit, "b", b_resumed));
    EXPECT_EQ(a.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    credit.give("b", 59);  // still above the low mark
    credit.give("a", 100);
    ASSERT_EQ(a.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(b.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    credit.give_all();
    ASSERT_EQ(b.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    rt.stop();
}

}  // namespace
}  // namespace ostrel
