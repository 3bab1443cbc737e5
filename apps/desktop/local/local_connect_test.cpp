/*
 * Drives the local-shell commands through a headless host the way the page does: local_connect
 * opens a shell, local_write sends base64 keystrokes, local_resize sets the terminal size and
 * local_disconnect ends it. What the shell prints comes back as local-data-{id} events with base64
 * text, and its end as a local-closed-{id} event carrying the reason. The fixture gives each test
 * its own data folder and home and, at tear-down, waits for every child process to be gone and
 * usage to return to its starting level. Most tests make the shell print a tagged line and wait
 * for it, since the terminal also echoes the typed command.
 */
#include "lib/base64.hpp"
#include "sessions/page_sessions.hpp"
#include "process_probe.hpp"
#include "testing/headless_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace ostrel;
using namespace ostrel::local::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The page's encoding of keystrokes: the text's bytes as base64, as local_write's dataB64 expects.
std::string b64(std::string_view s) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The inverse, for data events; std::get throws if the decode result is not Bytes.
std::string unb64(const Json& payload) {
    auto bytes = std::get<Bytes>(base64_decode(payload.get<std::string>()));
    return std::string(bytes.begin(), bytes.end());
}

// Each test has its own data folder and checks that its shells leave no process, descriptor or
// thread behind.
class LocalConnect : public ::testing::Test {
protected:
    LocalConnect() { setenv("OSTREL_DATA_DIR", data.path.c_str(), 1); }
    // Runs after each test body: first every shell must have exited, then usage is compared with
    // what was recorded in before.
    void TearDown() override {
        EXPECT_TRUE(wait_until([] { return child_pids().empty(); })) << "a shell is left";
        expect_back_to(before);
    }

    test::Answer call_connect(Json opts) { return host.call("local_connect", Json{{"opts", std::move(opts)}}); }
    // Answers the session id, or an empty string after recording the failure, so the test goes on
    // and fails at its later checks.
    std::string open(Json opts) {
        auto a = call_connect(std::move(opts));
        EXPECT_TRUE(a.ok) << a.error();
        return a.ok ? a.value["sessionId"].get<std::string>() : std::string();
    }
    // Typing empty text is also how unregistered() asks whether the id is still known.
    test::Answer type(const std::string& id, std::string_view text) {
        return host.call("local_write", Json{{"id", id}, {"dataB64", b64(text)}});
    }
    // Everything the session has printed so far.
    static std::string output_in(const std::vector<test::Event>& events, const std::string& id) {
        std::string out;
        for (const auto& e : events)
            if (e.name == "local-data-" + id) out += unb64(e.payload);
        return out;
    }
    std::string output(const std::string& id) { return output_in(host.events(), id); }
    // Waits until the output holds `prefix` followed by text up to the end of its line; the echo
    // of the command that prints it (with "$", quotes, ";" or "|" after the prefix) is passed over.
    std::string wait_line(const std::string& id, const std::string& prefix) {
        std::string found;
        bool ok = host.wait_until([&](const std::vector<test::Event>& events) {
            std::string out = output_in(events, id);
            // Each occurrence of the prefix is tried in turn; one whose line has no "\r\n" yet
            // makes the check wait for more output. Example: the echo "PID=$$; echo ..." holds "$"
            // and is passed over, while the shell's own "PID=4242\r\n" yields "4242".
            for (auto at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
                auto end = out.find("\r\n", at);
                if (end == std::string::npos) return false;
                std::string value = out.substr(at + prefix.size(), end - at - prefix.size());
                if (value.find_first_of("$'\";|(`") != std::string::npos) continue;
                found = value;
                return true;
            }
            return false;
        });
        EXPECT_TRUE(ok) << "no line " << prefix << " in: " << output(id);
        return found;
    }
    // The close reason text, or nothing when no close event came while waiting.
    std::optional<std::string> wait_closed(const std::string& id) {
        auto e = host.wait_event("local-closed-" + id);
        if (!e) return std::nullopt;
        return e->payload.get<std::string>();
    }
    bool unregistered(const std::string& id) {
        // Polled, since the id may still be registered when the close event has already arrived.
        return wait_until([&] { return type(id, "").error() == "no such session: " + id; });
    }

    // Members are built in this order: data and home before the host, and before last, after the
    // host exists.
    TempDir data;
    CleanHome home;
    test::HeadlessHost host;
    Usage before;
};

