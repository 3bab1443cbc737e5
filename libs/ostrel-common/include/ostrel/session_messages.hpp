#pragma once
// The messages between the application and a terminal session task, shared by the SSH, Telnet and
// local-shell libraries.
//
// - The application sends commands on the session's command channel (64 messages); the session
//   task owns its receiving end. A kind may use a command variant of its own, as long as it holds
//   the shared `session::Write`, `session::Resize` and `session::Close` alternatives (SSH adds
//   the opening of an SFTP channel).
// - The session side sends events on the event channel (32 messages); the reader task of the
//   application is its only consumer.

#include "ostrel/chan.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;

namespace session {

// Bytes for the remote side or the shell, exactly as the page sent them.
struct Write {
    Bytes bytes;
};

// The terminal size as the page reported it; each session task applies its own bounds.
struct Resize {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};

// End the session at the user's request. `page_gone`: the page that showed the session has gone
// (reloaded); the terminal ends all the same, but a connection that also carries file transfers
// stays open for them until the last has ended.
struct Close {
    bool page_gone = false;
};

// One chunk of terminal output, in the order received.
struct Output {
    Bytes bytes;
};

// The session has ended, with its reason ("closed by user", "connection closed", ...).
struct Closed {
    std::string reason;
};

}  // namespace session

using SessionCommand = std::variant<session::Write, session::Resize, session::Close>;
using SessionEvent = std::variant<session::Output, session::Closed>;

inline constexpr std::size_t kSessionCommandCapacity = 64;
// Output waiting here is output a key the user presses (Ctrl+C) waits behind, on top of the
// session's output window in the page: a few dozen chunks keep the reader fed without holding up
// the session side, and no more.
inline constexpr std::size_t kSessionEventCapacity = 32;

// What a session library's connect returns: the command sender and the event receiver.
template <class Command = SessionCommand>
struct SessionHandle {
    Sender<Command> commands;
    Receiver<SessionEvent> events;
};

}  // namespace ostrel
