#pragma once
// The output window of each session: how much of its output the page has been sent but has not
// yet absorbed. A session whose window is full pauses until the page gives enough back; every
// session has its own window, so one page falling behind on one session never holds up another.
// Pure bookkeeping: no locks, no waiting.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrel {

struct OutputWindowLimits {
    std::size_t high = 0;  // at or above this much outstanding, the session pauses
    std::size_t low = 0;   // a paused session goes on once no more than this is outstanding
};

class OutputWindows {
public:
    explicit OutputWindows(OutputWindowLimits limits) : limits_(limits) {}

    // Charges `size` sent to the page to the key's window (a new key starts empty).
    void take(const std::string& key, std::size_t size);

    // Gives back what the page absorbed. True when this ends the key's pause. Credit for a key
    // that is not known (its session has ended) or beyond what is outstanding is ignored.
    bool give(const std::string& key, std::size_t size);

    // Everything outstanding is given back (the page that held it is gone); returns the keys
    // whose pause this ended.
    std::vector<std::string> give_all();

    // The key's session has ended: its window goes.
    void forget(const std::string& key);

    bool paused(const std::string& key) const;
    std::size_t outstanding(const std::string& key) const;

private:
    struct Window {
        std::size_t outstanding = 0;
        bool paused = false;
    };
    OutputWindowLimits limits_;
    std::unordered_map<std::string, Window> windows_;
};

}  // namespace ostrel
