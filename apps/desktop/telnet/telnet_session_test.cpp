// Telnet sessions through the dispatcher: against a scripted server on 127.0.0.1 for the exact
// bytes on the wire, and against real busybox and inetutils telnetd for a shell on the far side.
#include "lib/base64.hpp"
#include "sessions/session_kinds.hpp"
#include "telnet_peer.hpp"
#include "ostrel/testing/loopback_listener.hpp"
#include "testing/headless_host.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace ostrel;
using test::HeadlessHost;
using namespace std::chrono_literals;

namespace {

std::string b64(std::string_view s) { return base64_encode(Bytes(s.begin(), s.end())); }
Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

// A data directory of the test's own, so session logs never mix.
struct DataDir {
    DataDir() : path(std::filesystem::temp_directory_path() / ("ostrel-telnet-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
        ::setenv("OSTREL_DATA_DIR", path.c_str(), 1);
    }
    ~DataDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// Refused connect once, so the runtime's reactor and resolver (kept for the process) exist before
// descriptors are counted.
void warm_up(HeadlessHost& host) {
    std::uint16_t port;
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(fd);
    }
    host.call("telnet_connect", {{"opts", {{"host", "127.0.0.1"}, {"port", port}, {"cols", 80}, {"rows", 24}}}});
}

std::size_t open_fd_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// One connection on 127.0.0.1, scripted by the test with blocking calls.
class ScriptedServer {
public:
    ScriptedServer() {
        listener_ = ostrel::test::listen_on_loopback(port);
    }
    ~ScriptedServer() {
        if (conn_ >= 0) ::close(conn_);
        ::close(listener_);
    }
    void accept_one() { conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }
    // Before accept_one: the accepted connection takes at most about this much unread.
    void limit_receive_buffer(int bytes) { ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
    void send(const Bytes& b) {
        std::size_t off = 0;
        while (off < b.size()) {
            ssize_t n = ::send(conn_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    void send(std::string_view s) { send(Bytes(s.begin(), s.end())); }
    // Exactly n bytes, or what came before the time-out.
    Bytes read(std::size_t n, std::chrono::milliseconds timeout = 10s) {
        Bytes out;
        auto until = std::chrono::steady_clock::now() + timeout;
        while (out.size() < n) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buf[4096];
            ssize_t got = ::recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    bool silent_for(std::chrono::milliseconds d) {
        pollfd p{conn_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
    }
    void close_connection() {
        ::close(conn_);
        conn_ = -1;
    }
    // Sends a line over and over until the connection fails (the client closed it).
    void flood_until_closed() {
        std::string lines;
        while (lines.size() < 64 * 1024) lines += "flood of lines\r\n";
        while (::send(conn_, lines.data(), lines.size(), MSG_NOSIGNAL) > 0) {
        }
    }
    // Ends the connection for a thread still blocked on it.
    void shut_down() { ::shutdown(conn_, SHUT_RDWR); }
    // Sends back everything it reads, each piece whole before the next read, until the client
    // closes: a peer that blocks on its own output when the client stops reading.
    void echo_until_closed() {
        std::vector<std::uint8_t> buf(64 * 1024);
        for (;;) {
            ssize_t got = ::recv(conn_, buf.data(), buf.size(), 0);
            if (got <= 0) return;
            send(Bytes(buf.begin(), buf.begin() + got));
        }
    }
    std::uint16_t port = 0;

private:
    int listener_ = -1;
    int conn_ = -1;
};

Json connect_opts(std::uint16_t port, std::uint32_t cols = 80, std::uint32_t rows = 24) {
    return {{"opts", {{"host", "127.0.0.1"}, {"port", port}, {"cols", cols}, {"rows", rows}}}};
}

std::string decoded(const test::Event& e) {
    auto d = std::get<Bytes>(base64_decode(e.payload.get<std::string>()));
    return std::string(d.begin(), d.end());
}

std::string output_of(HeadlessHost& host, const std::string& id) {
    std::string all;
    for (const auto& e : host.events_named("telnet-data-" + id)) all += decoded(e);
    return all;
}

// Each event is decoded once: the wait looks again after every event, under the host's lock
// (which holds up the events behind it), and decoding all of a flood's output each time made a
// wait for its last line take minutes.
bool output_contains(HeadlessHost& host, const std::string& id, std::string_view needle,
                     std::chrono::milliseconds timeout = 15s) {
    const std::string name = "telnet-data-" + id;
    std::string all;
    std::size_t next = 0;
    return host.wait_until(
        [&](const std::vector<test::Event>& events) {
            const std::size_t from = all.size() > needle.size() ? all.size() - needle.size() : 0;
            for (; next < events.size(); ++next)
                if (events[next].name == name) all += decoded(events[next]);
            return all.find(needle, from) != std::string::npos;
        },
        timeout);
}

// Each test has a data folder, a host and a scripted server of its own.
class TelnetSession : public ::testing::Test {
protected:
    // Connects to the scripted server, which takes the connection: the answer, or none in time.
    std::optional<test::Answer> connect(const Json& opts) {
        auto answer = host.call_async("telnet_connect", opts);
        server.accept_one();
        return answer(10s);
    }
    // The id of a session connected at 80 x 24, or "" (the failure reported).
    std::string start() {
        auto started = connect(connect_opts(server.port));
        EXPECT_TRUE(started && started->ok) << (started ? started->value.dump() : "no answer");
        return started && started->ok ? started->value["sessionId"].get<std::string>() : std::string();
    }

    DataDir data;
    HeadlessHost host;
    ScriptedServer server;
};

}  // namespace

TEST_F(TelnetSession, NegotiatesOnTheWireInOrder) {
    auto started = connect(connect_opts(server.port, 0, 1));
    ASSERT_TRUE(started && started->ok) << (started ? started->value.dump() : "no answer");
    const std::string id = started->value["sessionId"];
    EXPECT_EQ(started->value.size(), 1u);  // no logFile without a log

    // A greeting waits until the first command; nothing is offered on connecting.
    server.send("hello ");
    EXPECT_TRUE(server.silent_for(200ms));
    EXPECT_TRUE(host.events_named("telnet-data-" + id).empty());

    // The first command is a write: the typed bytes (0xFF doubled, CR alone) go out before the greeting is read.
    ASSERT_TRUE(host.call("telnet_write", {{"id", id}, {"dataB64", b64("a\xff\r")}}).ok);
    EXPECT_EQ(server.read(4), B({'a', 0xFF, 0xFF, '\r'}));
    ASSERT_TRUE(output_contains(host, id, "hello "));

    // The stored size was raised to 2 x 2 at connect; DO NAWS is answered with it. The reply
    // of a read is written before that read's data is passed on.
    server.send(Bytes{0xFF, 0xFD, 0x1F, 'x'});
    EXPECT_EQ(server.read(12), B({0xFF, 0xFB, 0x1F, 0xFF, 0xFA, 0x1F, 0, 2, 0, 2, 0xFF, 0xF0}));
    ASSERT_TRUE(output_contains(host, id, "hello x"));

    // Later resizes send NAWS as received (limited, not raised) and store the raised size.
    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 100000}, {"rows", 50}}).ok);
    EXPECT_EQ(server.read(11), B({0xFF, 0xFA, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 50, 0xFF, 0xF0}));
    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 1}, {"rows", 1}}).ok);
    EXPECT_EQ(server.read(9), B({0xFF, 0xFA, 0x1F, 0, 1, 0, 1, 0xFF, 0xF0}));
    server.send(Bytes{0xFF, 0xFD, 0x1F, 0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0});
    Bytes ttype{0xFF, 0xFA, 0x18, 0x00};
    for (char ch : std::string_view("xterm-256color")) ttype.push_back(static_cast<std::uint8_t>(ch));
    ttype.insert(ttype.end(), {0xFF, 0xF0});
    Bytes expected = B({0xFF, 0xFB, 0x1F, 0xFF, 0xFA, 0x1F, 0, 2, 0, 2, 0xFF, 0xF0});
    expected.insert(expected.end(), ttype.begin(), ttype.end());
    EXPECT_EQ(server.read(expected.size()), expected);

    server.close_connection();
    auto closed = host.wait_event("telnet-closed-" + id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload, "connection closed");
}

