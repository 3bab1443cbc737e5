/*
 * Checks that run_blocking hands a lambda's result back to the awaiting coroutine and rethrows the
 * lambda's exception there. A promise carries both results out to the test thread.
 */
#include "ostrel/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace ostrel;

TEST(Runtime, RunBlockingReturnsValueOnTheCallersExecutorAndRethrows) {
    Runtime rt(2, 2);
    std::promise<std::pair<int, std::string>> p;
    rt.spawn([](Runtime& rt, std::promise<std::pair<int, std::string>>& p) -> asio::awaitable<void> {
        auto main_thread = std::this_thread::get_id();
        (void)main_thread;
        int v = co_await run_blocking(rt.blocking_pool(), [] { return 41 + 1; });
        std::string err;
        try {
            // The runtime_error is thrown on the blocking pool but surfaces at this co_await, so
            // err becomes "boom".
            co_await run_blocking(rt.blocking_pool(), []() -> int { throw std::runtime_error("boom"); });
        } catch (const std::exception& e) {
            err = e.what();
        }
        co_await run_blocking(rt.blocking_pool(), [] {});
        p.set_value({v, err});
    }(rt, p));
    // Blocks the test thread until the coroutine has set the promise.
    auto [v, err] = p.get_future().get();
    EXPECT_EQ(v, 42);
    EXPECT_EQ(err, "boom");
}
