#pragma once
// Delivers one answer to the page's call, from any thread. Later answers are ignored.

#include "lib/json.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

class Responder {
public:
    // ok = true resolves the call with the JSON text; false rejects it with the JSON text.
    using Deliver = std::function<void(bool ok, std::string json)>;

    Responder() = default;
    explicit Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

    void resolve(const Json& value) const { deliver(true, to_compact(value)); }
    void reject(std::string_view error_text) const { deliver(false, to_compact(Json(std::string(error_text)))); }
    bool answered() const { return state_ && state_->done.load(); }

private:
    struct State {
        explicit State(Deliver d) : deliver(std::move(d)) {}
        Deliver deliver;
        std::atomic<bool> done{false};
    };
    void deliver(bool ok, std::string json) const {
        if (!state_ || state_->done.exchange(true)) return;
        state_->deliver(ok, std::move(json));
    }
    std::shared_ptr<State> state_;
};

}  // namespace ostrel
