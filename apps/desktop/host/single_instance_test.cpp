#include "host/present_server.hpp"
#include "host/single_instance.hpp"
#include "lib/data_dir.hpp"
#include "lib/store_file.hpp"
#include "ostrel/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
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
#include <fstream>
#include <functional>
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

// The claim, with the claim folder below the test's own folder, as a start whose state folder
// is there makes it.
InstanceClaim claim(const fs::path& data, const fs::path& work, const std::optional<fs::path>& runtime) {
    return claim_instance(data, work / "state" / "ostrel", runtime);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every plain file, link and socket below `root`, as paths relative to it.
std::vector<fs::path> files_below(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->symlink_status(ec).type() != fs::file_type::directory) found.push_back(it->path().lexically_relative(root));
    std::sort(found.begin(), found.end());
    return found;
}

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
            InstanceClaim first = claim(c.first, w, w / "run-a");
            ASSERT_TRUE(is_primary(first)) << c.first;
            EXPECT_GE(std::get<PrimaryInstance>(first).listener.get(), 0);
            InstanceClaim second = claim(c.second, w, second_runtime);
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

    // Claiming creates no folder: neither the data directory nor a missing folder above it; and
    // no file outside the claim folder and the runtime folders.
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(w / "real" / "d"));
    EXPECT_FALSE(fs::exists(w / "not-yet"));
    for (const auto& file : files_below(w)) {
        const auto top = *file.begin();
        EXPECT_TRUE(top == "state" || top == "run-a" || top == "run-b" || fs::is_symlink(w / file)) << file;
    }
    EXPECT_EQ(fs::status(w / "state" / "ostrel").permissions(), fs::perms::owner_all);
}

TEST(SingleInstance, TheClaimEndsWithItsHolder) {
    TempDir work;
    const fs::path data = work.path / "data";
    const fs::path claim_file = work.path / "state" / "ostrel" / (instance_key(data) + ".lock");
    {
        InstanceClaim first = claim(data, work.path, work.path);
        ASSERT_TRUE(is_primary(first));
        EXPECT_TRUE(fs::exists(claim_file));
    }
    InstanceClaim again = claim(data, work.path, work.path);
    ASSERT_TRUE(is_primary(again));
    // A holder that ends well takes its claim file and its socket with it.
    const fs::path socket = std::get<PrimaryInstance>(again).socket_path;
    EXPECT_TRUE(fs::exists(socket));
    release_instance(std::get<PrimaryInstance>(again));
    EXPECT_FALSE(fs::exists(claim_file));
    EXPECT_FALSE(fs::exists(socket));
    again = RunningInstance{};
    InstanceClaim next = claim(data, work.path, work.path);
    ASSERT_TRUE(is_primary(next));
    EXPECT_TRUE(is_running(claim(data, work.path, work.path)));
}

