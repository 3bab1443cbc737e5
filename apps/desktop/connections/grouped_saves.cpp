#include "connections/grouped_saves.hpp"

#include "lib/command.hpp"

#include <utility>
#include <vector>

namespace ostrel {

namespace {

GroupedSaves::Outcome apply_one(const std::function<GroupedSaves::Outcome()>& apply) {
    try {
        return apply();
    } catch (...) {
        return {nullptr, current_error_text(), false};
    }
}

}  // namespace

bool GroupedSaves::enqueue(Call call) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(call));
    if (draining_) return false;
    draining_ = true;
    return true;
}

void GroupedSaves::drain(const std::function<FileResult()>& save) {
    for (;;) {
        std::deque<Call> group;
        {
            std::lock_guard lk(mu_);
            if (queue_.empty()) {
                draining_ = false;
                idle_.notify_all();
                return;
            }
            group.swap(queue_);
        }
        std::vector<Outcome> outcomes;
        outcomes.reserve(group.size());
        bool changed = false;
        for (auto& call : group) {
            outcomes.push_back(apply_one(call.apply));
            changed = changed || outcomes.back().changed;
        }
        FileResult saved;
        if (changed) saved = save();
        for (std::size_t i = 0; i < group.size(); ++i) {
            const Outcome& o = outcomes[i];
            const std::optional<std::string>& error = o.changed && saved ? saved : o.error;
            if (error)
                group[i].responder.reject(*error);
            else
                group[i].responder.resolve(o.value);
        }
    }
}

bool GroupedSaves::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return idle_.wait_for(lk, limit, [this] { return queue_.empty() && !draining_; });
}

}  // namespace ostrel