TEST_F(TelnetSession, FirstResizeSendsNothingAndIsUsedForNaws) {
    const std::string id = start();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 100}, {"rows", 30}}).ok);
    EXPECT_TRUE(server.silent_for(200ms));
    server.send(Bytes{0xFF, 0xFD, 0x1F});
    EXPECT_EQ(server.read(12), B({0xFF, 0xFB, 0x1F, 0xFF, 0xFA, 0x1F, 0, 100, 0, 30, 0xFF, 0xF0}));
    ASSERT_TRUE(host.call("telnet_disconnect", {{"id", id}}).ok);
    auto closed = host.wait_event("telnet-closed-" + id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload, "closed by user");
    EXPECT_TRUE(server.read(1, 5s).empty());  // the connection was closed
}

// A hostile server opens a subnegotiation and never ends it: the client keeps up with the flood
// without holding on to it, and answers the usual way once it does end.
TEST_F(TelnetSession, EndlessSubnegotiationDoesNotGrowMemory) {
    const std::string id = start();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);

    auto rss_kb = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    server.send(Bytes{0xFF, 0xFA, 0x18, 0x01});
    Bytes chunk(1 << 20, 'x');
    const long before = rss_kb();
    for (int i = 0; i < 128; ++i) server.send(chunk);
    server.send(Bytes{0xFF, 0xF0, 'o', 'k'});
    ASSERT_TRUE(output_contains(host, id, "ok", 60s));
    EXPECT_EQ(output_of(host, id), "ok");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps freed memory in quarantine
    EXPECT_LT(rss_kb() - before, 32 * 1024) << "128 MiB of subnegotiation were held";
