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
