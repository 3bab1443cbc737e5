/*
 * Starts a new page, then closes every SSH, Telnet and local session taken out for it, each with a
 * Close that marks the page as gone.
 */
#include "sessions/page_sessions.hpp"

#include "sessions/session_kinds.hpp"

namespace ostrel {

namespace {

template <class Command>
void close_all(SessionMap<Command>& sessions, std::uint64_t page) {
    for (auto& sender : sessions.take_all_for_new_page(page)) sender.close_with(Command{session::Close{.page_gone = true}});
}

}  // namespace

void end_page_sessions(App& app) {
    const std::uint64_t page = app.begin_page();
    close_all(app.state<SshState>()->sessions, page);
    close_all(app.state<TelnetState>()->sessions, page);
    close_all(app.state<LocalState>()->sessions, page);
}

}  // namespace ostrel
