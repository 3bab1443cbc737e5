/*
 * Producers push items under one mutex, and only the first push after a take fires the wake
 * callback. take hands over the whole vector and re-arms the wake, so each wake stands for one
 * pending drain. drain_delay spaces drains kDeliveryPace apart. plan_deliveries turns one drained
 * vector into event batches and answers, in the order the items were pushed.
 */
#include "host/delivery_queue.hpp"

#include "lib/json.hpp"

namespace ostrel::host {

void DeliveryQueue::push(PageItem item) {
    bool wake = false;
    {
        std::lock_guard lk(mu_);
        items_.push_back(std::move(item));
        // exchange reads and clears armed_ in one step under the lock, so of several pushes racing
        // after a take only the first gets wake set.
        wake = std::exchange(armed_, false);
    }
    // The callback runs after the lock is released, so a callback that pushes or takes cannot
    // deadlock on mu_.
    if (wake) wake_();
}

std::vector<PageItem> DeliveryQueue::take() {
    std::lock_guard lk(mu_);
    // Re-arming under the same lock as the swap means any item pushed after this take wakes the
    // owner again.
    armed_ = true;
    return std::exchange(items_, {});
}

std::chrono::milliseconds drain_delay(std::chrono::steady_clock::time_point last_drain,
                                      std::chrono::steady_clock::time_point now) {
    // A clock reading earlier than the last drain waits a full pace instead of computing a
    // negative span.
    if (now < last_drain) return kDeliveryPace;
    const auto since = now - last_drain;
    if (since >= kDeliveryPace) return std::chrono::milliseconds(0);
    // Rounded up so a drain never comes early: 3 ms after the last drain gives 8 - 3 = 5 ms, and
    // 4.2 ms elapsed also gives 4 ms rather than 3.
    return std::chrono::ceil<std::chrono::milliseconds>(kDeliveryPace - since);
}

std::vector<Delivery> plan_deliveries(std::vector<PageItem> items) {
    std::vector<Delivery> out;
    // The current run of events; consecutive output of one session is one event of its bytes.
    struct Entry {
        // Points into the `items` argument, which outlives every use of the run because it is not
        // resized while the loop runs.
        PageEvent* event;
        std::size_t output = 0;
    };
    std::vector<Entry> run;
    Bytes output;
    // Writes the run as one JSON array and moves the run's collected bytes into the batch. An
    // output entry becomes [name, null, size], and an empty payload becomes null.
    auto flush = [&] {
        if (run.empty()) return;
        std::string batch = "[";
        for (const auto& entry : run) {
            if (batch.size() > 1) batch += ',';
            batch += '[';
            batch += to_compact(Json(entry.event->name));
            batch += ',';
            if (entry.event->output) {
                batch += "null,";
                batch += std::to_string(entry.output);
            } else {
                batch += entry.event->payload_json.empty() ? std::string("null") : entry.event->payload_json;
            }
            batch += ']';
        }
        batch += ']';
        out.push_back(EventBatch{std::move(batch), std::move(output)});
        run.clear();
        output.clear();
    };
    for (auto& item : items) {
        if (auto* event = std::get_if<PageEvent>(&item)) {
            if (event->output) {
                output.insert(output.end(), event->output->begin(), event->output->end());
                // Bytes are already appended above; a repeat of the same output event only adds
                // its size, so local-data-2 events of 1, 0 and 1 bytes become one entry of size 2.
                if (!run.empty() && run.back().event->output && run.back().event->name == event->name) {
                    run.back().output += event->output->size();
                    continue;
                }
            }
            run.push_back({event, event->output ? event->output->size() : 0});
        } else {
            // An answer closes the current run, so every event pushed before it is delivered
            // before it.
            flush();
            out.push_back(std::move(std::get<PageAnswer>(item)));
        }
    }
    flush();
    return out;
}

}  // namespace ostrel::host
