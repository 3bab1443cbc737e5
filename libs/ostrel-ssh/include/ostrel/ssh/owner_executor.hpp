#pragma once
// Runs closures on the owner thread of one SSH connection, the only thread that touches its
// libssh objects. Any thread may post; the owner's poll loop wakes through an eventfd and runs
// the closures in the order they were posted.
//
// When the connection ends, post() starts failing; closures already queued still run once, after
// every channel of the connection has been closed, so that they can fail their requests instead
// of leaving their callers waiting.

#include <deque>
#include <functional>
#include <mutex>

namespace ostrel::ssh {

class OwnerExecutor {
public:
    OwnerExecutor();
    ~OwnerExecutor();
    OwnerExecutor(const OwnerExecutor&) = delete;
    OwnerExecutor& operator=(const OwnerExecutor&) = delete;

    // Queues `fn` for the owner thread; false (and `fn` dropped here) once the connection ended.
    bool post(std::function<void()> fn);

    // True on the owner thread of this connection.
    bool on_owner_thread() const;

    // --- owner side ---
    int wake_fd() const noexcept { return fd_; }
    void set_owner_thread();
    // Runs what is queued now (closures posted meanwhile wait for the next round).
    void run_pending();
    // Refuses further posts, then runs what is still queued.
    void shut_down();

private:
    int fd_;
    mutable std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
    unsigned long owner_ = 0;
};

}  // namespace ostrel::ssh
