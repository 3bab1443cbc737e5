/*
 * Tests the local terminal layer. open_pty must clamp sizes into 1..65535 and apply resizes that
 * both ends see, and both of its descriptors must be close-on-exec. The master's reader and writer
 * must carry raw bytes and stop on a closed slave or on release(). ChildProcess must report a
 * program that cannot start as a PtyError with an os-error text, leave no child unreaped, and
 * refuse kill or wait once its child is reaped. Several tests take a Usage before and check it
 * with expect_back_to afterwards.
 */
#include "ostrel/local/child_process.hpp"
#include "ostrel/local/pty.hpp"
#include "ostrel/local/pty_error.hpp"
#include "process_probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

using namespace ostrel::local;
using namespace ostrel::local::test;
using ::testing::HasSubstr;

namespace {

// cfmakeraw turns off echo and line handling, so bytes sent to the master reach the slave
// unchanged, 0xff and NUL included, and nothing is echoed back. A failed ASSERT here returns only
// from this helper.
void make_raw(int fd) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

// Columns first, then rows, in the same order as open_pty's arguments; on a failed ioctl the
// zeroed winsize is returned.
std::pair<int, int> size_of(int fd) {
    winsize ws{};
    EXPECT_EQ(ioctl(fd, TIOCGWINSZ, &ws), 0);
    return {ws.ws_col, ws.ws_row};
}

TEST(PtySize, DimensionsAreLimitedToOneThrough65535) {
    // A 32-bit width goes in and a 16-bit value comes out: 0 becomes 1, and anything above 65535,
    // up to the largest uint32, becomes 65535.
    const std::pair<std::uint32_t, std::uint16_t> cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {80, 80}, {65535, 65535}, {65536, 65535}, {100000, 65535}, {4294967295u, 65535},
    };
    for (auto [in, out] : cases) EXPECT_EQ(clamp_pty_dimension(in), out) << in;
}

TEST(PtySize, OpensAtTheLimitedSizeAndResizes) {
    auto pty = open_pty(0, 0);
    EXPECT_EQ(size_of(pty.master.fd()), std::make_pair(1, 1));

    auto big = open_pty(100000, 40);
    EXPECT_EQ(size_of(big.master.fd()), std::make_pair(65535, 40));
    // A row count of 0 is clamped to 1 here too, as the check below shows.
    EXPECT_TRUE(big.master.resize(132, 0));
    EXPECT_EQ(size_of(big.master.fd()), std::make_pair(132, 1));
    EXPECT_EQ(size_of(big.slave.get()), std::make_pair(132, 1));  // the shell's side sees it
}

