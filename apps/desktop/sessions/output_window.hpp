#pragma once
// The output window of each session: how much of its output the page has been sent but has not
// yet absorbed. A session whose window is full pauses until the page gives enough back (half its
// window); every session has its own window, so one page falling behind on one session never
// holds up another.
//
// A window is sized by time rather than by a fixed count of bytes: what waits in it is what a key
// the user presses (Ctrl+C) waits behind, and the page absorbs a flood of short lines far more
// slowly than one of long lines, or a session whose panel it serves last (hidden behind others)
// more slowly still. Each give tells how long its bytes took from being sent to being absorbed;
// over each period of `kWindowPeriod` the longest of these steers the window: above `delay` it
// shrinks in proportion, and below, while the window was what held the session back, it grows in
// proportion, between a floor and a ceiling. It shrinks fast (at most halved per period) but
// grows slowly (at most by a quarter): what a larger window lets out shows its delay only once
// the page has absorbed it, some periods later, and a window doubled on each of them overshoots
// to many times what the page keeps up with, all of it ahead of the user's next key. What a send
// that found nothing waiting before it took is the way there and back alone (the bridge and the
// credit, no queue); the latest such time, up to half of `delay`, is taken off each delay before
// it is compared, so that on a machine where that way is slow the window still grows while the
// page keeps up, and what it steers is the queue itself. A session
// the page absorbs fast grows a window that covers the credit's way back; one it absorbs slowly
// keeps about `delay` of the page's work waiting. Pure bookkeeping: no locks, no waiting; the
// caller says what time it is.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel {

struct OutputWindowLimits {
    std::size_t floor = 0;    // the smallest window
    std::size_t start = 0;    // a new session's window
    std::size_t ceiling = 0;  // the largest
    std::chrono::milliseconds delay{0};  // the time from sending to absorbing that a window aims at
};

inline constexpr std::chrono::milliseconds kWindowPeriod{50};

class OutputWindows {
public:
    using Clock = std::chrono::steady_clock;

    explicit OutputWindows(OutputWindowLimits limits) : limits_(limits) {}

    // Charges `size` sent to the page to the key's window (a new key starts empty).
    void take(const std::string& key, std::size_t size, Clock::time_point now);

    // Gives back what the page absorbed (a session's output is absorbed in the order it was
    // sent). True when this ends the key's pause. Credit for a key that is not known (its session
    // has ended) or beyond what is outstanding is ignored.
    bool give(const std::string& key, std::size_t size, Clock::time_point now);

    // Everything outstanding is given back (the page that held it is gone); returns the keys
    // whose pause this ended. The windows start anew.
    std::vector<std::string> give_all();

    // The key's session has ended: its window goes.
    void forget(const std::string& key);

    bool paused(const std::string& key) const;
    std::size_t outstanding(const std::string& key) const;
    // The key's window (a new session's for a key not known).
    std::size_t window(const std::string& key) const;

private:
    struct Window {
        std::size_t outstanding = 0;
        std::size_t size = 0;
        bool paused = false;
        // What was sent and not yet absorbed: where each send ends in the session's output, and
        // when it went.
        struct Send {
            std::size_t end;
            Clock::time_point at;
            bool alone;  // nothing of this session was waiting when it went
        };
        std::deque<Send> sent;
        std::size_t taken = 0;
        std::size_t given = 0;
        Clock::time_point period_start{};
        Clock::duration longest{0};  // of this period's sends absorbed to their end
        Clock::duration trip{0};     // the latest send absorbed that had gone alone
        bool held_back = false;      // the window was full at some moment of this period
    };
    void steer(Window& w, Clock::time_point now);

    OutputWindowLimits limits_;
    std::unordered_map<std::string, Window> windows_;
};

}  // namespace ostrel
