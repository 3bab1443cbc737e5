#pragma once
// The liveness check of an open connection, without I/O or clocks of its own: after 30 s without
// anything from the server a keepalive request goes out; when 3 have gone unanswered and another
// interval passes in silence, the connection is given up. Anything received answers.

#include <chrono>

namespace ostrel::ssh {

class Keepalive {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{30};
    static constexpr int kMaxUnanswered = 3;

    enum class Action { None, Send, GiveUp };

    explicit Keepalive(Clock::time_point now, Clock::duration interval = kInterval)
        : interval_(interval), deadline_(now + interval) {}

    // Something arrived from the server.
    void on_received(Clock::time_point now) {
        unanswered_ = 0;
        deadline_ = now + interval_;
    }

    // What to do at `now`; call whenever the wait for the deadline ends.
    Action on_tick(Clock::time_point now) {
        if (now < deadline_) return Action::None;
        if (unanswered_ >= kMaxUnanswered) return Action::GiveUp;
        ++unanswered_;
        deadline_ = now + interval_;
        return Action::Send;
    }

    Clock::time_point deadline() const { return deadline_; }
    int unanswered() const { return unanswered_; }

private:
    Clock::duration interval_;
    Clock::time_point deadline_;
    int unanswered_ = 0;
};

}  // namespace ostrel::ssh
