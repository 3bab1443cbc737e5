/*
 * Checks Keepalive's tick decisions on a fake timeline measured from t0. Each step may first
 * report received data, then ticks and compares the action. The cases show a request once 30 s
 * pass with no traffic and no request, another after each further silent 30 s, and giving up at
 * the tick 30 s after the third unanswered request. Any received data restarts both the wait and
 * the count.
 */
#include "ostrel/ssh/keepalive.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ostrel::ssh::Keepalive;
using namespace std::chrono_literals;
using A = Keepalive::Action;

struct Step {
    std::chrono::seconds at;  // since start
    bool received;            // something arrived at that moment (before the tick)
    A expected;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(Keepalive, ActsOnSilence) {
    const std::vector<Case> cases = {
        {"quiet before the interval", {{29s, false, A::None}}},
        {"first request after 30 s", {{30s, false, A::Send}, {31s, false, A::None}}},
        {"given up after three unanswered",
         {{30s, false, A::Send}, {60s, false, A::Send}, {90s, false, A::Send}, {119s, false, A::None}, {120s, false, A::GiveUp}}},
        {"an answer resets the count",
         {{30s, false, A::Send}, {60s, false, A::Send}, {61s, true, A::None}, {90s, false, A::None},
          {91s, false, A::Send}, {121s, false, A::Send}, {151s, false, A::Send}, {181s, false, A::GiveUp}}},
        {"steady traffic never asks", {{20s, true, A::None}, {40s, true, A::None}, {60s, true, A::None}, {89s, false, A::None}}},
        {"a late wake-up sends once", {{75s, false, A::Send}, {76s, false, A::None}, {105s, false, A::Send}}},
    };
    for (const auto& c : cases) {
        const auto t0 = Keepalive::Clock::time_point{} + 1000s;
        Keepalive k(t0);
        for (const auto& s : c.steps) {
            // Receipt is reported before the tick of the same moment. So in the reset case the
            // tick at 61 s already sees the answer, and the next request falls due at 91 s, not 90
            // s.
            if (s.received) k.on_received(t0 + s.at);
            EXPECT_EQ(k.on_tick(t0 + s.at), s.expected) << c.name << " at " << s.at.count() << " s";
        }
    }
}

TEST(Keepalive, IntervalIsAdjustable) {
    const auto t0 = Keepalive::Clock::time_point{} + 1000s;
    Keepalive k(t0, 100ms);
    EXPECT_EQ(k.on_tick(t0 + 99ms), A::None);
    EXPECT_EQ(k.on_tick(t0 + 100ms), A::Send);
    // After the send at 100 ms, the next deadline is one interval on, at 200 ms.
    EXPECT_EQ(k.deadline(), t0 + 200ms);
}

}  // namespace
