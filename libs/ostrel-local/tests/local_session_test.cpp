#include "ostrel/local/local_session.hpp"
#include "ostrel/runtime.hpp"
#include "process_probe.hpp"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <string_view>
#include <mutex>
#include <regex>

using namespace ostrel;
using namespace ostrel::local;
using namespace ostrel::local::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A session as the application drives it: commands in, and its events drained on a thread of
// its own as the reader task would. Going out of scope drops the command sender, which ends the
// session, and waits for the event channel to end.
class Shell {
public:
    explicit Shell(SessionHandle<> h)
        : commands_(std::move(h.commands)),
          thread_([this, rx = std::move(h.events)]() mutable {
              while (auto ev = rx.blocking_recv()) {
                  std::lock_guard lk(mu_);
                  if (auto* out = std::get_if<session::Output>(&*ev)) {
                      output_.append(out->bytes.begin(), out->bytes.end());
                      max_chunk_ = std::max(max_chunk_, out->bytes.size());
                  } else {
                      closed_.push_back(std::get<session::Closed>(*ev).reason);
                      before_close_ = output_;
                  }
                  cv_.notify_all();
              }
              std::lock_guard lk(mu_);
              ended_ = true;
              cv_.notify_all();
          }) {}
    ~Shell() {
        commands_.reset();
        thread_.join();
    }

    void send(SessionCommand c) { ASSERT_TRUE(commands_.blocking_send(std::move(c))); }
    void type(std::string_view text) { send(session::Write{Bytes(text.begin(), text.end())}); }
    // Drops the command sender, as unregistering the session does.
    void drop() { commands_.reset(); }
    bool task_gone() const { return !commands_.is_open(); }

