#pragma once
// Test helpers: temporary folders and scripts, this process's descriptors and threads, facts
// about another process read from /proc.

#include "ostrel/testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace ostrel::local::test {

namespace fs = std::filesystem;

inline bool wait_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::size_t count_entries(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

// Descriptors and threads of this process, to check that a session leaves none behind.
struct Usage {
    std::size_t fds = count_entries("/proc/self/fd");
    std::size_t threads = count_entries("/proc/self/task");
    bool operator==(const Usage&) const = default;
};

// No more than before: a descriptor or thread that was only passing through when `before` was
// read (a loaded machine, a sanitizer's own) may be gone by now.
inline void expect_back_to(const Usage& before) {
    Usage now;
    EXPECT_TRUE(wait_until([&] {
        now = Usage{};
        return now.fds <= before.fds && now.threads <= before.threads;
    })) << "descriptors " << before.fds << " -> " << now.fds << ", threads " << before.threads << " -> "
        << now.threads;
}

using ostrel::test::TempDir;

// A file `name` in `dir` holding `text`, with `perms` (by default those of a script the test runs).
inline fs::path make_file(const TempDir& dir, const std::string& name, const std::string& text,
                          fs::perms perms = fs::perms::owner_all) {
    fs::path p = dir / name;
    std::ofstream(p) << text;
    fs::permissions(p, perms);
    return p;
}

// An empty folder as HOME for as long as it lives, so that the shells a test starts read no start
// files of the user running the tests (a slow ~/.bashrc would outlast the test's waits).
class CleanHome {
public:
    CleanHome() {
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", dir_.path.c_str(), 1);
    }
    ~CleanHome() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    CleanHome(const CleanHome&) = delete;
    CleanHome& operator=(const CleanHome&) = delete;
    const fs::path& path() const { return dir_.path; }

private:
    TempDir dir_;
    std::optional<std::string> old_;
};

// The processes whose parent is this process (zombies included).
inline std::vector<int> child_pids() {
    std::vector<int> out;
    const std::string self = std::to_string(::getpid());
    for (auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            std::ifstream in(e.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), {});
        } catch (const std::exception&) {
            continue;  // the process went away while being read
        }
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self) out.push_back(std::stoi(name));
    }
    return out;
}

inline bool process_exists(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// The value of a "Key:\tvalue" line of /proc/<pid>/status.
inline std::string status_field(int pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            auto v = line.substr(key.size() + 1);
            return v.substr(v.find_first_not_of(" \t"));
        }
    }
    return {};
}

// What each descriptor of the process points at ("/dev/pts/3", "socket:[123]", ...), by number.
inline std::vector<std::pair<int, std::string>> open_descriptors(int pid) {
    std::vector<std::pair<int, std::string>> out;
    fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
    for (auto& e : fs::directory_iterator(dir)) {
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec);
        out.emplace_back(std::stoi(e.path().filename().string()), ec ? std::string("?") : target.string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A socket listening on 127.0.0.1 and open without close-on-exec, as a careless library might
// leave one: a shell started while it is open must not get it. Closed when it goes.
class InheritableSocket {
public:
    InheritableSocket() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
    }
    ~InheritableSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    InheritableSocket(const InheritableSocket&) = delete;
    InheritableSocket& operator=(const InheritableSocket&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// Waits until the process runs `cat` (which by then has closed what its own start-up opened) with
// three descriptors, then expects those to be its terminal on 0-2.
inline void expect_only_its_terminal(int pid) {
    std::vector<std::pair<int, std::string>> fds;
    wait_until(
        [&] {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            fds = open_descriptors(pid);
            return std::getline(comm, name) && name == "cat" && fds.size() == 3;
        },
        std::chrono::seconds(5));
    ASSERT_FALSE(fds.empty());
    EXPECT_EQ(fds.size(), 3u) << "descriptor " << fds.back().first << " -> " << fds.back().second;
    for (auto& [n, target] : fds) EXPECT_THAT(target, ::testing::StartsWith("/dev/pts/")) << n;
}

}  // namespace ostrel::local::test
