#include "lib/app.hpp"

namespace ostrel {

App::App(EventSink& sink, unsigned workers, unsigned blocking_threads)
    : sink_(sink), runtime_(std::make_unique<Runtime>(workers, blocking_threads)) {}

App::~App() { shutdown(); }

void App::shutdown() {
    if (runtime_) runtime_->stop();
}

}  // namespace ostrel