TEST_F(LocalConnect, RunsAShellUntilItExits) {
    std::string id = open({{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}});
    EXPECT_EQ(id.size(), 36u);
    // $$ and $TERM are expanded by the shell, so only its output lines have digits and a terminal
    // name after the prefix; the echoed command has "$" there.
    EXPECT_TRUE(type(id, "echo PID=$$; echo TERM=$TERM\n").ok);
    int pid = std::stoi(wait_line(id, "PID="));
    EXPECT_EQ(wait_line(id, "TERM="), "xterm-256color");
    EXPECT_TRUE(type(id, "exit 3\n").ok);
    // An exit code of 3 still gives the plain reason "shell exited".
    EXPECT_EQ(wait_closed(id), "shell exited");
    EXPECT_TRUE(unregistered(id));
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(LocalConnect, DisconnectEndsTheShell) {
    std::string id = open({{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}});
    EXPECT_TRUE(type(id, "echo PID=$$\n").ok);
    int pid = std::stoi(wait_line(id, "PID="));
    // Disconnect answers null, and a second disconnect of the gone id answers null too rather than
    // an error.
    EXPECT_EQ(host.call("local_disconnect", Json{{"id", id}}).value, Json(nullptr));
    EXPECT_EQ(wait_closed(id), "shell exited");
    EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }));
    EXPECT_EQ(type(id, "x").error(), "no such session: " + id);
    EXPECT_EQ(host.call("local_disconnect", Json{{"id", id}}).value, Json(nullptr));
}

// A page that loads again ends the shells of the page before it, also one whose connect was still
// under way when that page went; the new page's own shells are kept.
TEST_F(LocalConnect, ANewPageEndsTheShellsOfThePageBefore) {
    const Json opts = {{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}};
    std::string id = open(opts);
    EXPECT_TRUE(type(id, "echo PID=$$\n").ok);
    int pid = std::stoi(wait_line(id, "PID="));
    // Sent without waiting, so this connect can still be under way when the page's sessions are
    // ended.
    auto late = host.call_async("local_connect", Json{{"opts", opts}});

    end_page_sessions(host.app());
    EXPECT_TRUE(wait_closed(id));
    EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }));
    EXPECT_EQ(type(id, "x").error(), "no such session: " + id);
    // Either outcome is allowed, depending on whether the late connect registered before the end.
    auto answer = late(std::chrono::seconds(60));
    ASSERT_TRUE(answer);
    if (answer->ok)  // registered before the page went: ended with the others
        EXPECT_TRUE(wait_closed(answer->value["sessionId"].get<std::string>()));
    else
        EXPECT_EQ(answer->error(), "the page that asked for this session has been reloaded");

    // A session opened after the end is kept and works normally.
    std::string fresh = open(opts);
    EXPECT_TRUE(type(fresh, "echo PID=$$\n").ok);
    EXPECT_FALSE(wait_line(fresh, "PID=").empty());
    EXPECT_EQ(host.call("local_disconnect", Json{{"id", fresh}}).value, Json(nullptr));
}

// The size is at least 2 x 2 at connect; resizes then follow, each limited to [1, 65535].
TEST_F(LocalConnect, SizeAtConnectAndAfterResizes) {
    // 0 x 0 at connect is raised to 2 x 2; stty size prints rows first, then columns.
    std::string id = open({{"cols", 0}, {"rows", 0}, {"shell", "/bin/sh"}});
    EXPECT_TRUE(type(id, "stty size | sed 's/^/SIZE0=/'\n").ok);
    EXPECT_EQ(wait_line(id, "SIZE0="), "2 2");
    const struct {
        std::uint32_t cols, rows;
        std::string expected;
    } cases[] = {{100, 30, "30 100"}, {100000, 40, "40 65535"}, {0, 0, "1 1"}};
    int n = 0;
    for (const auto& c : cases) {
        EXPECT_TRUE(host.call("local_resize", Json{{"id", id}, {"cols", c.cols}, {"rows", c.rows}}).ok);
        // A new tag each round keeps an earlier SIZE line from matching; the echoed command has
        // "/'" after the tag and is passed over.
        std::string tag = "SIZE" + std::to_string(++n) + "=";
        EXPECT_TRUE(type(id, "stty size | sed 's/^/" + tag + "/'\n").ok);
        EXPECT_EQ(wait_line(id, tag), c.expected);
    }
    host.call("local_disconnect", Json{{"id", id}});
    EXPECT_EQ(wait_closed(id), "shell exited");
}

