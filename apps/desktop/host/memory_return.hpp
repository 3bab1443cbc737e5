#pragma once
// Gives memory back to the system after large answers (a listing of many thousand entries is tens
// of megabytes of JSON, built and written on the runtime's threads): the allocator keeps what was
// freed in its arenas for reuse, so without this the process stays at its largest size.

#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>

namespace ostrel::host {

// Answers at least this large are followed by a return of free memory.
inline constexpr std::size_t kLargeAnswerBytes = std::size_t{1} << 20;
// How long after the last large answer the memory goes back: by then the command that made it
// has freed what it built, on its own thread.
inline constexpr std::chrono::milliseconds kMemoryReturnDelay{1000};

// Before any thread starts: fixed allocator thresholds. By default the allocator raises them after
// each large block it frees (a 15 MB answer lifts them to 15 and 30 MB), and then keeps up to that
// much free memory at the top of every thread's arena for good, which no trim gives back. Blocks of
// kMapThreshold and more get their own mapping (returned when freed); an arena's free top beyond
// kTrimThreshold goes back at once.
inline constexpr std::size_t kMapThreshold = std::size_t{4} << 20;
inline constexpr std::size_t kTrimThreshold = std::size_t{4} << 20;
void fix_allocator_thresholds();

// Window thread only: trims the allocator's free memory, on the blocking pool, once no large
// answer has come for kMemoryReturnDelay.
void give_memory_back_soon(asio::thread_pool& pool);

}  // namespace ostrel::host
