#include "host/present_server.hpp"
#include "host/single_instance.hpp"
#include "ostrel/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::test::TempDir;
using Clock = std::chrono::steady_clock;

bool is_primary(const InstanceClaim& c) { return std::holds_alternative<PrimaryInstance>(c); }
bool is_running(const InstanceClaim& c) { return std::holds_alternative<RunningInstance>(c); }

// The window's side, as the host runs it: every request is answered at once; the startup ids
// are kept.
struct Window {
    explicit Window(const InstanceClaim& claim)
        : server(std::get<PrimaryInstance>(claim).listener.get(), [this](std::string id, local::UniqueFd c) {
              std::lock_guard lk(mu);
              presented.push_back(std::move(id));
              answer_present_request(c.get());
          }) {}
    std::vector<std::string> seen() {
        std::lock_guard lk(mu);
        return presented;
    }
    std::mutex mu;
    std::vector<std::string> presented;
    PresentServer server;
};

local::UniqueFd connect_to(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    local::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// Every spelling of one data directory meets one claim: links (also links to a data directory
// that does not exist yet, as on a first run), "..", a trailing separator; and so does every
// runtime folder, or none. Another data directory runs beside it. Nothing is created in the
// data directory.
TEST(SingleInstance, OneClaimPerDataDirectoryWhateverItsSpellingAndRuntimeFolder) {
    TempDir work;
    const fs::path w = work.path;
    for (const char* sub : {"run-a", "run-b", "real"}) fs::create_directory(w / sub);
    const fs::path data = w / "data";  // not there yet
    fs::create_directory_symlink(w / "real", w / "link");
    fs::create_directory_symlink(w / "data", w / "to-data");  // dangling until the first save
    fs::create_directory_symlink("data", w / "to-data-rel");
    fs::create_directory_symlink(w / "to-data", w / "to-to-data");
    fs::create_directory_symlink("not-yet/inner", w / "to-deeper");
    fs::create_directory_symlink("loop-b", w / "loop-a");
    fs::create_directory_symlink("loop-a", w / "loop-b");

    struct Case {
        fs::path first, second;
        bool same;
    } cases[] = {
        {data, data, true},
        {data, data / "", true},
        {data, w / "." / "data", true},
        {data, w / "to-data", true},
        {data, w / "to-data-rel", true},
        {data, w / "to-to-data", true},
        {w / "to-data", data, true},
        {data, w / "link" / ".." / "data", true},
        {w / "real" / "d", w / "link" / "d", true},
        {w / "real", w / "link", true},
        {w / "not-yet" / "inner", w / "to-deeper", true},
        {w / "loop-a", w / "loop-a", true},
        {data, w / "other", false},
    };
    const std::optional<fs::path> runtimes[] = {w / "run-a", w / "run-b", std::nullopt};
    for (const auto& c : cases) {
        for (const auto& second_runtime : runtimes) {
            InstanceClaim first = claim_instance(c.first, w / "run-a");
            ASSERT_TRUE(is_primary(first)) << c.first;
            EXPECT_GE(std::get<PrimaryInstance>(first).listener.get(), 0);
            InstanceClaim second = claim_instance(c.second, second_runtime);
            EXPECT_EQ(is_running(second), c.same)
                << c.first << " then " << c.second << " from " << second_runtime.value_or("no runtime folder");
        }
    }
    // Relative to the working folder.
    const fs::path before = fs::current_path();
    fs::current_path(w);
    EXPECT_EQ(instance_key("data"), instance_key(data));
    EXPECT_EQ(instance_key("to-data-rel"), instance_key(data));
    fs::current_path(before);
    EXPECT_EQ(resolve_data_dir(w / "to-to-data"), fs::canonical(w) / "data");

    // Claiming creates no folder: neither the data directory nor a missing folder above it.
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(w / "real" / "d"));
    EXPECT_FALSE(fs::exists(w / "not-yet"));
}

TEST(SingleInstance, TheClaimEndsWithItsHolder) {
    TempDir work;
    const fs::path data = work.path / "data";
    {
        InstanceClaim first = claim_instance(data, work.path);
        ASSERT_TRUE(is_primary(first));
    }
    EXPECT_TRUE(is_primary(claim_instance(data, work.path)));
}

// A later start asks the first for its window and hears back; also from another runtime folder,
// also once the first save has made the data directory and the missing folders above it.
TEST(SingleInstance, ALaterStartAsksTheFirstToPresentItsWindow) {
    TempDir work;
    const fs::path data = work.path / "not" / "yet" / "data";
    fs::create_directory(work.path / "a");
    fs::create_directory(work.path / "b");
    InstanceClaim first = claim_instance(data, work.path / "a");
    ASSERT_TRUE(is_primary(first));
    Window window(first);
    fs::create_directories(data);  // the first save

    std::vector<std::string> asked;
    for (const auto& runtime : {work.path / "a", work.path / "b"}) {
        InstanceClaim second = claim_instance(data, runtime);
        ASSERT_TRUE(is_running(second)) << runtime;
        for (std::string id : {std::string(), std::string("launcher-42_TIME1234")}) {
            EXPECT_EQ(ask_to_present(std::get<RunningInstance>(second), id), PresentOutcome::Presented);
            asked.push_back(id);
        }
    }
    EXPECT_EQ(window.seen(), asked);
}

