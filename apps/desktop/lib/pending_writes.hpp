#pragma once
// Counts the writes of one store that are under way, so that the end of the process can wait for
// them. A command takes a ticket as soon as it is called (in call order, before any of its work
// runs) and keeps it until its file work is over and answered.
//
//   PendingWrites::Ticket ticket = writes.take();   // released when it goes
//   ...
//   writes.wait_idle(std::chrono::seconds(5));      // at exit: true when none is left

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace ostrel {

class PendingWrites {
public:
    // One write under way; move-only, released when destroyed.
    class Ticket {
    public:
        Ticket() = default;
        explicit Ticket(PendingWrites* owner) : owner_(owner) {}
        Ticket(Ticket&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
        Ticket& operator=(Ticket&& o) noexcept {
            if (this != &o) {
                release();
                owner_ = std::exchange(o.owner_, nullptr);
            }
            return *this;
        }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }

    private:
        void release() {
            if (auto* owner = std::exchange(owner_, nullptr)) owner->done();
        }
        PendingWrites* owner_ = nullptr;
    };

    PendingWrites() = default;
    PendingWrites(const PendingWrites&) = delete;
    PendingWrites& operator=(const PendingWrites&) = delete;

    Ticket take() {
        std::lock_guard lk(mu_);
        ++count_;
        return Ticket(this);
    }

    // Waits until no write is under way, at most `limit`; true when none is left.
    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        return idle_.wait_for(lk, limit, [this] { return count_ == 0; });
    }

private:
    void done() {
        std::lock_guard lk(mu_);
        if (--count_ == 0) idle_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

}  // namespace ostrel
