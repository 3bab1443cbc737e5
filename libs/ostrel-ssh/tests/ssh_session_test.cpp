// The owner thread against a real OpenSSH server on 127.0.0.1.
#include "ostrel/ssh/open_ssh_session.hpp"
#include "ostrel/runtime.hpp"

#include "ostrel/ssh/testing/endless_ssh_server.hpp"
#include "sshd_fixture.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace ostrel;
using namespace ostrel::ssh;
using namespace std::chrono_literals;

std::variant<SshSession, SshError> open_blocking(Runtime& rt, SessionParams p) {
    std::promise<std::variant<SshSession, SshError>> done;
    auto fut = done.get_future();
    rt.spawn([](SessionParams p, std::promise<std::variant<SshSession, SshError>>& done) -> asio::awaitable<void> {
        done.set_value(co_await open_ssh_session(std::move(p)));
    }(std::move(p), done));
    return fut.get();
}

SessionParams params_for(const test::SshdServer& sshd, HostKeyVerifier verifier) {
    SessionParams p;
    p.host = "127.0.0.1";
    p.port = sshd.port();
    p.user = sshd.user();
    p.password = SecretBuffer(sshd.password());
    p.cols = 80;
    p.rows = 24;
    p.verifier = std::move(verifier);
    return p;
}

HostKeyVerifier trust_all(std::vector<ServerKey>* seen = nullptr) {
    return std::make_shared<const std::function<bool(std::string_view, std::uint16_t, const ServerKey&)>>(
        [seen](std::string_view, std::uint16_t, const ServerKey& k) {
            if (seen) seen->push_back(k);
            return true;
        });
}

// Output until `want` shows up, or until the session ends (then the reason is returned).
struct Drain {
    std::string output;
    std::optional<std::string> closed;
};
Drain read_until(Receiver<SessionEvent>& events, const std::string& want) {
    Drain d;
    while (auto ev = events.blocking_recv()) {
        if (auto* out = std::get_if<session::Output>(&*ev)) {
            d.output.append(out->bytes.begin(), out->bytes.end());
            if (!want.empty() && d.output.find(want) != std::string::npos) return d;
        } else {
            d.closed = std::get<session::Closed>(*ev).reason;
            return d;
        }
    }
    return d;
}

session::Write write_text(std::string_view s) { return session::Write{Bytes(s.begin(), s.end())}; }

TEST(SshSession, PresentsKeyHoldsOutputAndEndsWithExitStatus) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    std::vector<ServerKey> seen;
    auto opened = open_blocking(rt, params_for(sshd, trust_all(&seen)));
    ASSERT_TRUE(std::holds_alternative<SshSession>(opened)) << std::get<SshError>(opened).text();
    auto& s = std::get<SshSession>(opened);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].algorithm, sshd.host_key_type());
    EXPECT_EQ(seen[0].openssh, sshd.host_key_type() + " " + sshd.host_key_base64());
    EXPECT_EQ(seen[0].fingerprint, sshd.host_key_fingerprint());

    // Nothing reaches the reader before the first command, however long the shell has had.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(s.events.try_recv().has_value());

    ASSERT_EQ(s.commands.try_send(session::Resize{123, 45}), SendResult::Sent);
    ASSERT_EQ(s.commands.try_send(write_text("stty size; echo $TERM; exit 7\n")), SendResult::Sent);
    auto d = read_until(s.events, "");
    EXPECT_NE(d.output.find("45 123"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("xterm-256color"), std::string::npos) << d.output;
    EXPECT_EQ(d.closed, "exit status 7");
    EXPECT_FALSE(s.events.blocking_recv().has_value());  // Closed is the last event

    EXPECT_TRUE(wait_for_owner_threads(10s));
    EXPECT_FALSE(s.commands.is_open());
    // The server saw our disconnect.
    for (int i = 0; i < 100 && sshd.log().find(":11: ostrel session end") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(sshd.log().find(":11: ostrel session end"), std::string::npos) << sshd.log();
}

// Counts `piece` in `text`, the pieces not overlapping.
std::size_t count_of(const std::string& text, std::string_view piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// Nobody takes the session's output while `yes` floods it (a page far behind: the event channel
// is full): the user's Ctrl+C and the next command still reach the server at once. Before, the
// session waited for the reader with the keys queued behind it.
TEST(SshSession, KeysReachTheServerWhileOutputWaitsForTheReader) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    auto opened = open_blocking(rt, params_for(sshd, trust_all()));
    ASSERT_TRUE(std::holds_alternative<SshSession>(opened)) << std::get<SshError>(opened).text();
    auto& s = std::get<SshSession>(opened);
    const std::filesystem::path mark = sshd.dir() + ".stopped";
    std::filesystem::remove(mark);
    ASSERT_EQ(s.commands.try_send(write_text("yes\n")), SendResult::Sent);
    std::this_thread::sleep_for(1s);  // the event channel fills and the window is used up
    ASSERT_EQ(s.commands.try_send(write_text("\x03")), SendResult::Sent);
    ASSERT_EQ(s.commands.try_send(write_text("touch " + mark.string() + "; exit 3\n")), SendResult::Sent);
    // A fault bound: the key takes milliseconds; a session waiting for its reader never sends it.
    for (int i = 0; i < 200 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the command after Ctrl+C never ran while output waited";
    auto d = read_until(s.events, "");
    EXPECT_EQ(d.closed, "exit status 3");
    std::filesystem::remove(mark);
}

// The processes of the server's connections running `name`.
std::vector<pid_t> processes_named(const test::SshdServer& sshd, const std::string& name) {
    std::vector<pid_t> out;
    for (pid_t pid : sshd.connection_pids()) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) out.push_back(pid);
    }
    return out;
}

