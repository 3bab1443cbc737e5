/*
 * Runs GroupedSaves. enqueue adds a call and tells the caller whether to start a worker. drain
 * takes queued calls in groups, applies them in order, saves, and answers them. wait_idle waits
 * until drain has emptied the queue. mu_ guards queue_ and draining_, and idle_ is notified when
 * drain finds the queue empty.
 */
#include "connections/grouped_saves.hpp"

#include "lib/command.hpp"

#include <utility>
#include <vector>

namespace ostrel {

namespace {

// Turns any exception into an error outcome with changed false. A throwing call then does not end
// the group and is answered with its own error rather than the save's.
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
    // Only the call that finds no drain running gets true, so at most one worker drains at a time.
    if (draining_) return false;
    draining_ = true;
    return true;
}

void GroupedSaves::drain(const std::function<FileResult()>& save, const Checkpoint& checkpoint) {
    for (;;) {
        std::deque<Call> group;
        {
            std::lock_guard lk(mu_);
            if (queue_.empty()) {
                // Cleared under the same lock as the empty check, so a call queued right after
                // gets true and starts a new worker instead of being stranded.
                draining_ = false;
                idle_.notify_all();
                return;
            }
            // Takes every queued call at once; calls arriving during this group's save form the
            // next group.
            group.swap(queue_);
        }
        std::vector<Outcome> outcomes(group.size());
        std::size_t answered = 0;  // the calls before this one are answered
        bool changed = false;
        std::function<void()> undo;
        // Saves what the calls since the last save changed (undoing it when the save fails), and
        // answers those calls, in order.
        auto settle = [&](std::size_t end) {
            FileResult saved;
            if (changed) {
                saved = save();
                // The undo runs only when the save fails and a checkpoint was taken before these
                // changes.
                if (saved && undo) undo();
            }
            for (std::size_t i = answered; i < end; ++i) {
                const Outcome& o = outcomes[i];
                // A changed call whose save failed gets the save's error. Every other call gets
                // its own error or value; for example, a call that threw gets its exception text
                // even when the save succeeded.
                const std::optional<std::string>& error = o.changed && saved ? saved : o.error;
                if (error)
                    group[i].responder.reject(*error);
                else
                    group[i].responder.resolve(o.value);
            }
            answered = end;
            changed = false;
            undo = nullptr;
        };
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i].reads_only) {
                // Flushes the pending changes first, so the read sees only saved state.
                if (changed) settle(i);
            } else if (!undo && checkpoint) {
                undo = checkpoint();
            }
            outcomes[i] = apply_one(group[i].apply);
            changed = changed || outcomes[i].changed;
        }
        settle(group.size());
    }
}

bool GroupedSaves::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return idle_.wait_for(lk, limit, [this] { return queue_.empty() && !draining_; });
}

}  // namespace ostrel