#else
    (void)before;
#endif
    EXPECT_EQ(server.read(20).size(), 20u);  // the terminal-type answer
    ASSERT_TRUE(host.call("telnet_disconnect", {{"id", id}}).ok);
    ASSERT_TRUE(host.wait_event("telnet-closed-" + id));
}

// A peer that greets and never reads: 8 MB of input fill both sides' buffers, and the close still
// ends the session at once, resetting the socket with the input it could not send.
TEST_F(TelnetSession, CloseEndsASessionWhosePeerStoppedReading) {
    warm_up(host);
    server.limit_receive_buffer(64 * 1024);
    const std::size_t fds_before = open_fd_count();
    const std::string id = start();
    ASSERT_FALSE(id.empty());
    server.send("hello ");
    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    ASSERT_TRUE(output_contains(host, id, "hello "));
    const std::string paste(8 << 20, 'p');
    ASSERT_TRUE(host.call("telnet_write", {{"id", id}, {"dataB64", b64(paste)}}).ok);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.call("telnet_write", {{"id", id}, {"dataB64", b64("\x03")}}).ok);
    std::this_thread::sleep_for(300ms);  // the session is now waiting on a full socket

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.call("telnet_disconnect", {{"id", id}}, 2s).ok);
    auto closed = host.wait_event("telnet-closed-" + id, 2s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload, "closed by user");
    // The client's socket is gone (the server's accepted one stays until the test ends).
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() - t0 < 2s) {
        gone = open_fd_count() == fds_before + 1;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << open_fd_count() << " descriptors, " << fds_before + 1 << " expected";
}

// 20 MB into a peer that echoes everything: input goes out in slices with the echo read between
// them, so neither side ever waits on the other for good, and the echo comes back whole, in order.
TEST_F(TelnetSession, LargeWriteIntoAnEchoingPeerGetsItsWholeEcho) {
    const std::string id = start();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    std::thread echo([&] { server.echo_until_closed(); });

    std::string paste(20 << 20, 0);
    for (std::size_t i = 0; i < paste.size(); ++i) paste[i] = i % 81 == 80 ? '\n' : static_cast<char>('a' + i % 26);
    ASSERT_TRUE(host.call("telnet_write", {{"id", id}, {"dataB64", b64(paste)}}).ok);
    const bool whole = host.wait_until(
        [&](const std::vector<test::Event>& events) {
            std::size_t bytes = 0;
            for (const auto& e : events) {
                if (e.name != "telnet-data-" + id) continue;
                const auto& text = e.payload.get_ref<const std::string&>();
                const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
                bytes += text.size() / 4 * 3 - pad;
            }
            return bytes >= paste.size();
        },
        120s);
    EXPECT_TRUE(whole);
    const std::string echoed = output_of(host, id);
    EXPECT_EQ(echoed.size(), paste.size());
    EXPECT_TRUE(echoed == paste) << "the echo differs from the input";
    ASSERT_TRUE(host.call("telnet_disconnect", {{"id", id}}).ok);
    ASSERT_TRUE(host.wait_event("telnet-closed-" + id));
    echo.join();
}