// The user closes while `yes` floods and nobody takes the output (a page far behind): the server
// ends the shell at once, without waiting until the page has room for Closed. Before, the
// session held the connection, and the shell ran on, until the page caught up.
TEST(SshSession, CloseWhileThePageIsBehindEndsTheShellAtOnce) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    auto opened = open_blocking(rt, params_for(sshd, trust_all()));
    ASSERT_TRUE(std::holds_alternative<SshSession>(opened)) << std::get<SshError>(opened).text();
    auto& s = std::get<SshSession>(opened);
    ASSERT_EQ(s.commands.try_send(write_text("yes\n")), SendResult::Sent);
    std::vector<pid_t> flooding;
    for (int i = 0; i < 100 && flooding.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        flooding = processes_named(sshd, "yes");
    }
    ASSERT_EQ(flooding.size(), 1u);
    std::this_thread::sleep_for(500ms);  // the event channel fills and the window is used up
    s.commands.close_with(session::Close{});
    // A fault bound, not a speed test: the shell ends in milliseconds.
    bool gone = false;
    for (int i = 0; i < 60 && !gone; ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream stat("/proc/" + std::to_string(flooding[0]) + "/stat");
        std::string line;
        gone = !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
    }
    EXPECT_TRUE(gone) << "the shell ran on while the page was behind";
    EXPECT_EQ(read_until(s.events, "").closed, "closed by user");
    EXPECT_TRUE(wait_for_owner_threads(10s));
}

// The shell ends while megabytes of its output still wait for the reader: every byte comes, in
// order, before the end.
TEST(SshSession, OutputKeptBackAtTheEndArrivesWholeBeforeClosed) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    auto opened = open_blocking(rt, params_for(sshd, trust_all()));
    ASSERT_TRUE(std::holds_alternative<SshSession>(opened)) << std::get<SshError>(opened).text();
    auto& s = std::get<SshSession>(opened);
    // 1,500,000 lines "y" (each "y\r\n" on the terminal), then a computed end line.
    ASSERT_EQ(s.commands.try_send(write_text("stty -echo; yes | head -c 3000000; echo END-$((6*7)); exit 5\n")),
              SendResult::Sent);
    std::this_thread::sleep_for(2s);  // the shell is done long before the reader takes anything
    auto d = read_until(s.events, "");
    EXPECT_EQ(d.closed, "exit status 5");
    EXPECT_EQ(count_of(d.output, "y\r\n"), 1'500'000u);
    const auto end = d.output.find("END-42");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(d.output.find("y\r\n", end), std::string::npos) << "the output came out of order";
}

// The output of `events` until Closed (its reason) or until `deadline` (nothing).
std::optional<std::string> closed_by(Receiver<SessionEvent>& events, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        auto ev = events.try_recv();
        if (!ev) {
            if (events.ended()) return std::nullopt;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (auto* closed = std::get_if<session::Closed>(&*ev)) return closed->reason;
    }
    return std::nullopt;
}