TEST(Pty, DescriptorsAreCloseOnExec) {
    auto pty = open_pty(80, 24);
    EXPECT_TRUE(fcntl(pty.master.fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(pty.slave.get(), F_GETFD) & FD_CLOEXEC);
}

TEST(Pty, ReaderSeesWritesAndEndOnceTheOtherSideCloses) {
    auto pty = open_pty(80, 24);
    make_raw(pty.slave.get());

    auto writer = pty.master.writer();
    // sizeof in - 1 drops the literal's terminator, leaving 7 bytes: 0xff, NUL and "typed".
    const char in[] = "\xff\x00typed";
    ASSERT_TRUE(writer.write_all(std::as_bytes(std::span(in, sizeof in - 1))));
    char got[16] = {};
    ASSERT_EQ(read(pty.slave.get(), got, 7), 7);
    EXPECT_EQ(std::string(got, 7), std::string(in, 7));

    ASSERT_EQ(write(pty.slave.get(), "out", 3), 3);
    // With the slave closed, the master's read gives the buffered "out" first and then fails with
    // EIO, which the reader reports as 0.
    pty.slave.reset();
    auto reader = pty.master.reader();
    std::array<std::byte, 64> buf;
    ASSERT_EQ(reader.read(buf), 3u);
    EXPECT_EQ(reader.read(buf), 0u);  // EIO: the terminal's other side is closed
}

// A reader waiting for output and a writer waiting on a full terminal both let go when the owner
// releases, so the master descriptor closes and nothing keeps the terminal open.
TEST(Pty, ReleaseWakesBlockedReaderAndWriterAndClosesTheMaster) {
    Usage before;
    {
        auto pty = open_pty(80, 24);
        make_raw(pty.slave.get());  // no echo: what the writer sends stays unread
        int master = pty.master.fd();
        auto reading = std::async(std::launch::async, [r = pty.master.reader()]() mutable {
            std::array<std::byte, 64> buf;
            return r.read(buf);
        });
        auto writing = std::async(std::launch::async, [w = pty.master.writer()]() mutable {
            // 1 MiB is more than the terminal holds while nothing reads the slave, so write_all
            // blocks.
            std::vector<std::byte> lots(1 << 20, std::byte{'a'});  // nobody reads the slave
            return w.write_all(lots);
        });
        // The 50 ms timeout shows the reader really is blocked before release() is called.
        EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        pty.master.release();
        EXPECT_EQ(reading.get(), 0u);
        // An interrupted write_all reports false.
        EXPECT_FALSE(writing.get());
        EXPECT_EQ(pty.master.fd(), -1);
        EXPECT_EQ(fcntl(master, F_GETFD), -1);  // closed with the last share
    }
    expect_back_to(before);
}

TEST(ChildProcess, ProgramsThatCannotStartAreReportedAtOnce) {
    TempDir dir;
    auto not_executable = make_file(dir, "plain", "#!/bin/sh\n", std::filesystem::perms::owner_read);
    struct Case {
        std::string program;
        std::string error;
    };
    // The program string is used whole as a file name, so "/bin/sh -l" and "sh -c true" are not
    // found. An empty name gets its own message.
    const Case cases[] = {
        {"ostrel-no-such-program", "ostrel-no-such-program: No such file or directory (os error 2)"},
        {"/bin/sh -l", "/bin/sh -l: No such file or directory (os error 2)"},  // used whole, not split
        {"sh -c true", "sh -c true: No such file or directory (os error 2)"},
        {not_executable.string(), not_executable.string() + ": Permission denied (os error 13)"},
        {"", "empty program name: No such file or directory (os error 2)"},
    };
    Usage before;
    for (const auto& c : cases) {
        auto pty = open_pty(80, 24);
        try {
            ChildProcess child(ShellCommand{c.program, std::nullopt}, pty.slave.get());
            ADD_FAILURE() << "started: " << c.program;
        } catch (const PtyError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // waitpid(-1, WNOHANG) returns -1 only when the process has no children left, so any child
    // forked for a failed start must already be reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a failed child was left unreaped";
    expect_back_to(before);
}

TEST(ChildProcess, KillAfterReapDoesNothing) {
    auto pty = open_pty(80, 24);
    ChildProcess child(ShellCommand{"cat", std::nullopt}, pty.slave.get());
    // Once the test's slave descriptor is closed, only the child holds the terminal.
    pty.slave.reset();
    pid_t pid = child.pid();
    // cat waits for input, so it is still running when kill() is called.
    EXPECT_FALSE(child.try_wait().has_value());
    EXPECT_TRUE(child.kill());
    auto status = child.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_FALSE(process_exists(pid));
    EXPECT_FALSE(child.kill());  // reaped: the pid may belong to someone else now
    EXPECT_FALSE(child.wait().has_value());
}

TEST(ChildProcess, ExitStatusOfAShellThatEndsByItself) {
    TempDir dir;
    // The script's exit code 3 must come back through wait() as a normal exit.
    auto script = make_file(dir, "exit3", "#!/bin/sh\nexit 3\n");
    auto pty = open_pty(80, 24);
    ChildProcess child(ShellCommand{script.string(), std::nullopt}, pty.slave.get());
    pty.slave.reset();
    auto status = child.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);
}

}  // namespace
