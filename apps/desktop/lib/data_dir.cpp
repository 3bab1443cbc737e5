#include "lib/data_dir.hpp"

#include "lib/utf8.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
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

void keep_data_dir(const fs::path& shown, const fs::path& resolved) {
    kept.reset();
    if (!resolved.empty()) kept = Kept{shown, resolved};
    kept_refused = false;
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
