#include "host/memory_return.hpp"

#include <asio/post.hpp>

#include <malloc.h>

#include <atomic>

namespace ostrel::host {

namespace {
std::atomic<bool> waiting{false};
}  // namespace

void give_memory_back(asio::thread_pool& pool) {
    if (waiting.exchange(true)) return;
    asio::post(pool, [] {
        waiting.store(false);
        ::malloc_trim(0);
    });
}

}  // namespace ostrel::host
