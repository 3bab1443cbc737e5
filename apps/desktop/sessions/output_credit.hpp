#pragma once
// The output windows of all sessions, shared by the reader tasks (which take credit and wait for
// room) and the host (which gives back what the page has absorbed). Thread-safe; a waiting
// reader is resumed on its own executor, never inline.

#include "sessions/output_window.hpp"
#include "ostrel/completion.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ostrel {

// Each session's window: what the page absorbs of it in about 100 ms from sending (its way there
// and back taken off, up to 50 ms of it), between 32 KiB and 3 MiB. Enough to keep
// the terminal busy while credit travels back through a busy page, small enough that a key the
// user presses (Ctrl+C) never waits long behind the output already sent, and that a flood stays
// a bounded cost in the program and in the page.
inline constexpr OutputWindowLimits kOutputWindow{32 * 1024, 256 * 1024, 3072 * 1024, std::chrono::milliseconds(100)};

class OutputCredit {
public:
    explicit OutputCredit(OutputWindowLimits limits = kOutputWindow) : windows_(limits) {}
    OutputCredit(const OutputCredit&) = delete;
    OutputCredit& operator=(const OutputCredit&) = delete;

    // Returns at once while the key's window has room, else once enough has been given back.
    asio::awaitable<void> room(std::string key);

    // What the key's window still lets out before it pauses (0 once it is full).
    std::size_t room_left(const std::string& key);

    void take(const std::string& key, std::size_t size);
    void give(const std::string& key, std::size_t size);
    // The page went away (reload, crash): whatever it held is given back.
    void give_all();
    // The session has ended.
    void forget(const std::string& key);

private:
    std::mutex mu_;
    OutputWindows windows_;
    std::unordered_map<std::string, Completion<>> waiting_;
};

}  // namespace ostrel
