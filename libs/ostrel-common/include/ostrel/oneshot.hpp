#pragma once
// A one-shot reply: one value sent once, or nothing when the sending end is dropped unused.

#include "ostrel/chan.hpp"

namespace ostrel {

template <class T>
class OneShotSender {
public:
    OneShotSender() = default;
    explicit OneShotSender(Sender<T> s) : tx_(std::move(s)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;

    // False when the receiving end is gone or a value was sent already.
    bool send(T value) {
        if (!tx_) return false;
        bool ok = tx_.try_send(std::move(value)) == SendResult::Sent;
        tx_.reset();
        return ok;
    }
    explicit operator bool() const noexcept { return static_cast<bool>(tx_); }

private:
    Sender<T> tx_;
};

template <class T>
class OneShotReceiver {
public:
    OneShotReceiver() = default;
    explicit OneShotReceiver(Receiver<T> r) : rx_(std::move(r)) {}

    // The value, or nothing when the sender was dropped without sending.
    asio::awaitable<std::optional<T>> wait() { co_return co_await rx_.async_recv(asio::use_awaitable); }
    std::optional<T> blocking_wait() { return rx_.blocking_recv(); }

    template <class Token>
    auto async_wait(Token&& token) { return rx_.async_recv(std::forward<Token>(token)); }

private:
    Receiver<T> rx_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto [tx, rx] = make_chan<T>(1);
    return {OneShotSender<T>(std::move(tx)), OneShotReceiver<T>(std::move(rx))};
}

}  // namespace ostrel