TEST_F(LocalConnect, DefaultShellAndCommandPrompt) {
    // Absent shell, null shell and "cmd.exe" all end up in a shell that expands $((40+2)) to 42.
    for (Json opts : {Json{{"cols", 80}, {"rows", 24}}, Json{{"cols", 80}, {"rows", 24}, {"shell", nullptr}},
                      Json{{"cols", 80}, {"rows", 24}, {"shell", "cmd.exe"}}}) {
        std::string id = open(opts);
        EXPECT_TRUE(type(id, "echo SUM=$((40+2))\n").ok);
        EXPECT_EQ(wait_line(id, "SUM="), "42") << opts.dump();
        EXPECT_TRUE(type(id, "exit\n").ok);
        EXPECT_EQ(wait_closed(id), "shell exited");
    }
}

TEST_F(LocalConnect, FailuresAnswerTheirTextAndRegisterNothing) {
    const struct {
        Json opts;
        std::string prefix;
    } cases[] = {
        {{{"cols", 80}, {"rows", 24}, {"shell", "ostrel-no-such-shell"}}, "failed to spawn shell: "},
        {{{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh -i"}}, "failed to spawn shell: "},
        {{{"cols", 80}, {"rows", 24}, {"shell", ""}}, "failed to spawn shell: "},
        {{{"rows", 24}}, "invalid args `opts` for command `local_connect`: missing field `cols`"},
        {{{"cols", -1}, {"rows", 24}}, "invalid args `opts` for command `local_connect`: invalid value: integer `-1`, expected u32"},
        {{{"cols", 4294967296}, {"rows", 24}}, "invalid args `opts` for command `local_connect`: invalid value: integer `4294967296`, expected u32"},
        {{{"cols", 80}, {"rows", 24}, {"shell", 5}}, "invalid args `opts` for command `local_connect`: invalid type: integer `5`, expected a string"},
        {{{"cols", 80}, {"rows", 24}, {"log", "yes"}}, "invalid args `opts` for command `local_connect`: invalid type: string \"yes\", expected a boolean"},
        {"opts", "invalid args `opts` for command `local_connect`: invalid type: string \"opts\", expected struct LocalConnectOpts"},
    };
    // The whole shell string is the program name, so "/bin/sh -i" fails to spawn like a missing
    // name; the other cases fail while decoding opts, with the reader's message.
    for (const auto& c : cases) {
        auto a = call_connect(c.opts);
        EXPECT_FALSE(a.ok) << c.opts.dump();
        EXPECT_THAT(a.error(), StartsWith(c.prefix)) << c.opts.dump();
    }
    // No event at all: none of the failures registered or started a session.
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(host.call("local_connect", Json::object()).error(),
              "invalid args `opts` for command `local_connect`: command local_connect missing required key opts");
}

// Nothing is sent before the page's first command: the shell's early output waits, then arrives.
TEST_F(LocalConnect, OutputWaitsForTheFirstCommand) {
    TempDir dir;
    auto marker = dir.path / "printed";
    // The script prints before any command and then touches the marker, so the test knows the
    // banner is already written.
    auto script = make_file(dir, "shell", "#!/bin/sh\necho BANNER=early\ntouch " + marker.string() + "\nexec cat\n");
    std::string id = open({{"cols", 80}, {"rows", 24}, {"shell", script.string()}});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
    // The banner is printed yet no event exists: output is held until the page's first command,
    // here a resize.
    EXPECT_TRUE(host.events().empty());
    EXPECT_TRUE(host.call("local_resize", Json{{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    EXPECT_EQ(wait_line(id, "BANNER="), "early");
    host.call("local_disconnect", Json{{"id", id}});
    EXPECT_EQ(wait_closed(id), "shell exited");
}

TEST_F(LocalConnect, LoggedSessionWritesOutputAndCloseLine) {
    auto a = call_connect({{"log", true}, {"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}});
    ASSERT_TRUE(a.ok) << a.error();
    std::string id = a.value["sessionId"];
    std::filesystem::path log = a.value["logFile"].get<std::string>();
    // sessionId comes first in the answer; the log lies in the data folder's logs directory.
    EXPECT_EQ(a.value.begin().key(), "sessionId");
    EXPECT_EQ(log.parent_path(), data.path / "logs");
    EXPECT_TRUE(type(id, "echo LOGGED=$((1+1)); exit\n").ok);
    EXPECT_EQ(wait_closed(id), "shell exited");
    EXPECT_TRUE(unregistered(id));
    // Read only once the session is unregistered, so the log's close line is written.
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(text, HasSubstr("LOGGED=2\r\n"));
    EXPECT_THAT(text, HasSubstr("shell exited"));

    auto plain = call_connect({{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}});
    ASSERT_TRUE(plain.ok);
    EXPECT_FALSE(plain.value.contains("logFile"));
    host.call("local_disconnect", Json{{"id", plain.value["sessionId"]}});
    EXPECT_EQ(wait_closed(plain.value["sessionId"]), "shell exited");
}

// A log that cannot be opened fails the connect; the shell just started ends with its terminal.
TEST_F(LocalConnect, LogFailureDropsTheNewShell) {
    // A file named logs blocks the logs folder, so the connect fails with "log dir: " while the
    // shell it had started must still exit.
    auto blocker = make_file(data, "logs", "a file where the logs folder should be");
    auto a = call_connect({{"log", true}, {"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}});
    EXPECT_FALSE(a.ok);
    EXPECT_THAT(a.error(), StartsWith("log dir: "));
    EXPECT_TRUE(wait_until([] { return child_pids().empty(); }));
    EXPECT_TRUE(host.events().empty());
}

// The shell holds its terminal on 0-2 and nothing else: no socket or terminal of the app, not
// even those opened without close-on-exec.
TEST_F(LocalConnect, ShellInheritsNoDescriptorOfTheApp) {
    std::string first = open({{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}});
    // An inheritable listening socket opened in the app after the first shell; the probe started
    // after it must not hold it.
    InheritableSocket sock;
    ASSERT_TRUE(sock.listening());

    TempDir dir;
    auto script = make_file(dir, "probe", "#!/bin/sh\necho PID=$$\nexec cat\n");
    std::string id = open({{"cols", 80}, {"rows", 24}, {"shell", script.string()}});
    host.call("local_resize", Json{{"id", id}, {"cols", 80}, {"rows", 24}});
    expect_only_its_terminal(std::stoi(wait_line(id, "PID=")));
    for (const auto& s : {first, id}) {
        host.call("local_disconnect", Json{{"id", s}});
        EXPECT_EQ(wait_closed(s), "shell exited");
    }
}

// Keystrokes reach the shell in the order the page sent them, also when the page does not wait
// for each answer.
TEST_F(LocalConnect, WritesArriveInCallOrder) {
    TempDir dir;
    auto typed = dir.path / "typed";
    // stty -echo keeps the terminal from echoing, and cat copies every byte it receives into the
    // file, which records the order the writes arrived in.
    auto script = make_file(dir, "shell", "#!/bin/sh\nstty -echo\ncat > " + typed.string() + "\n");
    std::string id = open({{"cols", 80}, {"rows", 24}, {"shell", script.string()}});
    std::string expected;
    std::vector<std::function<std::optional<test::Answer>(std::chrono::milliseconds)>> answers;
    // 300 numbers, a newline after every seventh, with a resize every 50 writes, all sent without
    // waiting for answers.
    for (int i = 0; i < 300; ++i) {
        std::string line = std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
        expected += line;
        if (i % 50 == 0)
            answers.push_back(host.call_async("local_resize", Json{{"id", id}, {"cols", 80 + i}, {"rows", 24}}));
        answers.push_back(host.call_async("local_write", Json{{"id", id}, {"dataB64", b64(line)}}));
    }
    // A last newline, then Ctrl-D at the start of a line, ends cat's input and so the script; that
    // newline is the extra "\n" expected in the file.
    answers.push_back(host.call_async("local_write", Json{{"id", id}, {"dataB64", b64("\n\x04")}}));
    for (auto& a : answers) {
        // Answers are collected only after every call has been sent, each given up to 30 seconds.
        auto got = a(std::chrono::seconds(30));
        ASSERT_TRUE(got && got->ok) << (got ? got->error() : "no answer");
    }
    EXPECT_EQ(wait_closed(id), "shell exited");
    std::ifstream in(typed);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected + "\n");
}

}  // namespace
