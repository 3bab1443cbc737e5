/*
 * Runs an asio io_context on worker threads that a work guard keeps busy, alongside a separate
 * pool for blocking work. stop() drops the guard, stops the context, joins the workers, then stops
 * and joins the pool.
 */
#include "ostrel/runtime.hpp"

#include <algorithm>

namespace ostrel {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)),
      blocking_(blocking_threads ? blocking_threads : std::max(4u, std::thread::hardware_concurrency())) {
    // Zero means one worker per hardware thread, with at least two.
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

}  // namespace ostrel
