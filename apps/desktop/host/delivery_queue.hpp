#pragma once
// The one FIFO from the program to the page: events and command answers, pushed from any thread
// in the order they were produced, drained on the window's thread. Draining turns each run of
// consecutive events into one batch, so the page sees events and answers in production order.

#include "ostrel/session_messages.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::host {

struct PageEvent {
    std::string name;
    std::string payload_json;
    // Session output: its bytes (in place of a payload), charged to the session's output window
    // until the page gives them back on its credit channel.
    std::optional<Bytes> output = std::nullopt;
};

struct PageAnswer {
    std::uint64_t call = 0;
    bool ok = false;
    std::string value_json;  // the answer, or the error text as a JSON string
};

using PageItem = std::variant<PageEvent, PageAnswer>;

// What the window thread does with a drained run: deliver a batch of events (one call of the
// page with the JSON text `[[name, payload], ...]` and the bytes of the batch's session output:
// an output event is `[name, null, size]`, its bytes the next `size` of them), or answer one call.
struct EventBatch {
    std::string json;
    Bytes output;
};
using Delivery = std::variant<EventBatch, PageAnswer>;

std::vector<Delivery> plan_deliveries(std::vector<PageItem> items);

// Deliveries follow each other at least this far apart: each one is a call the page parses
// and runs, so under a flood of output a few milliseconds of events share one, while a lone
// event (a keystroke's echo, an answer) after a quiet spell goes out at once.
inline constexpr std::chrono::milliseconds kDeliveryPace{8};

// How long to wait before draining, given when the last drain ran.
std::chrono::milliseconds drain_delay(std::chrono::steady_clock::time_point last_drain,
                                      std::chrono::steady_clock::time_point now);

class DeliveryQueue {
public:
    // `wake` is called (outside the lock) when the queue goes from idle to holding items; the
    // owner then arranges one take() on its thread.
    explicit DeliveryQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // Any thread; never blocks beyond the queue's own short lock.
    void push(PageItem item);
    // The draining thread: everything queued so far, in order; re-arms the wake.
    std::vector<PageItem> take();

private:
    std::function<void()> wake_;
    std::mutex mu_;
    std::vector<PageItem> items_;
    bool armed_ = true;
};

}  // namespace ostrel::host
