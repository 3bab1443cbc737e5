/*
 * Tests the bounded channels from make_chan, with copyable Senders and one Receiver, through try,
 * blocking and coroutine calls on a Runtime. It also tests single-value oneshot channels. Checks
 * cover order, the end reported once every sender is gone, Full and Closed results, senders
 * released when the receiver drops, no loss with eight threads, and a cancelled async_wait_ready
 * consuming nothing.
 */
#include "ostrel/chan.hpp"
#include "ostrel/oneshot.hpp"
#include "ostrel/runtime.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Spawns the coroutine on the runtime and blocks the test thread on a future. A coroutine
// exception is rethrown by f.get().
template <class T>
T run_task(Runtime& rt, asio::awaitable<T> task) {
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(rt.io(), std::move(task), [&p](std::exception_ptr e, T v) {
        if (e) p.set_exception(e);
        else p.set_value(std::move(v));
    });
    return f.get();
}

}  // namespace

TEST(Chan, ReceiverSeesValuesInOrderThenEndWhenLastSenderGoes) {
    auto [tx, rx] = make_chan<int>(4);
    // The copy is a second sender, so the channel ends only after both are reset.
    auto tx2 = tx;
    EXPECT_EQ(tx.try_send(1), SendResult::Sent);
    EXPECT_EQ(tx2.try_send(2), SendResult::Sent);
    tx.reset();
    EXPECT_FALSE(rx.ended());
    tx2.reset();
    EXPECT_EQ(rx.blocking_recv(), 1);  // drained before the end is reported
    EXPECT_EQ(rx.blocking_recv(), 2);
    EXPECT_EQ(rx.blocking_recv(), std::nullopt);
}

TEST(Chan, BoundedTrySendReportsFullAndSendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_chan<int>(1);
    EXPECT_EQ(tx.try_send(1), SendResult::Sent);
    // Capacity 1 is already used by the first value, so the second is refused without blocking.
    EXPECT_EQ(tx.try_send(2), SendResult::Full);
    rx.reset();
    EXPECT_EQ(tx.try_send(3), SendResult::Closed);
    EXPECT_FALSE(tx.blocking_send(4));
    EXPECT_FALSE(tx.is_open());
}

TEST(Chan, BlockingSenderWaitsForRoomAndIsReleasedWhenReceiverDrops) {
    auto [tx, rx] = make_chan<int>(1);
    ASSERT_TRUE(tx.blocking_send(1));
    auto second = std::async(std::launch::async, [tx = tx] { return tx.blocking_send(2); });
    // The queue is full, so after 50 ms the second send is still waiting.
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(rx.blocking_recv(), 1);
    EXPECT_TRUE(second.get());
    auto third = std::async(std::launch::async, [tx = tx] { return tx.blocking_send(3); });
    EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
    // Dropping the receiver wakes the blocked sender with false.
    rx.reset();
    EXPECT_FALSE(third.get());
}

TEST(Chan, AsyncSendersWaitInOrderAndAsyncReceiverDrainsThem) {
    Runtime rt(2, 1);
    auto [tx, rx] = make_chan<int>(2);
    // Capacity 2 against 100 values makes the producer wait for room many times, yet the order
    // must hold.
    auto got = run_task<std::vector<int>>(rt, [](Sender<int> tx, Receiver<int> rx) -> asio::awaitable<std::vector<int>> {
        auto producer = [](Sender<int> tx) -> asio::awaitable<void> {
            for (int i = 0; i < 100; ++i) co_await tx.async_send(i);
        };
        // The producer owns the only sender. When it finishes, the sender is gone, recv() yields
        // nullopt and the loop ends.
        asio::co_spawn(co_await asio::this_coro::executor, producer(std::move(tx)), asio::detached);
        std::vector<int> out;
        while (auto v = co_await rx.recv()) out.push_back(*v);
        co_return out;
    }(std::move(tx), std::move(rx)));
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(Chan, ManyThreadsSendingConcurrentlyLoseNothing) {
    auto [tx, rx] = make_chan<int>(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, tx = tx] {
            for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.blocking_send(t * 1000 + i));
        });
    // Dropping the original leaves the threads' copies as the only senders, so the end comes after
    // the last thread finishes.
    tx.reset();
    std::vector<int> last(8, -1);
    int count = 0;
    while (auto v = rx.blocking_recv()) {
        // Values encode the sender. 3042 is thread 3, item 42.
        int t = *v / 1000, i = *v % 1000;
        EXPECT_GT(i, last[t]);  // per-sender order is kept
        last[t] = i;
        ++count;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(count, 8000);
}

TEST(Chan, WaitReadyRacedAgainstTimerTakesNothingWhenCancelled) {
    using namespace asio::experimental::awaitable_operators;
    Runtime rt(2, 1);
    auto [tx, rx] = make_chan<int>(4);
    int which = run_task<int>(rt, [](Receiver<int>& rx) -> asio::awaitable<int> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        // `||` finishes with whichever completes first and cancels the other. Index 1 means the
        // timer won.
        auto r = co_await (rx.async_wait_ready(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
        co_return static_cast<int>(r.index());
    }(rx));
    // Nothing was sent, so the timer must win.
    EXPECT_EQ(which, 1);
    tx.try_send(7);
    EXPECT_EQ(rx.try_recv(), 7);  // the cancelled wait did not consume anything
    int ready = run_task<int>(rt, [](Receiver<int>& rx, Sender<int> tx) -> asio::awaitable<int> {
        // The value is sent before the wait, so the wait completes at once.
        tx.try_send(9);
        co_await rx.async_wait_ready(asio::use_awaitable);
        co_return *rx.try_recv();
    }(rx, tx));
    EXPECT_EQ(ready, 9);
}

TEST(OneShot, DeliversOnceAndReportsADroppedSender) {
    {
        auto [tx, rx] = make_oneshot<std::string>();
        EXPECT_TRUE(tx.send("answer"));
        // A oneshot takes one value. The second send is refused.
        EXPECT_FALSE(tx.send("again"));
        EXPECT_EQ(rx.blocking_wait(), "answer");
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        // The sender is destroyed on another thread without sending, so the receiver wakes with
        // nullopt.
        std::thread([tx = std::move(tx)]() mutable { auto dropped = std::move(tx); }).join();
        EXPECT_EQ(rx.blocking_wait(), std::nullopt);
    }
    {
        auto [tx, rx] = make_oneshot<int>();
        { auto gone = std::move(rx); }
        // Sending after the receiver is gone returns false.
        EXPECT_FALSE(tx.send(1));
    }
}
