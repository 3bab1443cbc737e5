#include "host/present_server.hpp"

#include "host/present_request.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace ostrel::host {

using local::UniqueFd;

namespace {

using Clock = std::chrono::steady_clock;

// How many connections may wait for their line at once, and for how long.
constexpr std::size_t kMaxWaiting = 32;
constexpr auto kLineWait = std::chrono::seconds(2);
constexpr std::size_t kMaxLine = 4096;
// After a failed wait for the connections, the next one comes this much later, doubled on each
// failure in a row up to the most.
constexpr auto kFirstBackOff = std::chrono::milliseconds(50);
constexpr auto kMostBackOff = std::chrono::seconds(1);

struct Waiting {
    UniqueFd connection;
    std::string received;
    Clock::time_point until;
};

bool from_own_user(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace

PresentServer::PresentServer(int listener, Handler handler)
    : listener_(listener), handler_(std::move(handler)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { serve(); });
}

PresentServer::~PresentServer() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void PresentServer::serve() {
    std::deque<Waiting> waiting;  // in the order they came
    std::vector<pollfd> polled;
    auto back_off = kFirstBackOff;
    bool failing = false;
    for (;;) {
        polled.assign({{wake_.get(), POLLIN, 0}, {listener_, POLLIN, 0}});
        for (const auto& w : waiting) polled.push_back({w.connection.get(), POLLIN, 0});
        int timeout = -1;
        if (!waiting.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waiting.front().until - Clock::now());
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            // Out of memory, or more descriptors than the process may have: the later starts must
            // still reach the window, so the wait is tried again a little later, and the
            // connections whose moment is over go meanwhile.
            if (!failing) std::fprintf(stderr, "Ostrel: waiting for later starts failed: %s; trying again\n",
                                       std::strerror(errno));
            failing = true;
            std::uint64_t woken = 0;
            if (::read(wake_.get(), &woken, sizeof woken) == sizeof woken) return;
            std::this_thread::sleep_for(back_off);
            back_off = std::min<std::chrono::milliseconds>(back_off * 2, kMostBackOff);
            const auto now = Clock::now();
            std::erase_if(waiting, [&](const Waiting& w) { return now >= w.until; });
            continue;
        }
        if (failing) std::fputs("Ostrel: waiting for later starts works again\n", stderr);
        failing = false;
        back_off = kFirstBackOff;
        if (polled[0].revents) return;

        // The lines that came, and the connections whose moment is over.
        const auto now = Clock::now();
        std::deque<Waiting> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& w = waiting[i];
            bool over = now >= w.until;
            if (polled[i + 2].revents) {
                char buffer[512];
                const ssize_t n = ::recv(w.connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    w.received.append(buffer, static_cast<std::size_t>(n));
                    if (auto id = parse_present_request(w.received)) {
                        handler_(std::move(*id), std::move(w.connection));
                        continue;
                    }
                    over = over || w.received.find('\n') != std::string::npos || w.received.size() > kMaxLine;
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    over = true;
                }
            }
            if (!over) still.push_back(std::move(w));
        }
        waiting = std::move(still);

        if (polled[1].revents & POLLIN) {
            for (;;) {
                UniqueFd connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!connection) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    // Out of descriptors, say: the connection stays queued for a later look.
                    if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    break;
                }
                if (!from_own_user(connection.get())) continue;
                if (waiting.size() >= kMaxWaiting) waiting.pop_front();
                waiting.push_back({std::move(connection), {}, Clock::now() + kLineWait});
            }
        }
    }
}

}  // namespace ostrel::host
