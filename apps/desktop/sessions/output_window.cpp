/*
 * Keeps per-key byte counts and a queue of sends, so each give can time the sends it finishes.
 * take charges a send and pauses the key once its window is full. give returns credit, times
 * finished sends, lets steer resize the window at most once per period, and ends the pause at half
 * the window.
 */
#include "sessions/output_window.hpp"

#include <algorithm>

namespace ostrel {

void OutputWindows::take(const std::string& key, std::size_t size, Clock::time_point now) {
    auto [it, added] = windows_.try_emplace(key);
    auto& w = it->second;
    if (added) {
        w.size = limits_.start;
        w.period_start = now;
    }
    w.taken += size;
    // end is the running total taken, so a send is absorbed once given reaches it; alone means
    // nothing was outstanding when it went.
    w.sent.push_back({w.taken, now, w.outstanding == 0});
    w.outstanding += size;
    if (w.outstanding >= w.size) w.paused = w.held_back = true;
}

void OutputWindows::steer(Window& w, Clock::time_point now) {
    // Until a whole kWindowPeriod has passed, gives only gather longest.
    if (now - w.period_start < kWindowPeriod) return;
    if (w.longest > Clock::duration::zero()) {
        // The way there and back is taken off, up to half the aim (it is part of every delay).
        const auto trip = std::min<Clock::duration>(w.trip, limits_.delay / 2);
        const auto queued = std::max<Clock::duration>(w.longest - trip, std::chrono::milliseconds(1));
        // Aim 100 ms, trip 30 ms, longest 120 ms: queued 90 ms, ratio about 1.11, so a held-back
        // window of 100 becomes 111. Longest 400 ms with trip 50 ms gives a ratio of about 0.29,
        // which is raised to 0.5.
        const double ratio = std::chrono::duration<double>(limits_.delay) / std::chrono::duration<double>(queued);
        double size = static_cast<double>(w.size);
        if (ratio < 1) size *= std::max(ratio, 0.5);
        else if (w.held_back) size *= std::min(ratio, 1.25);
        w.size = static_cast<std::size_t>(
            std::clamp(size, static_cast<double>(limits_.floor), static_cast<double>(limits_.ceiling)));
    }
    w.period_start = now;
    w.longest = Clock::duration::zero();
    w.held_back = w.outstanding >= w.size;
}

bool OutputWindows::give(const std::string& key, std::size_t size, Clock::time_point now) {
    auto it = windows_.find(key);
    if (it == windows_.end()) return false;
    auto& w = it->second;
    // Capped so that outstanding always equals taken minus given.
    const std::size_t given = std::min(size, w.outstanding);
    w.outstanding -= given;
    w.given += given;
    while (!w.sent.empty() && w.sent.front().end <= w.given) {
        const auto took = now - w.sent.front().at;
        w.longest = std::max(w.longest, took);
        if (w.sent.front().alone) w.trip = took;
        w.sent.pop_front();
    }
    steer(w, now);
    if (w.outstanding >= w.size) w.paused = w.held_back = true;
    // With window 100 the pause ends once outstanding is 50 or less, measured against the size
    // steer may just have changed.
    if (!w.paused || w.outstanding > w.size / 2) return false;
    w.paused = false;
    return true;
}

std::vector<std::string> OutputWindows::give_all() {
    std::vector<std::string> resumed;
    for (auto& [key, w] : windows_) {
        if (w.paused) resumed.push_back(key);
        const auto start = w.period_start;
        // Every count, send and duration resets; only period_start carries over.
        w = Window{};
        w.size = limits_.start;
        w.period_start = start;
    }
    return resumed;
}

void OutputWindows::forget(const std::string& key) { windows_.erase(key); }

bool OutputWindows::paused(const std::string& key) const {
    auto it = windows_.find(key);
    return it != windows_.end() && it->second.paused;
}

std::size_t OutputWindows::outstanding(const std::string& key) const {
    auto it = windows_.find(key);
    return it == windows_.end() ? 0 : it->second.outstanding;
}

std::size_t OutputWindows::window(const std::string& key) const {
    auto it = windows_.find(key);
    return it == windows_.end() ? limits_.start : it->second.size;
}

}  // namespace ostrel
