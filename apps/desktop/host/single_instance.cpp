#include "host/single_instance.hpp"

#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace ostrel::host {

namespace fs = std::filesystem;
using local::UniqueFd;

namespace {

// How long the window's thread waits for a connected request's line.
constexpr int kRequestReadMs = 100;
// A later start that found the claim held but no socket yet: the first start is between its
// claim and its listen.
constexpr auto kConnectRetry = std::chrono::seconds(2);

fs::path canonical_dir(const fs::path& dir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec);
    if (ec) return dir.lexically_normal();
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec) canonical = absolute.lexically_normal();
    // "d/" and "d" are one folder.
    return canonical.has_filename() || !canonical.has_relative_path() ? canonical : canonical.parent_path();
}

bool fill_address(sockaddr_un& address, const fs::path& path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// true: this process holds the lock; false: another one does; nullopt: the lock cannot be used.
std::optional<bool> try_lock(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    return std::nullopt;
}

UniqueFd listen_on(const fs::path& path) {
    sockaddr_un address{};
    if (!fill_address(address, path)) return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    // A socket left by an instance that ended: this process holds the claim now.
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 8) != 0) return {};
    return fd;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string instance_key(const fs::path& data_dir) {
    const std::string path = canonical_dir(data_dir).native();
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(path.data()),
                                                path.size());
    std::string key(digest, 16);
    g_free(digest);
    return key;
}

InstanceClaim claim_instance(const fs::path& data_dir, const std::optional<fs::path>& runtime_dir) {
    PrimaryInstance primary;
    if (runtime_dir) {
        const std::string name = "ostrel-" + instance_key(data_dir);
        const fs::path lock_path = *runtime_dir / (name + ".lock");
        primary.socket_path = *runtime_dir / (name + ".sock");
        UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock) {
            auto held = try_lock(lock.get());
            if (held && !*held) return RunningInstance{primary.socket_path};
            if (held) primary.runtime_lock = std::move(lock);
        }
    }
    // The data directory itself, when it is there (it is created by the first command that
    // writes, never by start-up).
    UniqueFd dir(::open(data_dir.empty() ? "." : data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        auto held = try_lock(dir.get());
        // Held by a start that keeps its lock and socket in another runtime folder: no way to reach it.
        if (held && !*held) return RunningInstance{};
        if (held) primary.dir_lock = std::move(dir);
    }
    if (primary.runtime_lock)
        primary.listener = listen_on(primary.socket_path);
    if (!primary.listener) primary.socket_path.clear();
    return primary;
}

bool ask_to_present(const RunningInstance& running, const std::string& startup_id,
                    std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    if (running.socket_path.empty() || !fill_address(address, running.socket_path)) return false;
    const auto give_up = std::chrono::steady_clock::now() + kConnectRetry;
    UniqueFd fd;
    for (;;) {
        fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return false;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        if ((errno != ENOENT && errno != ECONNREFUSED) || std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string line(kPresentRequest);
    if (!startup_id.empty() && startup_id.find('\n') == std::string::npos) line += " " + startup_id;
    line += "\n";
    if (!write_all(fd.get(), line)) return false;
    pollfd p{fd.get(), POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (ready < 0 && errno == EINTR);
    char answer = 0;
    return ready == 1 && ::recv(fd.get(), &answer, 1, 0) == 1 && answer == '1';
}

int accept_present_request(int listener) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

std::optional<std::string> read_present_request(int connection) {
    std::string text;
    char buffer[512];
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestReadMs);
    while (text.find('\n') == std::string::npos && text.size() < 4096) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return parse_present_request(text);
}

void answer_present_request(int connection) { (void)write_all(connection, "1"); }

}  // namespace ostrel::host
