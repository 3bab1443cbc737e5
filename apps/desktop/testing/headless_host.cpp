/*
 * A windowless host for tests that runs commands through the same dispatcher and records what
 * comes back. Each call gets a shared slot that the responder fills and a waiter blocks on. Events
 * from the App arrive through emit into one list under mu_, and cv_ wakes every waiter. wait_event
 * keeps a per-name count of events already handed out.
 */
#include "testing/headless_host.hpp"

#include <memory>

namespace ostrel::test {

// The App gets this host as its event sink, so events emitted by commands end up in events_.
HeadlessHost::HeadlessHost() : app_(std::make_unique<App>(*this, 4, 4)) { register_managed_states(*app_); }

// Resetting here tears the App down while mu_, cv_ and events_ still exist, so emits during
// teardown still land.
HeadlessHost::~HeadlessHost() { app_.reset(); }

std::function<std::optional<Answer>(std::chrono::milliseconds)> HeadlessHost::call_async(const std::string& name,
                                                                                         Json args) {
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Answer> answer;
    };
    // The responder and the returned waiter share the slot, so an answer that arrives early, late
    // or never is still kept safely.
    auto slot = std::make_shared<Slot>();
    Responder responder([slot](bool ok, std::string json) {
        std::lock_guard lk(slot->mu);
        slot->answer = Answer{ok, Json::parse(json)};
        slot->cv.notify_all();
    });
    handle_invoke(Invoke{name, std::move(args), responder, app_.get()});
    return [slot](std::chrono::milliseconds timeout) -> std::optional<Answer> {
        std::unique_lock lk(slot->mu);
        // If the answer came before the wait, the predicate already holds and the wait returns at
        // once. The handle may be called again with a longer time-out.
        slot->cv.wait_for(lk, timeout, [&] { return slot->answer.has_value(); });
        return slot->answer;
    };
}

Answer HeadlessHost::call(const std::string& name, Json args, std::chrono::milliseconds timeout) {
    auto answer = call_async(name, std::move(args))(timeout);
    if (!answer) return Answer{false, Json("test: no answer within the time-out")};
    return *answer;
}

void HeadlessHost::emit(std::string event, std::string payload_json) {
    std::lock_guard lk(mu_);
    events_.push_back(Event{std::move(event), Json::parse(payload_json)});
    cv_.notify_all();
}

std::vector<Event> HeadlessHost::events() const {
    std::lock_guard lk(mu_);
    return events_;
}

std::vector<Event> HeadlessHost::events_named(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
        if (e.name == name) out.push_back(e);
    return out;
}

std::optional<Event> HeadlessHost::wait_event(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    std::optional<Event> found;
    cv_.wait_for(lk, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& e : events_) {
            if (e.name != name) continue;
            // consumed_[name] starts at 0, so the first call returns the first match. With a count
            // of 1 and events A, B, A, waiting for A returns the second A.
            if (seen++ == consumed_[name]) {
                found = e;
                return true;
            }
        }
        return false;
    });
    // The count only grows on success, so after a time-out the next wait looks for the same event
    // again.
    if (found) ++consumed_[name];
    return found;
}

bool HeadlessHost::wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                              std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    // pred runs while mu_ is held, so it must not call events() or events_named(), which lock mu_
    // again.
    return cv_.wait_for(lk, timeout, [&] { return pred(events_); });
}

}  // namespace ostrel::test
