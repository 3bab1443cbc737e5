/*
 * Fixes malloc's thresholds and debounces trims: each call restarts one GLib timer, and when it
 * fires the trim is posted to the asio pool.
 */
#include "host/memory_return.hpp"

#include <asio/post.hpp>
#include <glib.h>

#include <malloc.h>

namespace ostrel::host {

namespace {

// The waiting return's timer (window thread only), 0 when none waits.
guint waiting = 0;

gboolean give_back(gpointer data) {
    // Cleared before posting, so a later call does not try to remove a source that has already
    // finished.
    waiting = 0;
    asio::post(*static_cast<asio::thread_pool*>(data), [] { ::malloc_trim(0); });
    return G_SOURCE_REMOVE;
}

}  // namespace

void fix_allocator_thresholds() {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
}

void give_memory_back_soon(asio::thread_pool& pool) {
    // Removing the pending timer restarts the delay, so a burst of large answers yields one trim
    // after the last.
    if (waiting != 0) g_source_remove(waiting);
    waiting = g_timeout_add(static_cast<guint>(kMemoryReturnDelay.count()), give_back, &pool);
}

}  // namespace ostrel::host
