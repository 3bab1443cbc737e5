#pragma once
// Chan<T>: a bounded multi-producer, single-consumer channel with async and blocking ends.
//
// - Senders are counted: copying one adds a sender; when the last is destroyed the channel is
//   closed, and the receiver reports the end once every queued value has been taken.
// - Once the receiver is gone every send fails and the value is dropped.
// - A full channel makes async senders wait and blocking senders block; a receiver that takes a
//   value makes room for the oldest waiting sender.
// - `async_wait_ready` completes when a value can be taken or the channel has ended, without
//   taking anything; it honours Asio cancellation, so it can be raced against socket readiness.
// - `close_with` puts a last value ahead of everything queued, drops what was queued (waiting
//   senders fail) and refuses every later send: a receiver busy with something long can watch for
//   it (`closing`, `async_wait_closing`) without taking the values in between.

#include "ostrel/completion.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace ostrel {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class SendResult { Sent, Full, Closed };

namespace detail {

template <class T>
struct ChanCore {
    explicit ChanCore(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    struct PendingSend {
        T value;
        Completion<bool> done;
    };
    struct PendingRecv {
        Completion<std::error_code, std::optional<T>> take;  // set for a receive
        Completion<std::error_code> ready;                    // set for a readiness wait
        bool closing_only = false;                            // a readiness wait for the close only
    };

    std::mutex mu;
    std::condition_variable cv;  // blocking ends
    std::size_t capacity;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::list<PendingSend> waiting_senders;
    std::shared_ptr<PendingRecv> waiting_receiver;
    bool closed = false;  // by close_with: no further send is taken

    bool ended_locked() const { return queue.empty() && (senders == 0 || closed); }
    bool closing_locked() const { return closed || ended_locked(); }

    // Moves waiting senders' values into the queue while there is room.
    void admit_waiting_senders_locked() {
        while (!waiting_senders.empty() && queue.size() < capacity) {
            auto& p = waiting_senders.front();
            queue.push_back(std::move(p.value));
            p.done.complete(true);
            waiting_senders.pop_front();
        }
    }

    // Completes a waiting async receiver if a value or the end is available.
    void wake_receiver_locked() {
        if (!waiting_receiver) return;
        if (waiting_receiver->closing_only ? !closing_locked() : (queue.empty() && !ended_locked())) return;
        auto w = std::move(waiting_receiver);
        if (w->ready) {
            w->ready.complete(std::error_code{});
        } else if (!queue.empty()) {
            T v = std::move(queue.front());
            queue.pop_front();
            admit_waiting_senders_locked();
            w->take.complete(std::error_code{}, std::optional<T>(std::move(v)));
        } else {
            w->take.complete(std::error_code{}, std::nullopt);
        }
    }

    std::optional<T> pop_locked() {
        T v = std::move(queue.front());
        queue.pop_front();
        admit_waiting_senders_locked();
        cv.notify_all();
        return std::optional<T>(std::move(v));
    }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : core_(o.core_) {
        if (core_) {
            std::lock_guard lk(core_->mu);
            ++core_->senders;
        }
    }
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~Sender() { reset(); }

    // Drops this sender; the last one closes the channel.
    void reset() {
        if (!core_) return;
        auto core = std::move(core_);
        std::lock_guard lk(core->mu);
        if (--core->senders == 0) {
            core->wake_receiver_locked();
            core->cv.notify_all();
        }
    }

    explicit operator bool() const noexcept { return core_ != nullptr; }

    // True while the receiver exists.
    bool is_open() const {
        if (!core_) return false;
        std::lock_guard lk(core_->mu);
        return core_->receiver_alive;
    }

    SendResult try_send(T value) const {
        if (!core_) return SendResult::Closed;
        std::lock_guard lk(core_->mu);
        if (!core_->receiver_alive || core_->closed) return SendResult::Closed;
        if (core_->queue.size() >= core_->capacity || !core_->waiting_senders.empty()) return SendResult::Full;
        core_->queue.push_back(std::move(value));
        core_->wake_receiver_locked();
        core_->cv.notify_all();
        return SendResult::Sent;
    }

    // Blocks while the channel is full; false when the receiver is gone.
    bool blocking_send(T value) const {
        if (!core_) return false;
        std::unique_lock lk(core_->mu);
        core_->cv.wait(lk, [&] {
            return !core_->receiver_alive || core_->closed ||
                   (core_->queue.size() < core_->capacity && core_->waiting_senders.empty());
        });
        if (!core_->receiver_alive || core_->closed) return false;
        core_->queue.push_back(std::move(value));
        core_->wake_receiver_locked();
        core_->cv.notify_all();
        return true;
    }

    // Waits while the channel is full; completes with false when the receiver is gone.
    template <class Token = asio::use_awaitable_t<>>
    auto async_send(T value, Token&& token = {}) const {
        return asio::async_initiate<Token, void(bool)>(
            [core = core_](auto handler, T v) {
                Completion<bool> done(std::move(handler));
                if (!core) return done.complete(false);
                std::lock_guard lk(core->mu);
                if (!core->receiver_alive || core->closed) return done.complete(false);
                if (core->queue.size() < core->capacity && core->waiting_senders.empty()) {
                    core->queue.push_back(std::move(v));
                    core->wake_receiver_locked();
                    core->cv.notify_all();
                    return done.complete(true);
                }
                core->waiting_senders.push_back({std::move(v), std::move(done)});
            },
            token, std::move(value));
    }

    // Makes `last` the next and final value the receiver gets, whatever the room: what was queued is
    // dropped, waiting sends complete with false, later sends fail. False when the receiver is gone
    // or the channel was closed already (`last` is then dropped).
    bool close_with(T last) const {
        if (!core_) return false;
        std::deque<T> dropped;
        std::list<typename detail::ChanCore<T>::PendingSend> failed;
        {
            std::lock_guard lk(core_->mu);
            if (!core_->receiver_alive || core_->closed) return false;
            core_->closed = true;
            dropped.swap(core_->queue);
            failed.swap(core_->waiting_senders);
            core_->queue.push_back(std::move(last));
            for (auto& s : failed) s.done.complete(false);
            core_->wake_receiver_locked();
            core_->cv.notify_all();
        }
        return true;
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_chan(std::size_t);
    explicit Sender(std::shared_ptr<detail::ChanCore<T>> c) : core_(std::move(c)) {}
    std::shared_ptr<detail::ChanCore<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            reset();
            core_ = std::move(o.core_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // Drops the receiver: queued values are released and every later send fails.
    void reset() {
        if (!core_) return;
        auto core = std::move(core_);
        std::deque<T> dropped;
        std::list<typename detail::ChanCore<T>::PendingSend> senders;
        {
            std::lock_guard lk(core->mu);
            core->receiver_alive = false;
            dropped.swap(core->queue);
            senders.swap(core->waiting_senders);
            core->waiting_receiver.reset();
            core->cv.notify_all();
        }
        for (auto& s : senders) s.done.complete(false);
    }

    explicit operator bool() const noexcept { return core_ != nullptr; }

    // A value now, or nothing (also when the channel is empty but not ended).
    std::optional<T> try_recv() {
        std::lock_guard lk(core_->mu);
        if (core_->queue.empty()) return std::nullopt;
        return core_->pop_locked();
    }

    // True when every sender is gone and the queue is drained.
    bool ended() const {
        std::lock_guard lk(core_->mu);
        return core_->ended_locked();
    }

    // True once `close_with` was called (its value may still wait) or the channel has ended.
    bool closing() const {
        std::lock_guard lk(core_->mu);
        return core_->closing_locked();
    }

    // The next value, or nothing once the channel has ended.
    std::optional<T> blocking_recv() {
        std::unique_lock lk(core_->mu);
        core_->cv.wait(lk, [&] { return !core_->queue.empty() || core_->senders == 0 || core_->closed; });
        if (core_->queue.empty()) return std::nullopt;
        return core_->pop_locked();
    }

    // The next value, or nothing once the channel has ended. Cancellation completes it with
    // `operation_aborted` and takes nothing.
    template <class Token = asio::use_awaitable_t<>>
    auto async_recv(Token&& token = {}) {
        return asio::async_initiate<Token, void(std::error_code, std::optional<T>)>(
            [core = core_](auto handler) {
                auto slot = asio::get_associated_cancellation_slot(handler);
                auto w = std::make_shared<typename detail::ChanCore<T>::PendingRecv>();
                w->take = Completion<std::error_code, std::optional<T>>(std::move(handler));
                std::lock_guard lk(core->mu);
                if (!core->queue.empty()) {
                    auto v = core->pop_locked();
                    return w->take.complete(std::error_code{}, std::move(v));
                }
                if (core->ended_locked()) return w->take.complete(std::error_code{}, std::nullopt);
                core->waiting_receiver = w;
                install_cancel(slot, core, w);
            },
            token);
    }

    // Completes when a value can be taken or the channel has ended; takes nothing.
    template <class Token = asio::use_awaitable_t<>>
    auto async_wait_ready(Token&& token = {}) {
        return asio::async_initiate<Token, void(std::error_code)>(
            [core = core_](auto handler) {
                auto slot = asio::get_associated_cancellation_slot(handler);
                auto w = std::make_shared<typename detail::ChanCore<T>::PendingRecv>();
                w->ready = Completion<std::error_code>(std::move(handler));
                std::lock_guard lk(core->mu);
                if (!core->queue.empty() || core->ended_locked()) return w->ready.complete(std::error_code{});
                core->waiting_receiver = w;
                install_cancel(slot, core, w);
            },
            token);
    }

    // Completes once `close_with` was called or the channel has ended; values queued meanwhile do
    // not complete it. Takes nothing; honours cancellation like async_wait_ready.
    template <class Token = asio::use_awaitable_t<>>
    auto async_wait_closing(Token&& token = {}) {
        return asio::async_initiate<Token, void(std::error_code)>(
            [core = core_](auto handler) {
                auto slot = asio::get_associated_cancellation_slot(handler);
                auto w = std::make_shared<typename detail::ChanCore<T>::PendingRecv>();
                w->ready = Completion<std::error_code>(std::move(handler));
                w->closing_only = true;
                std::lock_guard lk(core->mu);
                if (core->closing_locked()) return w->ready.complete(std::error_code{});
                core->waiting_receiver = w;
                install_cancel(slot, core, w);
            },
            token);
    }

    // Awaitable shorthand for coroutines.
    asio::awaitable<std::optional<T>> recv() { co_return co_await async_recv(asio::use_awaitable); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_chan(std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChanCore<T>> c) : core_(std::move(c)) {}

    template <class Slot>
    static void install_cancel(Slot& slot, const std::shared_ptr<detail::ChanCore<T>>& core,
                               const std::shared_ptr<typename detail::ChanCore<T>::PendingRecv>& w) {
        if (!slot.is_connected()) return;
        slot.assign([weak_core = std::weak_ptr(core), weak_w = std::weak_ptr(w)](asio::cancellation_type) {
            auto c = weak_core.lock();
            if (!c) return;
            std::lock_guard lk(c->mu);
            auto pending = weak_w.lock();
            if (!pending || c->waiting_receiver != pending) return;
            c->waiting_receiver.reset();
            if (pending->ready) pending->ready.complete(asio::error::operation_aborted);
            else pending->take.complete(asio::error::operation_aborted, std::nullopt);
        });
    }

    std::shared_ptr<detail::ChanCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_chan(std::size_t capacity) {
    auto core = std::make_shared<detail::ChanCore<T>>(capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace ostrel
