#include "host/single_instance.hpp"

#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

namespace ostrel::host {

namespace fs = std::filesystem;
using local::UniqueFd;

namespace {

// A later start that found the claim held but no socket yet: the first start is between its
// claim and its listen.
constexpr auto kConnectRetry = std::chrono::seconds(2);
constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain of links
constexpr std::size_t kMaxPublished = 4096;

bool fill_address(sockaddr_un& address, const fs::path& path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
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
    if (::listen(fd.get(), 64) != 0) return {};
    return fd;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A plain file of this user's own, opened without following a link at its name.
UniqueFd open_own_file(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
    return fd;
}

// The socket path that the holder of `claim` wrote into it: nothing while it has written none
// yet, an empty path when it listens nowhere.
std::optional<fs::path> published_socket(const fs::path& claim) {
    UniqueFd fd = open_own_file(claim, O_RDONLY);
    if (!fd) return fs::path();
    std::string text(kMaxPublished, '\0');
    ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    const auto end = text.find('\n');
    if (end == std::string::npos) return std::nullopt;
    return fs::path(text.substr(0, end));
}

void publish_socket(int claim, const fs::path& socket) {
    const std::string text = socket.native() + "\n";
    if (::ftruncate(claim, 0) == 0) (void)!::pwrite(claim, text.data(), text.size(), 0);
}

std::string key_of(const fs::path& resolved) {
    const std::string& path = resolved.native();
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(path.data()),
                                                path.size());
    std::string key(digest, 16);
    g_free(digest);
    return key;
}

// The refusal of a data directory that is not the user's own, when it exists.
std::optional<std::string> refusal_of(const fs::path& shown, const fs::path& resolved) {
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (st.st_uid != ::geteuid())
        return "the data directory " + shown.string() + " belongs to another user; Ostrel does not use it";
    if (st.st_mode & S_IWOTH)
        return "the data directory " + shown.string() + " can be written by every user; Ostrel does not use it";
    return std::nullopt;
}

// The nearest folder above `resolved` that exists (nothing when what exists there first is no
// folder: no data directory can be made below it).
fs::path nearest_folder_above(const fs::path& resolved) {
    for (fs::path at = resolved; at.has_relative_path();) {
        at = at.parent_path();
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? at : fs::path();
    }
    return {};
}

}  // namespace

fs::path resolve_data_dir(const fs::path& data_dir) {
    fs::path start = data_dir.empty() ? fs::path(".") : data_dir;
    if (start.is_relative()) {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        start = ec ? fs::path("/") / start : cwd / start;
    }
    std::deque<fs::path> todo(start.begin(), start.end());
    fs::path done = "/";
    int links = 0;
    while (!todo.empty()) {
        const fs::path part = std::move(todo.front());
        todo.pop_front();
        if (part.has_root_directory()) {
            done = "/";
            continue;
        }
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / part;
        struct stat st {};
        // A part that does not exist (or cannot be looked at) is kept as written.
        if (links < kMaxLinks && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const fs::path target = fs::read_symlink(next, ec);
            if (!ec && !target.empty()) {
                ++links;
                todo.insert(todo.begin(), target.begin(), target.end());
                continue;
            }
        }
        done = next;
    }
    return done;
}

std::string instance_key(const fs::path& data_dir) { return key_of(resolve_data_dir(data_dir)); }

InstanceClaim claim_instance(const fs::path& data_dir, const std::optional<fs::path>& runtime_dir) {
    const fs::path resolved = resolve_data_dir(data_dir);
    if (auto refusal = refusal_of(data_dir, resolved)) return RefusedDataDir{*refusal};
    const std::string key = key_of(resolved);
    PrimaryInstance primary;
    if (runtime_dir) primary.socket_path = *runtime_dir / ("ostrel-" + key + ".sock");

    // The claim files: one in the nearest folder above the data directory that exists, and the
    // ones that earlier starts made higher up, when less of the path existed. No folder is made.
    const std::string claim_name = ".ostrel-" + key + ".lock";
    for (fs::path at = nearest_folder_above(resolved), home = at; !at.empty(); at = at.parent_path()) {
        const fs::path claim = at / claim_name;
        if (UniqueFd lock = open_own_file(claim, at == home ? O_RDWR | O_CREAT : O_RDWR)) {
            auto held = try_lock(lock.get());
            if (held && !*held) return RunningInstance{claim, {}};
            if (held) {
                // What an instance that ended wrote there is not true any more.
                (void)!::ftruncate(lock.get(), 0);
                primary.claim_locks.push_back(std::move(lock));
            }
        }
        if (!at.has_relative_path()) break;  // the root
    }

    // The data directory itself, when it is there.
    UniqueFd dir(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir) {
        auto held = try_lock(dir.get());
        if (held && !*held) return RunningInstance{{}, primary.socket_path};
        if (held) primary.dir_lock = std::move(dir);
    }

    if (runtime_dir) {
        UniqueFd lock = open_own_file(*runtime_dir / ("ostrel-" + key + ".lock"), O_RDWR | O_CREAT);
        if (lock) {
            auto held = try_lock(lock.get());
            if (held && !*held) return RunningInstance{{}, primary.socket_path};
            if (held) primary.runtime_lock = std::move(lock);
        }
    }
    if (primary.runtime_lock) primary.listener = listen_on(primary.socket_path);
    if (!primary.listener) primary.socket_path.clear();
    for (const auto& lock : primary.claim_locks) publish_socket(lock.get(), primary.socket_path);
    return primary;
}

PresentOutcome ask_to_present(const RunningInstance& running, const std::string& startup_id,
                              std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto give_up = start + timeout;
    const auto stop_connecting = start + std::min<clock::duration>(timeout, kConnectRetry);
    UniqueFd fd;
    for (;;) {
        fs::path path = running.socket_path;
        if (!running.claim_path.empty()) {
            auto published = published_socket(running.claim_path);
            if (published && published->empty()) return PresentOutcome::Unreachable;
            path = published ? *published : fs::path();
        } else if (path.empty()) {
            return PresentOutcome::Unreachable;
        }
        sockaddr_un address{};
        if (!path.empty()) {
            if (!fill_address(address, path)) return PresentOutcome::Unreachable;
            fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (!fd) return PresentOutcome::Unreachable;
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
            // Not there yet, or its queue is full.
            if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) return PresentOutcome::Unreachable;
        }
        if (clock::now() > stop_connecting) return PresentOutcome::Unreachable;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Only a program of this user's own is asked, and believed.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
        return PresentOutcome::OtherUser;
    std::string line(kPresentRequest);
    if (!startup_id.empty() && startup_id.find('\n') == std::string::npos) line += " " + startup_id;
    line += "\n";
    if (!write_all(fd.get(), line)) return PresentOutcome::NoAnswer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return PresentOutcome::NoAnswer;
        char answer = 0;
        return ::recv(fd.get(), &answer, 1, 0) == 1 && answer == '1' ? PresentOutcome::Presented
                                                                      : PresentOutcome::NoAnswer;
    }
}

void answer_present_request(int connection) { (void)write_all(connection, "1"); }

}  // namespace ostrel::host
