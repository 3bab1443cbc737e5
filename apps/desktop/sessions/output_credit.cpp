/*
 * Puts one mutex around OutputWindows and keeps one parked completion per paused key in waiting_.
 * give, give_all and forget take a completion out under the lock, then complete or drop it only
 * after the lock is released.
 */
#include "sessions/output_credit.hpp"

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>
#include <vector>

namespace ostrel {

asio::awaitable<void> OutputCredit::room(std::string key) {
    {
        std::lock_guard lk(mu_);
        if (!windows_.paused(key)) co_return;
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &key](auto handler) {
            Completion<> done(std::move(handler));
            {
                std::lock_guard lk(mu_);
                // Checked again under the lock, because a give between the first check and here
                // may already have ended the pause; parking then would wait for credit that never
                // comes.
                if (windows_.paused(key)) {
                    waiting_[key] = std::move(done);
                    return;
                }
            }
            done.complete();
        },
        asio::use_awaitable);
}

std::size_t OutputCredit::room_left(const std::string& key) {
    std::lock_guard lk(mu_);
    const std::size_t window = windows_.window(key);
    const std::size_t outstanding = windows_.outstanding(key);
    // One large take can leave outstanding above the window (120 against 100), so this returns
    // zero rather than letting the unsigned subtraction wrap.
    return outstanding < window ? window - outstanding : 0;
}

void OutputCredit::take(const std::string& key, std::size_t size) {
    const auto now = OutputWindows::Clock::now();
    std::lock_guard lk(mu_);
    windows_.take(key, size, now);
}

void OutputCredit::give(const std::string& key, std::size_t size) {
    Completion<> resume;
    const auto now = OutputWindows::Clock::now();
    {
        std::lock_guard lk(mu_);
        // Only a give that ends the pause wakes the waiter; credit that leaves the key paused
        // returns here.
        if (!windows_.give(key, size, now)) return;
        auto it = waiting_.find(key);
        if (it == waiting_.end()) return;
        resume = std::move(it->second);
        waiting_.erase(it);
    }
    resume.complete();
}

void OutputCredit::give_all() {
    std::vector<Completion<>> resume;
    {
        std::lock_guard lk(mu_);
        windows_.give_all();
        for (auto& [key, done] : waiting_) resume.push_back(std::move(done));
        waiting_.clear();
    }
    for (auto& done : resume) done.complete();
}

void OutputCredit::forget(const std::string& key) {
    // Moved out so that the parked completion is destroyed after mu_ is released, not while it is
    // held.
    Completion<> dropped;
    {
        std::lock_guard lk(mu_);
        windows_.forget(key);
        if (auto it = waiting_.find(key); it != waiting_.end()) {
            dropped = std::move(it->second);
            waiting_.erase(it);
        }
    }
}

}  // namespace ostrel
