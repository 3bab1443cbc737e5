#pragma once
// The running program's side of later starts: a thread of its own takes the connections on the
// listening socket and reads their request lines, so that no client (one that connects and
// sends nothing, or a thousand of them) ever holds the window. Only connections of this user's
// own count; at most a few wait for their line at a time (the oldest goes first), each for at
// most a moment.

#include "ostrel/local/unique_fd.hpp"

#include <functional>
#include <string>
#include <thread>

namespace ostrel::host {

class PresentServer {
public:
    // Called on the server's thread with each request's startup id (possibly empty) and its
    // connection, which the handler answers (answer_present_request) once the window is in
    // front, or drops.
    using Handler = std::function<void(std::string startup_id, local::UniqueFd connection)>;

    // Serves the non-blocking `listener` (which stays the caller's) until destroyed.
    PresentServer(int listener, Handler handler);
    ~PresentServer();
    PresentServer(const PresentServer&) = delete;
    PresentServer& operator=(const PresentServer&) = delete;

private:
    void serve();

    int listener_;
    Handler handler_;
    local::UniqueFd wake_;
    std::thread thread_;
};

}  // namespace ostrel::host