    // Waits until the output so far matches `re`; returns the first group of the match.
    std::string wait_output(const std::string& re) {
        std::regex pattern(re);
        std::smatch m;
        std::unique_lock lk(mu_);
        bool found = cv_.wait_for(lk, std::chrono::seconds(20), [&] { return std::regex_search(output_, m, pattern); });
        EXPECT_TRUE(found) << "no " << re << " in output ending: "
                           << output_.substr(output_.size() > 400 ? output_.size() - 400 : 0);
        return found && m.size() > 1 ? m[1].str() : std::string();
    }
    // Waits for `prefix`, then text of `alphabet` up to `end`; returns that text. Long output is
    // searched without std::regex, whose recursion depth grows with the match length.
    std::string wait_span(const std::string& prefix, const std::string& alphabet, char end) {
        std::string found;
        std::unique_lock lk(mu_);
        bool ok = cv_.wait_for(lk, std::chrono::seconds(20), [&] {
            for (auto at = output_.find(prefix); at != std::string::npos; at = output_.find(prefix, at + 1)) {
                auto from = at + prefix.size();
                auto stop = output_.find_first_not_of(alphabet, from);
                if (stop != std::string::npos && stop > from && output_[stop] == end) {
                    found = output_.substr(from, stop - from);
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(ok) << "no " << prefix << " in output of " << output_.size() << " bytes";
        return found;
    }
    int wait_pid() { return std::stoi("0" + wait_output("PID=([0-9]+)\\r?\\n")); }

    // Waits until the event channel has ended (both threads that send events are gone); the
    // reasons of the `Closed` events seen.
    std::vector<std::string> wait_end() {
        std::unique_lock lk(mu_);
        EXPECT_TRUE(cv_.wait_for(lk, std::chrono::seconds(20), [&] { return ended_; })) << "events did not end";
        return closed_;
    }
    std::string output() const {
        std::lock_guard lk(mu_);
        return output_;
    }
    std::size_t max_chunk() const {
        std::lock_guard lk(mu_);
        return max_chunk_;
    }
    // The output that arrived before `Closed`.
    std::string before_close() const {
        std::lock_guard lk(mu_);
        return before_close_;
    }

private:
    Sender<SessionCommand> commands_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string output_, before_close_;
    std::size_t max_chunk_ = 0;
    std::vector<std::string> closed_;
    bool ended_ = false;
    std::thread thread_;  // last: it uses the members above
};

const std::vector<std::string> kShellExitedOnce = {"shell exited"};

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test also checks that its sessions leave no descriptor or thread behind.
class LocalSession : public ::testing::Test {
protected:
    void TearDown() override { expect_back_to(before); }
    CleanHome home;
    Runtime rt{2, 1};
    Usage before;
};

TEST_F(LocalSession, ExitEndsWithShellExited) {
    Shell sh(open_local_session(rt.executor(), "/bin/sh", 80, 24));
    sh.type("echo PID=$$; exit 3\n");
    int pid = sh.wait_pid();
    EXPECT_EQ(sh.wait_end(), kShellExitedOnce);
    EXPECT_FALSE(process_exists(pid));
}

// What a shell prints just before it ends reaches the page before the end is reported.
TEST_F(LocalSession, LastOutputComesBeforeTheEnd) {
    TempDir dir;
    auto script = make_file(dir, "shell", "#!/bin/sh\nread line\nseq 1 3000 | sed 's/^/line /'\necho LAST-WORDS\n");
    Shell sh(open_local_session(rt.executor(), script.string(), 80, 24));
    sh.type("go\n");
    EXPECT_EQ(sh.wait_end(), kShellExitedOnce);
    EXPECT_THAT(sh.before_close(), HasSubstr("line 3000\r\nLAST-WORDS\r\n"));
}

// Nobody takes the output while `yes` floods it (a page far behind): Ctrl+C and the next command
// still reach the shell at once, and everything comes once the output is taken again.
TEST_F(LocalSession, KeysReachTheShellWhileOutputWaitsForTheReader) {
    TempDir dir;
    const auto mark = dir / "stopped";
    auto h = open_local_session(rt.executor(), "/bin/sh", 80, 24);
    auto type = [&](std::string_view text) {
        ASSERT_EQ(h.commands.try_send(session::Write{Bytes(text.begin(), text.end())}), SendResult::Sent);
    };
    type("yes\n");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the event channel fills
    type("\x03");
    type("touch " + mark.string() + "; exit 3\n");
    for (int i = 0; i < 200 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the command after Ctrl+C never ran while output waited";
    std::optional<std::string> closed;
    while (auto ev = h.events.blocking_recv())
        if (auto* c = std::get_if<session::Closed>(&*ev)) closed = c->reason;
    EXPECT_EQ(closed, "shell exited");
}

TEST_F(LocalSession, CloseKillsTheShell) {
    Shell sh(open_local_session(rt.executor(), "/bin/sh", 80, 24));
    sh.type("echo PID=$$\n");
    int pid = sh.wait_pid();
    sh.send(session::Close{});
    EXPECT_EQ(sh.wait_end(), kShellExitedOnce);
    EXPECT_FALSE(process_exists(pid));
    EXPECT_TRUE(wait_until([&] { return sh.task_gone(); }));  // later commands have nowhere to go
}

// Dropping every command sender without Close (a session whose log could not be opened) lets go
// of the terminal before any command: the start signal's end releases the reader, and the
// hang-up alone ends the shell.
TEST_F(LocalSession, DroppingTheSessionHangsUpTheShell) {
    TempDir dir;
    auto pidfile = dir.path / "pid";
    auto script = make_file(dir, "shell", "#!/bin/sh\necho $$ > " + pidfile.string() + ".tmp\nmv " + pidfile.string() +
                                         ".tmp " + pidfile.string() + "\nexec cat\n");
    Shell sh(open_local_session(rt.executor(), script.string(), 80, 24));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(pidfile); }));
    int pid = std::stoi(read_text(pidfile));
    EXPECT_TRUE(process_exists(pid));
    sh.drop();
    EXPECT_EQ(sh.wait_end(), kShellExitedOnce);
    EXPECT_FALSE(process_exists(pid));
}

// Jobs started from the shell, in the shell's own process group or in one of their own, end with
// the session whichever way it ends: Close, every sender dropped, or the shell exiting.
TEST_F(LocalSession, BackgroundJobsEndWithTheSession) {
    const auto gone = [](int pid) { return !process_exists(pid) || status_field(pid, "State").rfind("Z", 0) == 0; };
    for (const char* ending : {"close", "drop", "exit"}) {
        for (const char* job_control : {"set -m", "set +m"}) {
            SCOPED_TRACE(std::string(ending) + ", " + job_control);
            Shell sh(open_local_session(rt.executor(), "/bin/sh", 80, 24));
            sh.type(std::string(job_control) + "; sleep 300 & echo PID=$!\n");
            const int job = sh.wait_pid();
            ASSERT_GT(job, 0);
            ASSERT_FALSE(gone(job));
            if (std::string_view(ending) == "close") sh.send(session::Close{});
            else if (std::string_view(ending) == "drop") sh.drop();
            else sh.type("exit\n");
            EXPECT_EQ(sh.wait_end(), kShellExitedOnce);
            EXPECT_TRUE(wait_until([&] { return gone(job); })) << "job " << job << " outlived its session";
        }
    }
}

// The shell ends, or is closed, while a program it left behind ignores the hang-up and writes on
// to the terminal: the end is reported at once all the same, while the reader keeps up with the
// flood, and once the session is let go the program loses the terminal too.
TEST_F(LocalSession, AProgramLeftWritingHoldsUpNeitherTheEndNorTheClose) {
    const auto gone = [](int pid) { return !process_exists(pid) || status_field(pid, "State").rfind("Z", 0) == 0; };
    TempDir dir;
    const auto pidfile = dir.path / "pid";
    for (const char* ending : {"exit", "close"}) {
        SCOPED_TRACE(ending);
        std::filesystem::remove(pidfile);
        auto h = open_local_session(rt.executor(), "/bin/sh", 80, 24);
        std::promise<std::string> closed;
        auto closed_reason = closed.get_future();
        // As the reader task: takes the output until Closed, then lets go.
        std::thread reader([&closed, rx = std::move(h.events)]() mutable {
            while (auto ev = rx.blocking_recv()) {
                if (auto* c = std::get_if<session::Closed>(&*ev)) {
                    closed.set_value(c->reason);
                    return;
                }
            }
            closed.set_value("the events ended without Closed");
        });
        const std::string tmp = pidfile.string() + ".tmp";
        const std::string line = "(trap '' HUP; exec yes left-behind) & echo $! > " + tmp + "; mv " + tmp + " " + pidfile.string() + "\n";
        ASSERT_EQ(h.commands.try_send(session::Write{Bytes(line.begin(), line.end())}), SendResult::Sent);
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(pidfile); }));
        const int pid = std::stoi(read_text(pidfile));
        ASSERT_FALSE(gone(pid));
        if (std::string_view(ending) == "close") ASSERT_TRUE(h.commands.close_with(session::Close{}));
        else ASSERT_EQ(h.commands.try_send(session::Write{Bytes{'e', 'x', 'i', 't', '\n'}}), SendResult::Sent);
        // A fault bound, not a speed test: the end comes within the final output's grace.
        ASSERT_EQ(closed_reason.wait_for(std::chrono::seconds(3)), std::future_status::ready) << "the end waited for the program";
        EXPECT_EQ(closed_reason.get(), "shell exited");
        h.commands.reset();  // the reader task unregisters the session
        reader.join();
        EXPECT_TRUE(wait_until([&] { return gone(pid); }, std::chrono::seconds(5))) << "the program kept the terminal";
    }
}