// A first start that is stopped (or whose window hangs) takes the request but never answers:
// the later start gives up within its bound. One that is gone cannot be reached.
TEST(SingleInstance, ALaterStartGivesUpOnAFirstThatDoesNotAnswer) {
    TempDir work;
    const fs::path data = work.path / "data";
    InstanceClaim first = claim_instance(data, work.path);  // listens, serves nothing
    ASSERT_TRUE(is_primary(first));
    InstanceClaim second = claim_instance(data, work.path);
    ASSERT_TRUE(is_running(second));
    const auto t0 = Clock::now();
    EXPECT_EQ(ask_to_present(std::get<RunningInstance>(second), ""), PresentOutcome::NoAnswer);
    EXPECT_LT(Clock::now() - t0, 3s);

    RunningInstance running = std::get<RunningInstance>(second);
    first = RunningInstance{};
    EXPECT_EQ(ask_to_present(running, "", 200ms), PresentOutcome::Unreachable);
}

// Clients that connect and send nothing (a thousand), or send something else, never keep a
// real request from being answered at once.
TEST(SingleInstance, IdleClientsDoNotHoldTheWindow) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 2048 && files.rlim_max >= 2048) {
        files.rlim_cur = 2048;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    TempDir work;
    const fs::path data = work.path / "data";
    InstanceClaim first = claim_instance(data, work.path);
    ASSERT_TRUE(is_primary(first));
    const fs::path socket = std::get<PrimaryInstance>(first).socket_path;
    Window window(first);

    std::vector<local::UniqueFd> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(connect_to(socket));
        ASSERT_TRUE(idle.back()) << i;
    }
    for (const char* noise : {"raise\n", "present", std::string(8000, 'x').c_str()}) {
        idle.push_back(connect_to(socket));
        (void)!::send(idle.back().get(), noise, std::strlen(noise), MSG_NOSIGNAL);
    }
    InstanceClaim second = claim_instance(data, work.path);
    ASSERT_TRUE(is_running(second));
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        EXPECT_EQ(ask_to_present(std::get<RunningInstance>(second), "id"), PresentOutcome::Presented);
        EXPECT_LT(Clock::now() - t0, 1s);
    }
    EXPECT_EQ(window.seen().size(), 3u);
}

// Only the user's own data directory is used: one that another user owns, or that every user
// can write, is refused with the reason; a link does not hide it.
TEST(SingleInstance, ADataDirectoryThatIsNotTheUsersOwnIsRefused) {
    TempDir work;
    const fs::path w = work.path;
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* refusal;  // nullptr: used
    } cases[] = {
        {"open", 0777, ::geteuid(), "can be written by every user"},
        {"sticky", 01777, ::geteuid(), "can be written by every user"},
        {"group", 0770, ::geteuid(), nullptr},
        {"private", 0700, ::geteuid(), nullptr},
        {"foreign", 0700, 65534, "belongs to another user"},
        {"foreign-open", 0777, 65534, "belongs to another user"},
    };
    for (const auto& c : cases) {
        if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // only root can give a folder away
        const fs::path dir = w / c.name;
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        fs::create_directory_symlink(dir, w / (std::string(c.name) + "-link"));
        for (const fs::path& spelling : {dir, w / (std::string(c.name) + "-link")}) {
            InstanceClaim claim = claim_instance(spelling, w);
            if (!c.refusal) {
                EXPECT_TRUE(is_primary(claim)) << spelling;
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<RefusedDataDir>(claim)) << spelling;
            EXPECT_EQ(std::get<RefusedDataDir>(claim).text,
                      "the data directory " + spelling.string() + " " + c.refusal + "; Ostrel does not use it");
        }
    }
}

// A socket at the running program's place that another user's program holds (planted in a
// folder that others could write) is never asked, nor believed.
TEST(SingleInstance, AListenerOfAnotherUserIsNotAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    TempDir work("ostrel-test", "/tmp");  // a place the other user can reach
    const fs::path open = work.path / "open";
    fs::create_directory(open);
    ASSERT_EQ(::chmod(work.path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const fs::path socket = open / "ostrel.sock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other user: answers "1" to whatever comes.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
            ::_exit(3);
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) ::_exit(0);
            (void)!::write(c, "1", 1);
            ::close(c);
        }
    }
    ::close(ready[1]);
    char r = 0;
    const bool listening = ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    if (listening) {
        EXPECT_EQ(ask_to_present(RunningInstance{{}, socket}, ""), PresentOutcome::OtherUser);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(listening) << "the other user's listener did not start";
}

}  // namespace
}  // namespace ostrel::host

namespace ostrel::host {
namespace {

TEST(PresentRequest, OnlyAWholeRequestLineCounts) {
    struct Case {
        std::string_view received;
        std::optional<std::string> id;
    } cases[] = {
        {"present\n", ""},
        {"present id-1_TIME5\n", "id-1_TIME5"},
        {"present a b\nmore", "a b"},
        {"present", std::nullopt},
        {"present id", std::nullopt},
        {"present \n", std::nullopt},
        {"presently\n", std::nullopt},
        {"raise\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_present_request(c.received), c.id) << c.received;
}

}  // namespace
}  // namespace ostrel::host
