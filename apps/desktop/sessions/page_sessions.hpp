#pragma once
// The sessions of a page that is gone. A page that (re)loads starts with no session, so every
// SSH, Telnet and local session still running belongs to a page nobody sees any more: each is
// ended as a disconnect ends it ("closed by user"), except that an SSH connection stays open for
// the file transfers running on it and closes once the last has ended. The new page lists them.

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "sessions/session_map.hpp"

#include <string>
#include <string_view>

namespace ostrel {

// Begins a new page (App::page), takes every session out of its state and closes its channel with
// Close now, on the calling thread, ahead of any input still queued and of anything the new page
// sends.
void end_page_sessions(App& app);

// What a connect answers when its session was opened for a page that has gone meanwhile; the
// session is not registered and ends as closed by its user.
inline constexpr std::string_view kPageGone = "the page that asked for this session has been reloaded";

// Registers a session opened by `call`, or fails with kPageGone (the session's sender stays with
// the caller, whose dropping it ends the session).
template <class Command>
void register_session(const Call& call, SessionMap<Command>& sessions, const std::string& id, Sender<Command>& sender) {
    if (!sessions.insert_for_page(id, sender, call.page)) throw CommandError{std::string(kPageGone)};
}

}  // namespace ostrel