// Output waits in the terminal until the first command, whatever its kind, then arrives whole.
TEST_F(LocalSession, OutputIsHeldUntilTheFirstCommand) {
    TempDir dir;
    auto marker = dir.path / "printed";
    auto script = make_file(dir, "shell", "#!/bin/sh\necho early-banner\ntouch " + marker.string() + "\nexec cat\n");
    for (bool first_is_write : {false, true}) {
        std::filesystem::remove(marker);
        Shell sh(open_local_session(rt.executor(), script.string(), 80, 24));
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
        EXPECT_EQ(sh.output(), "");
        if (first_is_write) sh.type("typed\n");
        else sh.send(session::Resize{80, 24});
        sh.wait_output("(early-banner\r\n)");
        if (!first_is_write) sh.type("typed\n");
        sh.wait_output("early-banner\r\n(typed)");
        sh.send(session::Close{});
        EXPECT_EQ(sh.wait_end(), kShellExitedOnce);
    }
}

TEST_F(LocalSession, SizeFollowsResizesWithinLimits) {
    Shell sh(open_local_session(rt.executor(), "/bin/sh", 0, 0));
    sh.type("stty size | sed 's/^/SIZE=/'\n");
    EXPECT_EQ(sh.wait_output("SIZE=([0-9]+ [0-9]+)"), "1 1");
    const struct {
        std::uint32_t cols, rows;
        std::string expected;
    } cases[] = {{120, 40, "40 120"}, {100000, 40, "40 65535"}, {0, 0, "1 1"}, {2, 3, "3 2"}};
    int n = 0;
    for (const auto& c : cases) {
        sh.send(session::Resize{c.cols, c.rows});
        std::string tag = "SIZE" + std::to_string(++n) + "=";
        sh.type("stty size | sed 's/^/" + tag + "/'\n");
        EXPECT_EQ(sh.wait_output(tag + "([0-9]+ [0-9]+)"), c.expected);
    }
}

