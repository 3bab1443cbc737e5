#include "host/delivery_queue.hpp"

#include "lib/json.hpp"

namespace ostrel::host {

void DeliveryQueue::push(PageItem item) {
    bool wake = false;
    {
        std::lock_guard lk(mu_);
        items_.push_back(std::move(item));
        wake = std::exchange(armed_, false);
    }
    if (wake) wake_();
}

std::vector<PageItem> DeliveryQueue::take() {
    std::lock_guard lk(mu_);
    armed_ = true;
    return std::exchange(items_, {});
}

std::chrono::milliseconds drain_delay(std::chrono::steady_clock::time_point last_drain,
                                      std::chrono::steady_clock::time_point now) {
    if (now < last_drain) return kDeliveryPace;
    const auto since = now - last_drain;
    if (since >= kDeliveryPace) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(kDeliveryPace - since);
}

std::vector<Delivery> plan_deliveries(std::vector<PageItem> items) {
    std::vector<Delivery> out;
    std::string batch;
    auto flush = [&] {
        if (batch.empty()) return;
        batch += ']';
        out.push_back(EventBatch{std::move(batch)});
        batch.clear();
    };
    for (auto& item : items) {
        if (auto* event = std::get_if<PageEvent>(&item)) {
            batch += batch.empty() ? '[' : ',';
            batch += '[';
            batch += to_compact(Json(event->name));
            batch += ',';
            batch += event->payload_json.empty() ? std::string("null") : event->payload_json;
            if (event->credit != 0) batch += ",1";
            batch += ']';
        } else {
            flush();
            out.push_back(std::move(std::get<PageAnswer>(item)));
        }
    }
    flush();
    return out;
}

}  // namespace ostrel::host
