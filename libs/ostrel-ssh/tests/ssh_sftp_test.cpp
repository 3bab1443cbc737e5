// The SFTP client on a real SSH connection: opened through the session's OpenSftp command.
#include "ostrel/runtime.hpp"
#include "ostrel/ssh/open_ssh_session.hpp"
#include "ostrel/ssh/sftp_ops.hpp"
#include "ostrel/testing/part_file.hpp"
#include "ostrel/testing/temp_dir.hpp"

#include "sshd_fixture.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>

namespace {

using namespace ostrel;
using namespace ostrel::ssh;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Accepts any host key. It runs the open on the runtime's executor and blocks on its future. An
// SshError is rethrown as runtime_error carrying its text, so a failed open stops the test at this
// call.
SshSession open_session(Runtime& rt, const test::SshdServer& sshd) {
    SessionParams p;
    p.host = "127.0.0.1";
    p.port = sshd.port();
    p.user = sshd.user();
    p.password = SecretBuffer(sshd.password());
    p.verifier = std::make_shared<const std::function<bool(std::string_view, std::uint16_t, const ServerKey&)>>(
        [](std::string_view, std::uint16_t, const ServerKey&) { return true; });
    auto opened = asio::co_spawn(rt.executor(), open_ssh_session(std::move(p)), asio::use_future).get();
    if (auto* e = std::get_if<SshError>(&opened)) throw std::runtime_error(e->text());
    return std::move(std::get<SshSession>(opened));
}

// The reply becomes the string alternative "session ended" in two cases: the command channel
// refuses the send, or the oneshot yields no value. That is the same shape the session uses for
// its own open errors.
OpenSftpReply open_sftp(SshSession& s) {
    auto [tx, rx] = make_oneshot<OpenSftpReply>();
    if (!s.commands.blocking_send(OpenSftp{std::move(tx)})) return std::string("session ended");
    auto r = rx.blocking_wait();
    return r ? std::move(*r) : OpenSftpReply(std::string("session ended"));
}

// The fixed seed 42 gives every run the same bytes, so a failed comparison repeats. Each char
// keeps the low byte of one 64-bit draw.
std::string random_bytes(std::size_t n) {
    std::mt19937_64 g(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

// Blocks the calling thread until the awaitable finishes on the runtime; an exception thrown
// inside it comes out of get().
template <class T>
T run(Runtime& rt, asio::awaitable<T> a) {
    return asio::co_spawn(rt.executor(), std::move(a), asio::use_future).get();
}

using ostrel::test::TempDir;

// Reads the whole file in binary mode; a missing file reads as an empty string.
std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(SshSftp, CopiesAndListsWhileTheTerminalEchoes) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    TempDir local;
    auto s = open_session(rt, sshd);
    ASSERT_EQ(s.commands.try_send(session::Resize{80, 24}), SendResult::Sent);
    auto reply = open_sftp(s);
    // Alternative 0 is the Client and alternative 1 the error text, which is printed when the open
    // fails.
    ASSERT_EQ(reply.index(), 0u) << std::get<1>(reply);
    Client client = std::get<0>(reply);

    EXPECT_EQ(run(rt, remote_home(client)), sshd.home());
    // 8 << 20 is 8,388,608 bytes, enough that the later downloads overlap the shell exchange.
    std::string data = random_bytes(8 << 20);
    std::ofstream(local / "src", std::ios::binary) << data;
    std::string src = local / "src", remote = sshd.home() + "/up.bin", d1 = local / "d1", d2 = local / "d2";
    EXPECT_EQ(run(rt, upload_file(client, src, remote)), data.size());

    // Two copies and a listing at once on one client, while the shell answers.
    using namespace asio::experimental::awaitable_operators;
    std::string home = sshd.home();
    // The result adds the two downloaded byte counts to the listing's entry count. The check below
    // therefore needs both full copies plus at least one entry, the uploaded file.
    auto body = [&]() -> asio::awaitable<std::uint64_t> {
        auto [a, b, l] = co_await (download_file(client, remote, d1) && download_file(client, remote, d2) &&
                                   remote_list(client, home));
        co_return a + b + l.size();
    };
    auto copies = asio::co_spawn(rt.executor(), body(), asio::use_future);
    // The empty quotes split the word in the typed line, so only the shell's output matches
    // "marker" and not the terminal's echo of the command.
    std::string text = "echo ma''rker\n";
    ASSERT_TRUE(s.commands.blocking_send(session::Write{Bytes(text.begin(), text.end())}));
    std::string out;
    // Every event must be output while the copies run; a Closed here means the SFTP traffic broke
    // the terminal.
    while (out.find("marker") == std::string::npos) {
        auto ev = s.events.blocking_recv();
        ASSERT_TRUE(ev && std::holds_alternative<session::Output>(*ev));
        auto& b = std::get<session::Output>(*ev).bytes;
        out.append(b.begin(), b.end());
    }
    EXPECT_GE(copies.get(), 2 * data.size() + 1);
    EXPECT_TRUE(read_file(d1) == data);
    EXPECT_TRUE(read_file(d2) == data);

    // A second channel on the same session is a client of its own.
    auto second = open_sftp(s);
    ASSERT_EQ(second.index(), 0u);
    // Each OpenSftp opens its own channel, so the second reply must hold a different Client.
    EXPECT_NE(std::get<0>(second), client);
}

TEST(SshSftp, ConnectionLostMidCopyFailsTheCopy) {
    OSTREL_REQUIRE_SSHD(sshd);
    Runtime rt(2, 1);
    TempDir local;
    auto s = open_session(rt, sshd);
    auto reply = open_sftp(s);
    ASSERT_EQ(reply.index(), 0u) << std::get<1>(reply);
    Client client = std::get<0>(reply);
    std::string remote = sshd.home() + "/big.bin", part = local / "part";
    {
        std::ofstream out(remote, std::ios::binary);
        // 64 << 20 is 64 MiB, large enough that the copy is still running when the server's
        // processes are killed.
        out << random_bytes(64 << 20);
    }
    auto copy = asio::co_spawn(rt.executor(), download_file(client, remote, part), asio::use_future);
    // The file comes down under a temporary name beside its own until it is whole.
    auto temp = [&] { return ostrel::test::temp_beside(part); };
    std::error_code ec;
    for (;;) {
        // Waits until at least 1 MiB has landed in the temporary file, or the copy has already
        // finished, so the kill lands mid-copy.
        if (auto t = temp(); t && fs::file_size(*t, ec) >= (1u << 20) && !ec) break;
        if (copy.wait_for(1ms) == std::future_status::ready) break;
    }
    // Kill the server's processes of this connection.
    for (pid_t pid : sshd.connection_pids()) ::kill(pid, SIGKILL);
    ASSERT_EQ(copy.wait_for(20s), std::future_status::ready);
    try {
        copy.get();
        ADD_FAILURE() << "the copy should fail";
    } catch (const SftpError& e) {
        EXPECT_EQ(e.kind(), SftpError::Kind::Io) << e.display();
    }
    EXPECT_FALSE(fs::exists(part)) << "nothing takes the file's name";
    EXPECT_FALSE(temp()) << "the partly written file is removed";
    // Dropping both the event receiver and the command sender lets the session's owner thread end.
    s.events.reset();
    s.commands = {};
    EXPECT_TRUE(wait_for_owner_threads(10s));
    // A call on the client after its session is gone must throw SftpError with non-empty display
    // text; returning normally yields "" and fails the check.
    EXPECT_NE(run(rt, [&]() -> asio::awaitable<std::string> {
                  try {
                      co_await remote_home(client);
                  } catch (const SftpError& e) {
                      co_return e.display();
                  }
                  co_return "";
              }()),
              "");
}
