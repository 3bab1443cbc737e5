#pragma once
// The application handle: what a command or task sees of the host. Events go out through the
// host's sink (callable from any thread, never blocking); managed states are looked up by type.

#include "lib/base64.hpp"
#include "lib/json.hpp"
#include "sessions/output_credit.hpp"
#include "ostrel/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace ostrel {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Queues one event for the page; must not block and may be called from any thread.
    virtual void emit(std::string event, std::string payload_json) = 0;
    // Queues one chunk of a session's output, its bytes charged to its output window, which the
    // page gives back once it has absorbed the chunk. Returns false when no page will (the sink
    // then treats it as any event, its payload the bytes in Base64), so the caller gives the
    // credit back itself.
    virtual bool emit_counted(std::string event, Bytes bytes) {
        emit(std::move(event), to_compact(Json(base64_encode(bytes))));
        return false;
    }
};

class App {
public:
    App(EventSink& sink, unsigned workers = 0, unsigned blocking_threads = 0);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void emit(std::string_view event, const Json& payload) { sink_.emit(std::string(event), to_compact(payload)); }

    // Emits one chunk of output of the session whose output event this is, charged to that
    // session's output window until the page gives it back (readers wait on `credit().room`).
    void emit_output(const std::string& event, Bytes bytes);

    OutputCredit& credit() noexcept { return *credit_; }

    // Registers a managed state. A type registered twice is a programming error.
    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lk(mu_);
        auto [it, fresh] = states_.emplace(std::type_index(typeid(T)), std::move(state));
        if (!fresh) {
            std::fputs("state type registered twice\n", stderr);
            std::abort();
        }
    }

    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lk(mu_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) {
            std::fputs("state type not registered\n", stderr);
            std::abort();
        }
        return std::static_pointer_cast<T>(it->second);
    }

    Runtime& runtime() noexcept { return *runtime_; }

    // The page the window shows: a number that grows each time a page (re)loads. A call belongs
    // to the page that was current when it was dispatched.
    std::uint64_t page() const noexcept { return page_.load(); }
    std::uint64_t begin_page() noexcept { return page_.fetch_add(1) + 1; }

    // Stops the runtime's threads; tasks still suspended are dropped.
    void shutdown();

private:
    EventSink& sink_;
    std::unique_ptr<OutputCredit> credit_ = std::make_unique<OutputCredit>();
    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::unique_ptr<Runtime> runtime_;
    std::atomic<std::uint64_t> page_{0};
};

// Registers the six managed states in their order, each empty.
void register_managed_states(App& app);

}  // namespace ostrel
