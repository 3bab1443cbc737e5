#pragma once
// Hangs up what is left of a terminal session, as closing a terminal does: every process group of
// the session gets SIGHUP (and SIGCONT, so that stopped jobs see it). Jobs a shell started with
// `&` are in the session too, so nothing started from the terminal outlives it, unless it ignores
// hang-ups on purpose (nohup) or left the session (setsid).

#include <sys/types.h>

namespace ostrel::local {

// `session` must still be held (its leader alive or an unreaped zombie), so the id cannot name a
// newer session.
void hang_up_session(pid_t session) noexcept;

}  // namespace ostrel::local
