#pragma once
// Gives memory back to the system after a large answer (a listing of many thousand entries is
// tens of megabytes of JSON, built and written on the runtime's threads): the allocator keeps what
// was freed in its arenas for reuse, so without this the process stays at its largest size.

#include <asio/thread_pool.hpp>

#include <cstddef>

namespace ostrel::host {

// Answers at least this large are followed by a return of free memory.
inline constexpr std::size_t kLargeAnswerBytes = std::size_t{1} << 20;

// Trims the allocator's free memory on the blocking pool; a return already waiting covers this one.
void give_memory_back(asio::thread_pool& pool);

}  // namespace ostrel::host
