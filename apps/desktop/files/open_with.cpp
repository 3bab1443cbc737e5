/*
 * Keeps one process-wide open-with starter behind a mutex. set_open_with_starter replaces the
 * starter, and start_open_with calls a copy of it.
 */
#include "files/open_with.hpp"

#include <mutex>

namespace ostrel {

#ifdef OSTREL_OPEN_WITH_GTK
std::optional<std::string> start_gtk_open_with(const std::string& path);
#endif

namespace {
std::mutex mu;
// A function-local static: in the GTK build it starts as the GTK starter, otherwise it stays empty
// until something is set.
OpenWithStarter& starter() {
#ifdef OSTREL_OPEN_WITH_GTK
    static OpenWithStarter s = start_gtk_open_with;
#else
    static OpenWithStarter s;
#endif
    return s;
}
}  // namespace

void set_open_with_starter(OpenWithStarter s) {
    std::lock_guard lk(mu);
    starter() = std::move(s);
}

std::optional<std::string> start_open_with(const std::string& path) {
    // The starter is copied under the lock and called outside it, so a slow starter never holds up
    // set_open_with_starter.
    OpenWithStarter s;
    {
        std::lock_guard lk(mu);
        s = starter();
    }
    if (!s) return "no open-with chooser in this window";
    return s(path);
}

}  // namespace ostrel
