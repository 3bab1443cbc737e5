#include "lib/app.hpp"

namespace ostrel {

App::App(EventSink& sink, unsigned workers, unsigned blocking_threads)
    : sink_(sink), runtime_(std::make_unique<Runtime>(workers, blocking_threads)) {}

App::~App() {
    // Threads first, so nothing runs; then the states, whose contents may own timers and sockets
    // of the runtime's io_context; the io_context itself last.
    shutdown();
    credit_.reset();  // readers still waiting for room go with it
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    {
        std::lock_guard lk(mu_);
        states.swap(states_);
    }
    states.clear();
    runtime_.reset();
}

void App::emit_output(const std::string& event, Bytes bytes) {
    const std::size_t size = bytes.size();
    credit_->take(event, size);
    if (!sink_.emit_counted(event, std::move(bytes))) credit_->give(event, size);
}

void App::shutdown() {
    if (runtime_) runtime_->stop();
}

}  // namespace ostrel
