#pragma once
// The async runtime: an io_context driven by worker threads for tasks and timers, and a separate
// pool for blocking jobs (key derivation, file-system walks).
//
// The co_await rule, which every coroutine here keeps: g++ 12 destroys twice an object that a
// lambda expression or a braced initializer `T{...}` makes inside a co_await expression (the
// closure or aggregate handed to the awaited call, or the std::function made from it). Where that
// object owns anything (a string, a buffer, a shared pointer), it is made into a named local
// first and handed over by name: `auto job = [...] {...}; co_await run_blocking(pool, std::move(job));`.
// Arguments copied or moved from named locals, and objects a plain call returns, are safe.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "ostrel/completion.hpp"

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace ostrel {

class Runtime {
public:
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() noexcept { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() noexcept { return blocking_; }

    // Starts a task; nobody waits for it. Exceptions escaping it are the task's own fault and are
    // dropped here, so tasks catch at their top.
    void spawn(asio::awaitable<void> task) { asio::co_spawn(io_, std::move(task), asio::detached); }

    // Stops the workers and joins them (the destructor does the same).
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor with the
// result; an exception thrown by `f` is rethrown in the coroutine.
template <class F>
auto run_blocking(asio::thread_pool& pool, F f) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Box = std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>;
    auto [err, box] = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                     void(std::tuple<std::exception_ptr, Box>)>(
        [&pool](auto handler, F fn) {
            Completion<std::tuple<std::exception_ptr, Box>> done(std::move(handler));
            asio::post(pool, [fn = std::move(fn), done = std::move(done)]() mutable {
                std::exception_ptr ep;
                Box result;
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn();
                        result.emplace(true);
                    } else {
                        result.emplace(fn());
                    }
                } catch (...) {
                    ep = std::current_exception();
                }
                done.complete(std::make_tuple(ep, std::move(result)));
            });
        },
        asio::use_awaitable, std::move(f));
    if (err) std::rethrow_exception(err);
    if constexpr (!std::is_void_v<R>) co_return std::move(*box);
}

}  // namespace ostrel