// A later start asks the first for its window and hears back; also from another runtime folder,
// also once the first save has made the data directory and the missing folders above it.
TEST(SingleInstance, ALaterStartAsksTheFirstToPresentItsWindow) {
    TempDir work;
    const fs::path data = work.path / "not" / "yet" / "data";
    fs::create_directory(work.path / "a");
    fs::create_directory(work.path / "b");
    InstanceClaim first = claim(data, work.path, work.path / "a");
    ASSERT_TRUE(is_primary(first));
    Window window(first);
    fs::create_directories(data);  // the first save

    std::vector<std::string> asked;
    for (const auto& runtime : {work.path / "a", work.path / "b"}) {
        InstanceClaim second = claim(data, work.path, runtime);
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
    InstanceClaim first = claim(data, work.path, work.path);  // listens, serves nothing
    ASSERT_TRUE(is_primary(first));
    InstanceClaim second = claim(data, work.path, work.path);
    ASSERT_TRUE(is_running(second));
    const auto t0 = Clock::now();
    EXPECT_EQ(ask_to_present(std::get<RunningInstance>(second), ""), PresentOutcome::NoAnswer);
    EXPECT_LT(Clock::now() - t0, 3s);

    RunningInstance running = std::get<RunningInstance>(second);
    first = RunningInstance{};
    EXPECT_EQ(ask_to_present(running, "", 200ms), PresentOutcome::Unreachable);
}

// Another program of the same user in a process of its own: `body` runs in it and answers one
// character, which result() gives; the process ends when this goes.
class OtherProgram {
public:
    explicit OtherProgram(const std::function<char()>& body) {
        int result[2], go[2];
        if (::pipe2(result, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(result[0]);
            ::close(go[1]);
            const char answer = body();
            (void)!::write(result[1], &answer, 1);
            char end = 0;
            (void)!::read(go[0], &end, 1);  // until the test lets it end
            std::_Exit(0);
        }
        ::close(result[1]);
        ::close(go[0]);
        result_.reset(result[0]);
        go_.reset(go[1]);
    }
    ~OtherProgram() { end(); }
    char result() {
        char answer = 0;
        return ::read(result_.get(), &answer, 1) == 1 ? answer : '?';
    }
    void end() {
        if (pid_ <= 0) return;
        go_.reset();
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    local::UniqueFd result_, go_;
};

// A program's run on `data`: its claim, and the data directory kept as start-up keeps it; 'c'
// when the claim is not its own.
char run_on(const fs::path& data, const fs::path& claims, const std::optional<fs::path>& runtime,
            const std::function<char()>& then) {
    static InstanceClaim claim;
    claim = claim_instance(data, claims, runtime);
    if (!is_primary(claim)) return 'c';
    auto& primary = std::get<PrimaryInstance>(claim);
    keep_data_dir(data, primary.data_dir, primary.dir_lock.release());
    return then();
}

Json tree_of(const std::string& name) { return Json{{"nodes", Json::array({Json{{"id", name}}})}}; }

// A data directory that is not there at start is claimed when the run makes it, at its first
// write: a later start with another claim folder and another runtime folder, or none (another
// login), gets no second program, whatever its spelling. A program that started before the
// folder was made finds it held at its first write, and writes nothing there; of two that make
// it at the same moment, one holds it and the other writes nothing.
TEST(SingleInstance, AFolderMadeAfterTheClaimIsClaimedWhenMade) {
    TempDir work;
    const fs::path w = work.path;
    for (const char* sub : {"run-a", "run-b"}) fs::create_directory(w / sub);
    const fs::path claims_a = w / "state-a" / "ostrel", claims_b = w / "state-b" / "ostrel";

    // The first program saves: the folder is made, private, and held from then on.
    const fs::path data = w / "data";
    fs::create_directory_symlink(data, w / "to-data");
    const fs::path spellings[] = {data, w / "to-data", w / "gone" / ".." / "data", w / "data" / ""};
    std::vector<std::string> keys_before;
    for (const auto& spelling : spellings) keys_before.push_back(instance_key(spelling));
    {
        OtherProgram first([&] {
            return run_on(data, claims_a, w / "run-a",
                          [&] { return save_store_file(connections_path(), tree_of("first")) ? 's' : 'y'; });
        });
        ASSERT_EQ(first.result(), 'y');
        EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
        // The key, and so the claim file and the socket, is the one the first start used.
        for (std::size_t i = 0; i < std::size(spellings); ++i)
            EXPECT_EQ(instance_key(spellings[i]), keys_before[0]) << spellings[i];
        EXPECT_EQ(keys_before, std::vector<std::string>(std::size(spellings), keys_before[0]));
        struct Later {
            fs::path dir, claims;
            std::optional<fs::path> runtime;
        } later[] = {
            {data, claims_b, w / "run-b"},
            {data, claims_b, std::nullopt},
            {w / "to-data", claims_b, w / "run-b"},
            {w / "gone" / ".." / "data", claims_b, std::nullopt},
            {data, claims_a, w / "run-a"},
            {data, claims_b, w / "run-a"},
        };
        for (const auto& l : later)
            EXPECT_TRUE(is_running(claim_instance(l.dir, l.claims, l.runtime)))
                << l.dir << " " << l.claims << " " << l.runtime.value_or("no runtime folder");
        // A whole start: it finds no window to ask, and is no program.
        const StartOutcome start = start_instance(data, claims_b, std::nullopt, "", 1s);
        ASSERT_TRUE(std::holds_alternative<PresentOutcome>(start));
        EXPECT_EQ(std::get<PresentOutcome>(start), PresentOutcome::Unreachable);
    }
    EXPECT_TRUE(is_primary(claim_instance(data, claims_b, w / "run-b"))) << "once the first has ended";

    // The second started before the folder was there: both run; the first to save makes and
    // holds it, and the other's saves fail with the reason, leaving the first's file as it is.
    const fs::path later_made = w / "later-made";
    InstanceClaim second = claim_instance(later_made, claims_b, w / "run-b");
    ASSERT_TRUE(is_primary(second));
    {
        OtherProgram first([&] {
            return run_on(later_made, claims_a, w / "run-a",
                          [&] { return save_store_file(connections_path(), tree_of("first")) ? 's' : 'y'; });
        });
        ASSERT_EQ(first.result(), 'y');
        auto& primary = std::get<PrimaryInstance>(second);
        keep_data_dir(later_made, primary.data_dir, primary.dir_lock.release());
        const std::string saved = read_text(later_made / "connections.json");
        for (int i = 0; i < 2; ++i) {
            const auto error = save_store_file(connections_path(), tree_of("second"));
            ASSERT_TRUE(error);
            EXPECT_NE(error->find("is in use by another Ostrel program"), std::string::npos) << *error;
            EXPECT_EQ(read_text(later_made / "connections.json"), saved);
            first.end();  // and once it has ended, this run's view of the folder is still not the truth
        }
    }
    keep_data_dir({}, {});

    // Two make it at the same moment.
    for (int round = 0; round < 10; ++round) {
        const fs::path both = w / ("both-" + std::to_string(round));
        int start[2];
        ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
        auto make = [&](const fs::path& claims, const fs::path& runtime) {
            return [&, claims, runtime] {
                return run_on(both, claims, runtime, [&] {
                    ::close(start[1]);
                    char go = 0;
                    (void)!::read(start[0], &go, 1);  // both go when the test closes its end
                    return hold_data_dir_for_write(both / "connections.json") ? 'n' : 'y';
                });
            };
        };
        OtherProgram a(make(claims_a, w / "run-a")), b(make(claims_b, w / "run-b"));
        ::close(start[1]);
        ::close(start[0]);
        const char ra = a.result(), rb = b.result();
        EXPECT_TRUE((ra == 'y' && rb == 'n') || (ra == 'n' && rb == 'y')) << round << ": " << ra << rb;
    }
}

// A start that meets a program that is ending (its window closed, or SIGTERM) waits for its end
// and then starts: whichever of its claims it met, also when its request came as the holder
// began to end and was never answered. Only a program that runs and does not answer is reported
// as such, at once; one that does not end within the wait is reported as ending.
TEST(SingleInstance, AStartWaitsForAProgramThatIsEnding) {
    TempDir work;
    const fs::path w = work.path;
    for (const char* sub : {"run-a", "run-b", "data"}) fs::create_directory(w / sub);
    const fs::path data = w / "data";
    const fs::path claims_a = w / "state-a" / "ostrel", claims_b = w / "state-b" / "ostrel";

    struct Case {
        const char* what;
        fs::path claims;
        std::optional<fs::path> runtime;
        std::chrono::milliseconds announce_after;  // negative: never
        std::chrono::milliseconds end_after;        // negative: never
        std::optional<PresentOutcome> outcome;      // nothing: the start claims
    } cases[] = {
        {"the same folders", claims_a, w / "run-a", 0ms, 400ms, std::nullopt},
        // A wind-down that takes longer than a request is waited for (saves of a few seconds).
        {"a long wind-down", claims_a, w / "run-a", 0ms, 2800ms, std::nullopt},
        {"another runtime folder", claims_a, w / "run-b", 0ms, 400ms, std::nullopt},
        {"no runtime folder", claims_a, std::nullopt, 0ms, 400ms, std::nullopt},
        {"another claim folder", claims_b, w / "run-a", 0ms, 2800ms, std::nullopt},
        {"a request taken as it began to end", claims_a, w / "run-a", 300ms, 800ms, std::nullopt},
        {"one that runs and does not answer", claims_a, w / "run-a", -1ms, -1ms, PresentOutcome::NoAnswer},
        {"one that does not end within the wait", claims_a, w / "run-a", 0ms, -1ms, PresentOutcome::Ending},
    };
    for (const auto& c : cases) {
        InstanceClaim first = claim_instance(data, claims_a, w / "run-a");
        ASSERT_TRUE(is_primary(first)) << c.what;
        auto& holder = std::get<PrimaryInstance>(first);
        if (c.announce_after == 0ms) announce_ending(holder);
        std::thread ender([&] {
            if (c.announce_after > 0ms) {
                std::this_thread::sleep_for(c.announce_after);
                announce_ending(holder);
            }
            if (c.end_after < 0ms) return;
            std::this_thread::sleep_for(c.end_after - std::max(c.announce_after, 0ms));
            release_instance(holder);
            holder = PrimaryInstance{};
        });
        const auto t0 = Clock::now();
        StartOutcome second = start_instance(data, c.claims, c.runtime, "", 3500ms);
        const auto took = Clock::now() - t0;
        ender.join();
        if (!c.outcome) {
            EXPECT_TRUE(std::holds_alternative<PrimaryInstance>(second)) << c.what;
            EXPECT_GE(took, c.end_after - 50ms) << c.what << ": it waited for the end";
        } else {
            ASSERT_TRUE(std::holds_alternative<PresentOutcome>(second)) << c.what;
            EXPECT_EQ(std::get<PresentOutcome>(second), *c.outcome) << c.what;
            // Not waited for: reported once the request is given up.
            if (*c.outcome == PresentOutcome::NoAnswer) {
                EXPECT_LT(took, 4s) << c.what;
            }
        }
        release_instance(holder);
        holder = PrimaryInstance{};
        if (auto* p = std::get_if<PrimaryInstance>(&second)) release_instance(*p);
    }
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
    InstanceClaim first = claim(data, work.path, work.path);
    ASSERT_TRUE(is_primary(first));
    const fs::path socket = std::get<PrimaryInstance>(first).socket_path;
    Window window(first);

    std::vector<local::UniqueFd> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(connect_to(socket));
        ASSERT_TRUE(idle.back()) << i;
    }
    for (const std::string& noise : {std::string("raise\n"), std::string("present"), std::string(8000, 'x')}) {
        idle.push_back(connect_to(socket));
        EXPECT_EQ(::send(idle.back().get(), noise.data(), noise.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(noise.size()));
    }
    InstanceClaim second = claim(data, work.path, work.path);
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
            InstanceClaim got = claim(spelling, w, w);
            if (!c.refusal) {
                EXPECT_TRUE(is_primary(got)) << spelling;
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<RefusedStart>(got)) << spelling;
            EXPECT_EQ(std::get<RefusedStart>(got).text,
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
        EXPECT_EQ(ask_to_present(RunningInstance{{}, socket, {}}, ""), PresentOutcome::OtherUser);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(listening) << "the other user's listener did not start";
}


// Runs `act` as another user (uid 65534) in a child that lives until stop(); `act` answers
// whether it did what it was asked.
struct OtherUser {
    explicit OtherUser(const std::function<bool()>& act) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || !act()) ::_exit(2);
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char r = 0;
        done = pid > 0 && ::read(ready[0], &r, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherUser() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    pid_t pid = -1;
    bool done = false;
};

// A data directory whose nearest folder is shared (a first run with OSTREL_DATA_DIR=/tmp/x/data,
// /tmp/x not yet made): a claim file that another user made there first, locked, or filled
// with the path of a socket of theirs changes nothing. Starts from two runtime folders still
// meet, the later one reaches the first window, and the other user's file is left alone.
TEST(SingleInstance, AClaimFileOfAnotherUserIsNeverTakenForOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir work("ostrel-test", "/tmp");
    ASSERT_EQ(::chmod(work.path.c_str(), 0755), 0);
    const fs::path shared = work.path / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (const char* sub : {"run-a", "run-b"}) fs::create_directory(work.path / sub);
    const fs::path data = shared / "x" / "data";
    const fs::path planted = shared / (".ostrel-" + instance_key(data) + ".lock");
    const std::string their_socket = (shared / ("ostrel-" + instance_key(data) + ".sock")).string() + "\n";

    struct Case {
        const char* what;
        std::function<bool()> act;
    } cases[] = {
        {"made", [&] { return local::UniqueFd(::open(planted.c_str(), O_RDWR | O_CREAT, 0644)).get() >= 0; }},
        {"locked",
         [&] {
             int fd = ::open(planted.c_str(), O_RDWR | O_CREAT, 0666);  // kept open: the lock lives
             return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
         }},
        {"filled",
         [&] {
             local::UniqueFd fd(::open(planted.c_str(), O_RDWR | O_CREAT, 0666));
             return fd && ::write(fd.get(), their_socket.data(), their_socket.size()) ==
                              static_cast<ssize_t>(their_socket.size());
         }},
    };
    for (const auto& c : cases) {
        fs::remove(planted);
        OtherUser other(c.act);
        ASSERT_TRUE(other.done) << c.what;
        const std::string before = read_text(planted);

        InstanceClaim first = claim(data, work.path, work.path / "run-a");
        ASSERT_TRUE(is_primary(first)) << c.what;
        Window window(first);
        InstanceClaim second = claim(data, work.path, work.path / "run-b");
        ASSERT_TRUE(is_running(second)) << c.what;
        EXPECT_EQ(ask_to_present(std::get<RunningInstance>(second), "id"), PresentOutcome::Presented) << c.what;
        EXPECT_EQ(window.seen().size(), 1u) << c.what;

        struct stat st {};
        ASSERT_EQ(::lstat(planted.c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_uid, 65534u) << c.what;
        EXPECT_EQ(read_text(planted), before) << c.what;
        EXPECT_EQ(files_below(shared), std::vector<fs::path>{planted.filename()}) << c.what;
    }
}

// Claim files that earlier versions made above the data directory (in the home folder, say) go:
// only plain files of the user's own, alone under their name, with what those versions wrote;
// anything else by that name stays. One that such a version still holds is its running claim.
TEST(SingleInstance, EarlierClaimFilesGoAndNothingElse) {
    TempDir work;
    const fs::path w = work.path;
    const fs::path data = w / "home" / ".local" / "share" / "ostrel";
    fs::create_directories(w / "home" / ".local");
    const std::string name = ".ostrel-" + instance_key(data) + ".lock";
    const std::string socket_line = "/run/user/1000/ostrel-" + instance_key(data) + ".sock\n";
    auto write = [](const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
    // Earlier claims: empty, and with the socket's path.
    write(w / "home" / ".local" / name, "");
    write(w / "home" / name, socket_line);
    // Not an earlier claim: other content, a link, a file with a second name, another key.
    write(w / name, "my notes\n");
    write(w / "notes", socket_line);
    write(w / "hard", socket_line);

    InstanceClaim first = claim(data, w, w);
    ASSERT_TRUE(is_primary(first));
    EXPECT_FALSE(fs::exists(w / "home" / ".local" / name));
    EXPECT_FALSE(fs::exists(w / "home" / name));
    EXPECT_EQ(read_text(w / name), "my notes\n");
    first = RunningInstance{};

    // A link by that name, and a file with a second name, are not removed.
    fs::create_symlink(w / "notes", w / "home" / name);
    fs::create_hard_link(w / "hard", w / "home" / ".local" / name);
    ASSERT_TRUE(is_primary(claim(data, w, w)));
    EXPECT_TRUE(fs::is_symlink(w / "home" / name));
    EXPECT_TRUE(fs::exists(w / "home" / ".local" / name));
    EXPECT_EQ(read_text(w / "notes"), socket_line);
    fs::remove(w / "home" / name);
    fs::remove(w / "home" / ".local" / name);

    // An earlier version that still runs holds its file: the start is a later one, and is led to
    // the socket written there.
    write(w / "home" / name, socket_line);
    local::UniqueFd held(::open((w / "home" / name).c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    InstanceClaim later = claim(data, w, w);
    ASSERT_TRUE(is_running(later));
    EXPECT_EQ(std::get<RunningInstance>(later).claim_path, w / "home" / name);
    EXPECT_TRUE(fs::exists(w / "home" / name));
}

// The claim folder is made private when missing and used only when it is the user's own and
// neither group nor others can write it: otherwise the start says why, and does not run.
TEST(SingleInstance, AClaimFolderThatIsNotPrivateEnoughRefusesTheStart) {
    TempDir work;
    const fs::path data = work.path / "data";
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* refusal;
    } cases[] = {
        {"private", 0700, ::geteuid(), nullptr},
        {"readable", 0755, ::geteuid(), nullptr},
        {"group", 0770, ::geteuid(), "others can write the folder"},
        {"open", 01777, ::geteuid(), "others can write the folder"},
        {"foreign", 0700, 65534, "the folder belongs to another user"},
    };
    for (const auto& c : cases) {
        if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
        const fs::path folder = work.path / c.name;
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        InstanceClaim got = claim_instance(data, folder, std::nullopt);
        if (!c.refusal) {
            EXPECT_TRUE(is_primary(got)) << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RefusedStart>(got)) << c.name;
        EXPECT_EQ(std::get<RefusedStart>(got).text,
                  "Ostrel cannot keep its claim on the data directory in " + folder.string() + ": " + c.refusal);
    }
    // Missing: made, with the folders above it, private.
    ASSERT_TRUE(is_primary(claim_instance(data, work.path / "new" / "state" / "ostrel", std::nullopt)));
    EXPECT_EQ(fs::status(work.path / "new" / "state" / "ostrel").permissions(), fs::perms::owner_all);
    EXPECT_TRUE(std::holds_alternative<RefusedStart>(claim_instance(data, "", std::nullopt)));
}

// A wait for later starts that fails (here: more descriptors to wait on than the process may
// have) is said on stderr and tried again: once it works again, a later start is answered.
TEST(SingleInstance, TheListenerLivesThroughAFailedWait) {
    TempDir work;
    const fs::path data = work.path / "data";
    InstanceClaim first = claim(data, work.path, work.path);
    ASSERT_TRUE(is_primary(first));
    const fs::path socket = std::get<PrimaryInstance>(first).socket_path;
    Window window(first);
    std::vector<local::UniqueFd> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(connect_to(socket));
    std::this_thread::sleep_for(300ms);  // all of them wait for their line now

    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    rlimit low = files;
    low.rlim_cur = 8;
    testing::internal::CaptureStderr();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    (void)!::send(idle[0].get(), "p", 1, MSG_NOSIGNAL);  // the server looks again, and fails
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    idle.clear();

    InstanceClaim second = claim(data, work.path, work.path);
    ASSERT_TRUE(is_running(second));
    EXPECT_EQ(ask_to_present(std::get<RunningInstance>(second), "after", 10s), PresentOutcome::Presented);
    EXPECT_EQ(window.seen(), std::vector<std::string>{"after"});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("waiting for later starts failed"), std::string::npos);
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
