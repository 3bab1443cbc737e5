#pragma once
// A first-come first-served lock that a task can await without occupying a worker thread. The
// holder keeps it across blocking jobs (key derivation, file writes), so two saves of the vault
// never overlap, and a reset deletes the file only when no save is running.

#include "ostrel/completion.hpp"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

namespace ostrel {

class VaultWriterLock {
public:
    // Releases the lock when destroyed; move-only.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(VaultWriterLock* lock) : lock_(lock) {}
        Guard(Guard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                reset();
                lock_ = o.lock_;
                o.lock_ = nullptr;
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { reset(); }
        void reset() {
            if (lock_) std::exchange(lock_, nullptr)->release();
        }

    private:
        VaultWriterLock* lock_ = nullptr;
    };

    VaultWriterLock() = default;
    VaultWriterLock(const VaultWriterLock&) = delete;
    VaultWriterLock& operator=(const VaultWriterLock&) = delete;

    asio::awaitable<Guard> acquire() {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this](auto handler) {
                Completion<> done(std::move(handler));
                {
                    std::lock_guard lk(mu_);
                    if (held_) {
                        waiters_.push_back(std::move(done));
                        return;
                    }
                    held_ = true;
                }
                done.complete();
            },
            asio::use_awaitable);
        co_return Guard(this);
    }

private:
    // Hands the lock to the first waiter, or frees it.
    void release() {
        Completion<> next;
        {
            std::lock_guard lk(mu_);
            if (waiters_.empty()) {
                held_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next.complete();
    }

    std::mutex mu_;
    bool held_ = false;
    std::deque<Completion<>> waiters_;
};

}  // namespace ostrel