// The page has given no credit back (a page far behind): the server's flood fills every queue up
// to the session, yet a typed Ctrl+C reaches the server at once. Once the page catches up every
// byte of the flood arrives, in order. Before, the session waited for the page with the key
// queued behind it.
TEST_F(TelnetSession, KeysReachThePeerWhileOutputWaitsForThePage) {
    const std::string id = start();
    ASSERT_FALSE(id.empty());
    const std::string event = "telnet-data-" + id;
    host.app().credit().take(event, std::size_t{1} << 40);
    std::string flood(8 << 20, 0);
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = i % 61 == 60 ? '\n' : static_cast<char>('A' + i % 23);
    flood += "end of the flood";
    std::thread sender([&] { server.send(flood); });
    ASSERT_TRUE(host.call("telnet_write", {{"id", id}, {"dataB64", b64("x")}}).ok);
    EXPECT_EQ(server.read(1), B({'x'}));
    std::this_thread::sleep_for(500ms);  // the event channel fills and the connection backs up
    ASSERT_TRUE(host.call("telnet_write", {{"id", id}, {"dataB64", b64("\x03")}}).ok);
    EXPECT_EQ(server.read(1, 5s), B({3})) << "the key waited behind the output";

    host.app().credit().give(event, std::size_t{1} << 40);
    sender.join();
    EXPECT_TRUE(output_contains(host, id, "end of the flood", 60s));
    EXPECT_TRUE(output_of(host, id) == flood) << "the flood arrived changed";
    ASSERT_TRUE(host.call("telnet_disconnect", {{"id", id}}).ok);
    ASSERT_TRUE(host.wait_event("telnet-closed-" + id));
}

// The server floods and the user closes: the connection ends at once, whether the page keeps up
// or is far behind (Closed then follows once the page has room). Before, a page far behind held
// the connection open until it caught up.
TEST_F(TelnetSession, CloseDuringAFloodEndsTheConnectionAtOnce) {
    for (bool page_behind : {false, true}) {
        SCOPED_TRACE(page_behind ? "page behind" : "page keeping up");
        ScriptedServer flooding;
        auto started = host.call_async("telnet_connect", connect_opts(flooding.port));
        flooding.accept_one();
        auto answer = started(10s);
        ASSERT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
        const std::string id = answer->value["sessionId"];
        const std::string event = "telnet-data-" + id;
        if (page_behind) host.app().credit().take(event, std::size_t{1} << 40);
        ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
        std::atomic<bool> ended{false};
        std::thread flood([&] {
            flooding.flood_until_closed();
            ended = true;
        });
        // Behind, the event channel fills and the connection backs up.
        if (page_behind) std::this_thread::sleep_for(500ms);
        else EXPECT_TRUE(output_contains(host, id, "flood"));

        EXPECT_TRUE(host.call("telnet_disconnect", {{"id", id}}, 2s).ok);
        // A fault bound, not a speed test: the connection ends in milliseconds.
        for (int i = 0; i < 60 && !ended; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(ended) << "the connection stayed open after the close";
        if (page_behind) host.app().credit().give(event, std::size_t{1} << 40);
        auto closed = host.wait_event("telnet-closed-" + id, 10s);
        EXPECT_EQ(closed ? closed->payload : Json("no closed event"), "closed by user");
        flooding.shut_down();  // ends a flood still sending after a failed check
        flood.join();
    }
}

TEST_F(TelnetSession, ConnectFailuresAnswerAndRegisterNothing) {
    std::uint16_t closed_port;
    {
        ScriptedServer gone;  // a port that was just free
        closed_port = gone.port;
    }
    auto refused = host.call("telnet_connect", connect_opts(closed_port));
    EXPECT_EQ(refused.error(), "connection failed: Connection refused");
    EXPECT_EQ(host.call("telnet_connect", {{"opts", {{"host", "127.0.0.1"}, {"port", 23}, {"cols", 80}}}}).error(),
              "invalid args `opts` for command `telnet_connect`: missing field `rows`");
    EXPECT_EQ(host.call("telnet_connect", {{"opts", 5}}).error(),
              "invalid args `opts` for command `telnet_connect`: invalid type: integer `5`, expected struct "
              "TelnetConnectOpts");
    EXPECT_TRUE(host.events().empty());
}

TEST_F(TelnetSession, LogFailureDropsTheNewSession) {
    std::ofstream(data.path / "logs") << "a file where the logs folder should be";
    auto opts = connect_opts(server.port);
    opts["opts"]["log"] = true;
    auto reply = connect(opts);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error().rfind("log dir: ", 0), 0u) << reply->value.dump();
    EXPECT_TRUE(server.read(1, 5s).empty());  // the session task ended and closed the connection
    EXPECT_TRUE(host.events().empty());
}