// A server that goes on sending after the shell's exit status: what it sends then still reaches
// the reader, but the user's close (or every command sender gone) ends the session at once, the
// reader going away too, and without either the session still ends within a bounded time. Before,
// the session went on for as long as the server sent.
TEST(SshSession, OutputAfterTheExitStatusEndsAtTheCloseAndWithinABound) {
    enum class Ending { Close, QueuedClose, PageGone, SendersGone, ReaderGone, None };
    for (Ending ending : {Ending::Close, Ending::QueuedClose, Ending::PageGone, Ending::SendersGone, Ending::ReaderGone,
                          Ending::None}) {
        SCOPED_TRACE(static_cast<int>(ending));
        test::EndlessSshServer server("left-behind", 4);
        Runtime rt(2, 1);
        SessionParams p;
        p.host = "127.0.0.1";
        p.port = server.port();
        p.user = "u";
        p.password = SecretBuffer(std::string("pw"));
        p.verifier = trust_all();
        auto opened = open_blocking(rt, std::move(p));
        ASSERT_TRUE(std::holds_alternative<SshSession>(opened)) << std::get<SshError>(opened).text();
        auto& s = std::get<SshSession>(opened);
        ASSERT_EQ(s.commands.try_send(session::Resize{80, 24}), SendResult::Sent);
        // The exit status came before the first byte: once output flows the session is ending.
        // The reader starts late, so the rest waits for room too; it comes whole, in order.
        std::this_thread::sleep_for(300ms);
        std::string text;
        std::uint64_t lines = 0;
        while (lines < 20'000) {
            auto ev = s.events.blocking_recv();
            ASSERT_TRUE(ev.has_value());
            auto* out = std::get_if<session::Output>(&*ev);
            ASSERT_TRUE(out) << "the session ended before the close: " << std::get<session::Closed>(*ev).reason;
            text.append(out->bytes.begin(), out->bytes.end());
            std::size_t at = 0;
            for (auto end = text.find("\r\n"); end != std::string::npos; at = end + 2, end = text.find("\r\n", at)) {
                ASSERT_EQ(text.substr(at, end - at), "left-behind " + std::to_string(lines)) << "the output came changed";
                ++lines;
            }
            text.erase(0, at);
        }

        const auto t0 = std::chrono::steady_clock::now();
        switch (ending) {
        case Ending::Close: s.commands.close_with(session::Close{}); break;
        case Ending::QueuedClose:
            s.commands.try_send(write_text("typed after the end\n"));
            s.commands.try_send(session::Close{});
            break;
        case Ending::PageGone: s.commands.close_with(session::Close{.page_gone = true}); break;
        case Ending::SendersGone: s.commands.reset(); break;
        case Ending::ReaderGone: s.events.reset(); break;
        case Ending::None: break;
        }
        // Fault bounds, not speed tests: a close takes milliseconds.
        if (ending == Ending::ReaderGone) {
            EXPECT_TRUE(wait_for_owner_threads(3s)) << "the session went on without its reader";
        } else {
            // The session had ended with the exit status: the close cut only the rest short.
            EXPECT_EQ(closed_by(s.events, t0 + (ending == Ending::None ? 15s : 3s)), "exit status 4");
            EXPECT_TRUE(wait_for_owner_threads(5s));
        }
        for (int i = 0; i < 100 && !server.ended(); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(server.ended()) << "the connection stayed open";
    }
}

std::string open_fds() {
    std::string out;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        out += e.path().filename().string() + "->" + std::filesystem::read_symlink(e.path(), ec).string() + "\n";
    }
    return out;
}

// Another thread of the process (a resolver, a thread on its way out) may hold a descriptor for
// a moment: a leak is what is still open once the process has had time to settle.
std::string open_fds_settling_to(const std::string& expected) {
    auto now = open_fds();
    for (int i = 0; i < 60 && now != expected; ++i) {
        std::this_thread::sleep_for(50ms);
        now = open_fds();
    }
    return now;
}

// A baseline: the listing once two in a row agree.
std::string stable_open_fds() {
    auto before = open_fds();
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(50ms);
        auto now = open_fds();
        if (now == before) break;
        before = std::move(now);
    }
    return before;
}

TEST(SshSession, CloseEndsAsUserAndLeavesNothingOpen) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    std::vector<std::string> fds;
    for (int round = 0; round < 2; ++round) {
        auto opened = open_blocking(rt, params_for(sshd, trust_all()));
        ASSERT_TRUE(std::holds_alternative<SshSession>(opened)) << std::get<SshError>(opened).text();
        auto& s = std::get<SshSession>(opened);
        s.commands.try_send(session::Close{});
        s.commands.try_send(write_text("never read\n"));
        auto d = read_until(s.events, "");
        EXPECT_EQ(d.closed, "closed by user");
        s = SshSession{};
        ASSERT_TRUE(wait_for_owner_threads(10s));
        fds.push_back(round == 0 ? stable_open_fds() : open_fds_settling_to(fds[0]));
    }
    EXPECT_EQ(fds[0], fds[1]);
}

TEST(SshSession, RejectedHostKeySendsNoAuthentication) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    auto refuse = std::make_shared<const std::function<bool(std::string_view, std::uint16_t, const ServerKey&)>>(
        [](std::string_view, std::uint16_t, const ServerKey&) { return false; });
    auto p = params_for(sshd, refuse);
    p.host = "localhost";
    auto opened = open_blocking(rt, std::move(p));
    ASSERT_TRUE(std::holds_alternative<SshError>(opened));
    const auto& err = std::get<SshError>(opened);
    EXPECT_EQ(err.kind(), SshError::Kind::HostKeyRejected);
    EXPECT_EQ(err.text(), "host key rejected for localhost:" + std::to_string(sshd.port()));
    EXPECT_TRUE(wait_for_owner_threads(10s));
    const auto fds = stable_open_fds();
    auto again = open_blocking(rt, params_for(sshd, refuse));
    EXPECT_TRUE(std::holds_alternative<SshError>(again));
    EXPECT_TRUE(wait_for_owner_threads(10s));
    EXPECT_EQ(open_fds_settling_to(fds), fds);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos) << sshd.log();
}

