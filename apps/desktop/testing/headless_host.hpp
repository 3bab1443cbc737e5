#pragma once
// A host without a window, for tests: calls go through handle_invoke exactly as the window's do,
// answers and events are recorded in the order they were produced.

#include "lib/app.hpp"
#include "lib/dispatcher.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

struct Answer {
    bool ok = false;
    Json value;
    // The error text of a failed answer ("" for a success).
    std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

struct Event {
    std::string name;
    Json payload;
};

class HeadlessHost : public EventSink {
public:
    // Registers the managed states, as start-up does.
    HeadlessHost();
    ~HeadlessHost() override;

    App& app() { return *app_; }

    // Calls a command and waits for its answer.
    Answer call(const std::string& name, Json args = Json::object(),
                std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Calls a command without waiting; the answer arrives through the returned handle.
    std::function<std::optional<Answer>(std::chrono::milliseconds)> call_async(const std::string& name, Json args);

    void emit(std::string event, std::string payload_json) override;

    std::vector<Event> events() const;
    std::vector<Event> events_named(const std::string& name) const;
    // Waits until an event with that name has arrived (the first one not yet consumed by this
    // call is returned); nothing on time-out.
    std::optional<Event> wait_event(const std::string& name,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until pred holds over the recorded events.
    bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::unordered_map<std::string, std::size_t> consumed_;
    std::unique_ptr<App> app_;
};

}  // namespace ostrel::test
