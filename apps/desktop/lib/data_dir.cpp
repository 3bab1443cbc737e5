#include "lib/data_dir.hpp"

#include "lib/utf8.hpp"
#include "ostrel/atomic_file.hpp"
#include "ostrel/os_error.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain of links

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return {};
}

fs::path xdg_home(const char* variable, const fs::path& below_home) {
    if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') return xdg;
    if (fs::path home = home_dir(); !home.empty()) return home / below_home;
    return {};
}

fs::path data_dir_from_environment() {
    if (const char* v = std::getenv("OSTREL_DATA_DIR"); v && *v && is_valid_utf8(v)) return fs::path(v);
    if (fs::path data = user_data_home(); !data.empty()) return data / "ostrel";
    return fs::path(".") / "ostrel";
}

// The data directory that start-up checked; written once before any other thread runs.
struct Kept {
    fs::path shown;
    fs::path resolved;
};
std::optional<Kept> kept;
std::atomic<bool> kept_refused{false};

// The kept data directory, open, with this run's flock on it (-1: none yet). A folder that was
// replaced during the run is held anew and the earlier descriptor closed.
std::atomic<int> held_dir{-1};
// Another program held the data directory at a write of this run: nothing more is written there.
std::atomic<bool> held_by_other{false};

// While another thread of this run takes the flock, an attempt here fails as if another program
// held it: the attempt is made again for this long before that is believed.
constexpr auto kOwnTakeWait = std::chrono::milliseconds(200);
constexpr auto kOwnTakeStep = std::chrono::milliseconds(5);

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether this run holds the folder that is at `dir` now.
bool holds(const fs::path& dir) {
    const int fd = held_dir.load();
    struct stat mine {}, now {};
    return fd >= 0 && ::fstat(fd, &mine) == 0 && ::stat(dir.c_str(), &now) == 0 && same_file(mine, now);
}

bool lies_in(const fs::path& path, const fs::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == dir.end()) break;  // a trailing separator
        if (p == path.end() || *p != *d) return false;
    }
    return true;
}

// Where nothing can be read or written: every path below it fails with "Not a directory".
const fs::path kUnusable = fs::path("/dev/null") / "ostrel-data-directory-refused";

std::optional<std::string> kept_refusal(const Kept& k) {
    if (resolve_data_dir(k.resolved) != k.resolved)
        return "the data directory " + k.shown.string() + " (" + k.resolved.string() +
               ") is now reached through a link; Ostrel does not use it";
    return data_dir_refusal(k.shown, k.resolved);
}

}  // namespace

fs::path user_data_home() { return xdg_home("XDG_DATA_HOME", fs::path(".local") / "share"); }
fs::path user_cache_home() { return xdg_home("XDG_CACHE_HOME", ".cache"); }
fs::path user_state_home() { return xdg_home("XDG_STATE_HOME", fs::path(".local") / "state"); }

void keep_data_dir(const fs::path& shown, const fs::path& resolved, int held_lock) {
    kept.reset();
    if (!resolved.empty()) kept = Kept{shown, resolved};
    kept_refused = false;
    held_by_other = false;
    if (const int earlier = held_dir.exchange(held_lock); earlier >= 0) ::close(earlier);
}

std::optional<std::string> hold_data_dir_for_write(const fs::path& path) {
    if (!kept || !lies_in(path, kept->resolved)) return std::nullopt;
    const fs::path& dir = kept->resolved;
    const std::string shown = kept->shown.string();
    const std::string taken = "the data directory " + shown +
                              " is in use by another Ostrel program, which made it after this one started; this "
                              "window saves nothing there (use the other one)";
    if (held_by_other.load()) return taken;
    if (holds(dir)) return std::nullopt;
    if (auto error = create_private_dirs(dir)) return "cannot make the data directory " + shown + ": " + *error;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "cannot open the data directory " + shown + ": " + os_error_text(errno);
    const auto give_up = std::chrono::steady_clock::now() + kOwnTakeWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (const int earlier = held_dir.exchange(fd); earlier >= 0) ::close(earlier);
            return std::nullopt;
        }
        const int err = errno;
        // A file system without flock: the folder is used as it is.
        if (err != EWOULDBLOCK && err != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
        if (holds(dir) || std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(kOwnTakeStep);
    }
    ::close(fd);
    if (holds(dir)) return std::nullopt;
    if (!held_by_other.exchange(true)) std::fprintf(stderr, "Ostrel: %s\n", taken.c_str());
    return taken;
}

fs::path data_dir() {
    if (!kept) return data_dir_from_environment();
    if (kept_refused.load()) return kUnusable;
    if (auto why = kept_refusal(*kept)) {
        // Once refused, refused for the rest of the run: what was there may come back.
        if (!kept_refused.exchange(true)) std::fprintf(stderr, "Ostrel: %s\n", why->c_str());
        return kUnusable;
    }
    return kept->resolved;
}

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

std::optional<std::string> data_dir_refusal(const fs::path& shown, const fs::path& resolved) {
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (st.st_uid != ::geteuid())
        return "the data directory " + shown.string() + " belongs to another user; Ostrel does not use it";
    if (st.st_mode & S_IWOTH)
        return "the data directory " + shown.string() + " can be written by every user; Ostrel does not use it";
    return std::nullopt;
}

fs::path vault_path() { return data_dir() / "vault.ostrel"; }
fs::path connections_path() { return data_dir() / "connections.json"; }
fs::path known_hosts_path() { return data_dir() / "known_hosts.json"; }
fs::path logs_path() { return data_dir() / "logs"; }
fs::path copy_records_path() { return data_dir() / "copies"; }

}  // namespace ostrel