// The shell starts as a session leader on its terminal and sees only the terminal on 0-2 (none of
// this process's sockets, nor the master), default signal handling, TERM and the given folder.
TEST_F(LocalSession, ShellStartsCleanly) {
    TempDir dir;
    auto script = make_file(dir, "probe", "#!/bin/sh\necho PID=$$\necho TERM=$TERM.\necho CWD=$(pwd).\nexec cat\n");
    InheritableSocket sock;
    ASSERT_TRUE(sock.listening());
    // Signal state the opening thread would otherwise pass on.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    signal(SIGINT, SIG_IGN);

    Shell sh(open_local_session(rt.executor(), script.string(), 80, 24, dir.path.string()));
    sh.send(session::Resize{80, 24});
    int pid = sh.wait_pid();
    EXPECT_EQ(sh.wait_output("TERM=([^.]*)\\."), "xterm-256color");
    EXPECT_EQ(sh.wait_output("CWD=([^\r]*)\\."), dir.path.string());
    expect_only_its_terminal(pid);
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(status_field(pid, "SigIgn"), "0000000000000000");
    EXPECT_EQ(getsid(pid), pid);
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty_nr = 0;
    rest >> state >> ppid >> pgrp >> session >> tty_nr;
    EXPECT_NE(tty_nr, 0) << "no controlling terminal";
}

TEST_F(LocalSession, WorkingDirectoryFallsBackToHome) {
    TempDir home;
    setenv("HOME", home.path.c_str(), 1);
    Shell sh(open_local_session(rt.executor(), "/bin/sh", 80, 24, "/nonexistent/folder"));
    sh.type("echo CWD=$(pwd).\n");
    EXPECT_EQ(sh.wait_output("CWD=(/[^\r]*)\\."), home.path.string());
}

TEST_F(LocalSession, DefaultShellAndCommandPromptRun) {
    for (const char* name : {"powershell.exe", "cmd.exe"}) {
        Shell sh(open_local_session(rt.executor(), name, 80, 24));
        sh.type("echo RUNNING-$((6*7))\n");
        sh.wait_output("(RUNNING-42)");
        sh.type("exit\n");
        EXPECT_EQ(sh.wait_end(), kShellExitedOnce) << name;
    }
}

TEST_F(LocalSession, ProgramsThatCannotStartFailTheOpen) {
    for (const char* name : {"ostrel-no-such-shell", "/bin/sh -i", ""}) {
        try {
            open_local_session(rt.executor(), name, 80, 24);
            ADD_FAILURE() << "opened " << name;
        } catch (const LocalSessionError& e) {
            EXPECT_THAT(e.what(), StartsWith("failed to spawn shell: ")) << name;
            EXPECT_THAT(e.what(), HasSubstr("No such file or directory")) << name;
        }
    }
}

// Input passes through unchanged and in order, also when more is typed than the terminal holds
// at once; output comes in chunks of at most 4096 bytes, every byte kept.
TEST_F(LocalSession, LargeInputAndOutputPassUnchanged) {
    std::string data;
    for (int i = 0; i < 20000; ++i) data.push_back(static_cast<char>('a' + (i * 7) % 26));
    data += "\xff";
    data.push_back('\0');
    std::string hex;
    for (unsigned char c : data) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }

    Shell sh(open_local_session(rt.executor(), "/bin/sh", 80, 24));
    sh.type("stty raw -echo; echo READY; head -c " + std::to_string(data.size()) +
            " | od -An -v -tx1 | tr -d ' \\n' | sed 's/^/HEX=/;s/$/./'\n");
    sh.wait_output("(READY)\r?\n");
    for (std::size_t at = 0; at < data.size(); at += 1000) sh.type(data.substr(at, 1000));
    sh.send(session::Write{});  // an empty write is harmless
    EXPECT_EQ(sh.wait_span("HEX=", "0123456789abcdef", '.'), hex);
    EXPECT_LE(sh.max_chunk(), 4096u);
}

}  // namespace