// Real servers with a shell behind them: each test starts its own, with a data folder and a host
// of its own, and counts this process's descriptors once the host has connected before.
class TelnetServers : public ::testing::TestWithParam<test::TelnetPeer::Kind> {
protected:
    void SetUp() override {
        if (!peer) GTEST_SKIP() << why_not;
        warm_up(host);
        fds_before = open_fd_count();
    }

    std::string why_not;
    std::optional<test::TelnetPeer> peer = test::TelnetPeer::start(GetParam(), why_not);
    DataDir data;
    HeadlessHost host;
    std::size_t fds_before = 0;
};

TEST_P(TelnetServers, ShellSessionFromStartToExit) {
    auto opts = connect_opts(peer->port());
    opts["opts"]["log"] = true;
    auto started = host.call("telnet_connect", opts);
    ASSERT_TRUE(started.ok) << started.value.dump();
    const std::string id = started.value["sessionId"];
    const std::string log_file = started.value["logFile"];

    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 100}, {"rows", 30}}).ok);
    auto run = [&](std::string_view line) {
        return host.call("telnet_write", {{"id", id}, {"dataB64", b64(std::string(line) + "\r")}}).ok;
    };
    ASSERT_TRUE(run("stty size; echo T=$TERM; printf 'A\\377B\\n'"));
    EXPECT_TRUE(output_contains(host, id, "30 100"));
    if (GetParam() == test::TelnetPeer::Kind::Inetutils) {
        EXPECT_TRUE(output_contains(host, id, "T=xterm-256color"));
    }
    EXPECT_TRUE(output_contains(host, id, "A\xff" "B"));
    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 120}, {"rows", 40}}).ok);
    ASSERT_TRUE(run("stty size"));
    EXPECT_TRUE(output_contains(host, id, "40 120"));

    ASSERT_TRUE(run("exit"));
    auto closed = host.wait_event("telnet-closed-" + id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload, "connection closed");
    ASSERT_TRUE(host.wait_until([&](auto&) { return !host.app().state<TelnetState>()->sessions.contains(id); }, 1s) ||
                !host.app().state<TelnetState>()->sessions.contains(id));

    // The log holds exactly the output that was emitted, then the close line.
    std::string log;
    {
        std::ifstream in(log_file, std::ios::binary);
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto body_start = log.find("===\r\n") + 5;
    auto close_at = log.rfind("\r\n=== session closed (connection closed)");
    ASSERT_NE(close_at, std::string::npos);
    EXPECT_EQ(log.substr(body_start, close_at - body_start), output_of(host, id));

    for (int i = 0; i < 200 && open_fd_count() != fds_before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_P(TelnetServers, DisconnectClosesByUser) {
    auto started = host.call("telnet_connect", connect_opts(peer->port()));
    ASSERT_TRUE(started.ok) << started.value.dump();
    const std::string id = started.value["sessionId"];
    ASSERT_TRUE(host.call("telnet_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    ASSERT_TRUE(host.call("telnet_write", {{"id", id}, {"dataB64", b64("echo rea''dy\r")}}).ok);
    ASSERT_TRUE(output_contains(host, id, "ready"));
    ASSERT_TRUE(host.call("telnet_disconnect", {{"id", id}}).ok);
    auto closed = host.wait_event("telnet-closed-" + id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload, "closed by user");
    // The reader unregisters the session just after emitting the closed event.
    std::string refused;
    for (int i = 0; i < 200 && refused != "no such session: " + id; ++i) {
        if (i) std::this_thread::sleep_for(10ms);
        refused = host.call("telnet_write", {{"id", id}, {"dataB64", ""}}).error();
    }
    EXPECT_EQ(refused, "no such session: " + id);
    for (int i = 0; i < 200 && open_fd_count() != fds_before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(open_fd_count(), fds_before);
}

INSTANTIATE_TEST_SUITE_P(Peers, TelnetServers,
                         ::testing::Values(test::TelnetPeer::Kind::Busybox, test::TelnetPeer::Kind::Inetutils),
                         [](const auto& info) {
                             return info.param == test::TelnetPeer::Kind::Busybox ? "Busybox" : "Inetutils";
                         });