TEST(SshSession, SilentServerEndsByKeepalive) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    auto p = params_for(sshd, trust_all());
    // Long enough that a busy machine still answers every request in time.
    p.keepalive_interval = 1s;
    auto opened = open_blocking(rt, std::move(p));
    ASSERT_TRUE(std::holds_alternative<SshSession>(opened)) << std::get<SshError>(opened).text();
    auto& s = std::get<SshSession>(opened);
    s.commands.try_send(session::Resize{80, 24});
    s.commands.try_send(write_text("echo rea''dy\n"));
    ASSERT_FALSE(read_until(s.events, "ready").closed.has_value());

    // An idle but answering server keeps the session well past three intervals.
    std::this_thread::sleep_for(4s);
    while (auto ev = s.events.try_recv()) EXPECT_TRUE(std::holds_alternative<session::Output>(*ev));

    // Black hole: the server's connection processes stop answering.
    auto stopped = sshd.connection_pids();
    ASSERT_FALSE(stopped.empty());
    for (pid_t pid : stopped) ::kill(pid, SIGSTOP);
    const auto t0 = std::chrono::steady_clock::now();
    auto d = read_until(s.events, "\x01never");
    const auto waited = std::chrono::steady_clock::now() - t0;
    for (pid_t pid : stopped) ::kill(pid, SIGCONT);
    EXPECT_EQ(d.closed, "connection closed");
    // Three requests, then one more interval, counted from the last answer (which may come up
    // to an interval before the server was stopped).
    EXPECT_GE(waited, 1500ms);
    EXPECT_LT(waited, 30s);
    EXPECT_TRUE(wait_for_owner_threads(10s));
}

// A peer that accepts and never answers, or sends only its identification line: the connect gives
// up after three keepalive intervals with a clear text, though the peer would hold on far longer.
TEST(SshSession, SilentPeerIsGivenUpWithinTheSetupBound) {
    struct Case {
        const char* name;
        std::string says;
    };
    for (const Case& c : {Case{"silent", ""}, Case{"version line only", "SSH-2.0-OpenSSH_9.2\r\n"}}) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        const auto port = acceptor.local_endpoint().port();
        std::promise<void> done;
        std::thread peer([&] {
            auto sock = acceptor.accept();
            if (!c.says.empty()) asio::write(sock, asio::buffer(c.says));
            done.get_future().wait_for(60s);  // the peer's own patience, far above the bound
        });
        Runtime rt(2, 1);
        SessionParams p;
        p.host = "127.0.0.1";
        p.port = port;
        p.user = "u";
        p.password = SecretBuffer(std::string("pw"));
        p.verifier = trust_all();
        p.keepalive_interval = 1s;  // a bound of 3 s
        const auto t0 = std::chrono::steady_clock::now();
        auto opened = open_blocking(rt, std::move(p));
        const auto waited = std::chrono::steady_clock::now() - t0;
        done.set_value();
        peer.join();
        ASSERT_TRUE(std::holds_alternative<SshError>(opened));
        EXPECT_EQ(std::get<SshError>(opened).text(), "connection failed: no answer from the server within 3 s");
        EXPECT_GE(waited, 2900ms);
        EXPECT_LT(waited, 15s);
        EXPECT_TRUE(wait_for_owner_threads(10s));
    }
}

TEST(SshSession, ConnectFailures) {
    Runtime rt(2, 1);
    SessionParams p;
    p.host = std::string(70, 'a') + ".invalid";  // refused by the resolver itself: no DNS query
    p.port = 22;
    p.user = "u";
    auto bad_name = open_blocking(rt, std::move(p));
    ASSERT_TRUE(std::holds_alternative<SshError>(bad_name));
    EXPECT_EQ(std::get<SshError>(bad_name).kind(), SshError::Kind::Connect);
    EXPECT_EQ(std::get<SshError>(bad_name).text().rfind("connection failed: ", 0), 0u);

    // A port nobody listens on.
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = a.local_endpoint().port();
    a.close();
    SessionParams q;
    q.host = "127.0.0.1";
    q.port = port;
    q.user = "u";
    auto refused = open_blocking(rt, std::move(q));
    ASSERT_TRUE(std::holds_alternative<SshError>(refused));
    EXPECT_EQ(std::get<SshError>(refused).text(), "connection failed: Connection refused");
}

}  // namespace
