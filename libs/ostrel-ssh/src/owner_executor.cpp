/*
 * Queues functions from any thread for one owner thread, with an eventfd as the wake-up signal:
 * post appends under the mutex and bumps the counter, run_pending clears it and runs the queued
 * batch, and shut_down stops further posts before a last drain.
 */
#include "ostrel/ssh/owner_executor.hpp"

#include <sys/eventfd.h>
#include <unistd.h>
#include <pthread.h>

#include <cstdint>
#include <system_error>

namespace ostrel::ssh {

OwnerExecutor::OwnerExecutor() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

OwnerExecutor::~OwnerExecutor() { ::close(fd_); }

bool OwnerExecutor::post(std::function<void()> fn) {
    {
        std::lock_guard lk(mu_);
        if (ended_) return false;
        queue_.push_back(std::move(fn));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
    return true;
}

bool OwnerExecutor::on_owner_thread() const {
    std::lock_guard lk(mu_);
    return owner_ == static_cast<unsigned long>(::pthread_self());
}

void OwnerExecutor::set_owner_thread() {
    std::lock_guard lk(mu_);
    owner_ = static_cast<unsigned long>(::pthread_self());
}

void OwnerExecutor::run_pending() {
    std::uint64_t count;
    // The counter is reset before the queue is taken, so a post after this wakes the loop again;
    // with nothing pending, the non-blocking read fails and is ignored.
    [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lk(mu_);
        batch.swap(queue_);
    }
    // Functions run outside the lock, so one may post again; its post lands in the next batch.
    for (auto& fn : batch) fn();
}

void OwnerExecutor::shut_down() {
    {
        std::lock_guard lk(mu_);
        ended_ = true;
    }
    run_pending();
}

}  // namespace ostrel::ssh
