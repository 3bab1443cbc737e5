/*
 * Checks that plan_deliveries keeps production order while merging consecutive output and quoting
 * names. Checks that the queue wakes once per drain and keeps each producer's order across
 * threads. Checks the pacing values drain_delay returns.
 */
#include "host/delivery_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ostrel::host {
namespace {

TEST(DeliveryQueue, EventsBeforeAnAnswerAreDeliveredBeforeIt) {
    std::vector<PageItem> items{
        PageEvent{"ssh-data-1", "", Bytes{'a', 'b'}},
        PageEvent{"ssh-closed-1", "\"eof\""},
        PageAnswer{7, true, "{\"status\":\"connected\"}"},
        PageEvent{"transfer-update", "{\"id\":\"t\"}"},
        PageEvent{"local-data-2", "", Bytes{'c'}},
        PageEvent{"local-data-2", "", Bytes{}},
        PageEvent{"local-data-2", "", Bytes{'d'}},
        PageEvent{"ssh-data-1", "", Bytes{'e', 'f'}},
        PageEvent{"local-data-2", "", Bytes{'g'}},
        PageAnswer{8, false, "\"no such session: x\""},
        PageAnswer{9, true, "null"},
    };
    auto out = plan_deliveries(std::move(items));
    // Five deliveries: the batch before answer 7, answer 7, the batch between answers 7 and 8,
    // then answers 8 and 9, each on its own with nothing between them.
    ASSERT_EQ(out.size(), 5u);
    // ssh-data-1 carries 2 bytes under a null payload, and ssh-closed-1's payload text "\"eof\""
    // is copied in as it stands.
    EXPECT_EQ(std::get<EventBatch>(out[0]).json, R"([["ssh-data-1",null,2],["ssh-closed-1","eof"]])");
    EXPECT_EQ(std::get<EventBatch>(out[0]).output, (Bytes{'a', 'b'}));
    EXPECT_EQ(std::get<PageAnswer>(out[1]).call, 7u);
    // Each batch carries the bytes of its output events in their order; output of one session
    // that follows itself is one event.
    EXPECT_EQ(std::get<EventBatch>(out[2]).json,
              R"([["transfer-update",{"id":"t"}],["local-data-2",null,2],["ssh-data-1",null,2],)"
              R"(["local-data-2",null,1]])");
    // The empty local-data-2 event still merges, adding 0. The last local-data-2 is a separate
    // entry because ssh-data-1 lies between.
    EXPECT_EQ(std::get<EventBatch>(out[2]).output, (Bytes{'c', 'd', 'e', 'f', 'g'}));
    EXPECT_EQ(std::get<PageAnswer>(out[3]).call, 8u);
    EXPECT_EQ(std::get<PageAnswer>(out[4]).call, 9u);
}

TEST(DeliveryQueue, EventNamesAreQuotedAndEmptyPayloadIsNull) {
    auto out = plan_deliveries({PageEvent{"e\"vil", ""}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<EventBatch>(out[0]).json, R"([["e\"vil",null]])");
}

TEST(DeliveryQueue, WakesOncePerDrainAndKeepsProducerOrder) {
    std::atomic<int> wakes{0};
    DeliveryQueue queue([&] { ++wakes; });
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) queue.push(PageEvent{std::to_string(t), std::to_string(i)});
        });
    for (auto& p : producers) p.join();
    // Every push happens before any take, so only the first of the 2000 pushes finds the wake
    // armed.
    EXPECT_EQ(wakes.load(), 1);
    auto items = queue.take();
    ASSERT_EQ(items.size(), std::size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (auto& item : items) {
        auto& e = std::get<PageEvent>(item);
        int t = std::stoi(e.name);
        // Threads interleave freely, but each producer's payloads must come out as 0, 1, 2, ... in
        // sequence.
        EXPECT_EQ(std::stoi(e.payload_json), next[t]++);
    }
    queue.push(PageAnswer{1, true, "null"});
    // take re-armed the wake, so the next push fires it a second time.
    EXPECT_EQ(wakes.load(), 2);
}

TEST(DeliveryQueue, DrainsAtOnceAfterAQuietSpellAndPacesAFlood) {
    using std::chrono::milliseconds;
    // A fixed time point keeps the cases independent of the real clock.
    const auto t = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    struct Case {
        milliseconds since_last;
        milliseconds delay;
    };
    // 500 ms and exactly the pace drain at once, 0 ms waits the whole pace, and 3 ms waits the
    // rest. -5 ms, a last drain in the future, waits the whole pace.
    for (const auto& c : {Case{milliseconds(500), milliseconds(0)}, Case{kDeliveryPace, milliseconds(0)},
                          Case{milliseconds(0), kDeliveryPace}, Case{milliseconds(3), kDeliveryPace - milliseconds(3)},
                          Case{-milliseconds(5), kDeliveryPace}}) {
        EXPECT_EQ(drain_delay(t - c.since_last, t), c.delay) << c.since_last.count();
    }
}

}  // namespace
}  // namespace ostrel::host
