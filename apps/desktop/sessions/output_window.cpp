#include "sessions/output_window.hpp"

#include <algorithm>

namespace ostrel {

void OutputWindows::take(const std::string& key, std::size_t size) {
    auto& w = windows_[key];
    w.outstanding += size;
    if (w.outstanding >= limits_.high) w.paused = true;
}

bool OutputWindows::give(const std::string& key, std::size_t size) {
    auto it = windows_.find(key);
    if (it == windows_.end()) return false;
    auto& w = it->second;
    w.outstanding -= std::min(size, w.outstanding);
    if (!w.paused || w.outstanding > limits_.low) return false;
    w.paused = false;
    return true;
}

std::vector<std::string> OutputWindows::give_all() {
    std::vector<std::string> resumed;
    for (auto& [key, w] : windows_) {
        w.outstanding = 0;
        if (w.paused) resumed.push_back(key);
        w.paused = false;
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

}  // namespace ostrel
