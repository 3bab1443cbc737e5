// The session registry, reader tasks and input commands, driven through the dispatcher against an
// echo session: Write comes back as output, Resize as the text "resize C R", Close as "closed by
// user".
#include "lib/base64.hpp"
#include "ostrel/new_id.hpp"
#include "sessions/reader_task.hpp"
#include "sessions/session_kinds.hpp"
#include "testing/headless_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <latch>
#include <thread>

using namespace ostrel;
using test::HeadlessHost;

namespace {

std::string b64(std::string_view s) { return base64_encode(Bytes(s.begin(), s.end())); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A real session log in a folder of the test's own; read back with `body()`.
struct TestLog {
    TestLog() : folder(std::filesystem::temp_directory_path() / ("ostrel-reader-" + new_id())) {}
    ~TestLog() { std::filesystem::remove_all(folder); }
    std::unique_ptr<SessionLog> open() {
        auto opened = open_session_log("u", "h", 1, folder, [] { return std::chrono::system_clock::time_point{}; });
        path = opened.log->path();
        return std::move(opened.log);
    }
    // The file without its header line.
    std::string body() const {
        std::ifstream in(path, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto header_end = all.find("===\r\n");
        return header_end == std::string::npos ? all : all.substr(header_end + 5);
    }
    std::filesystem::path folder;
    std::filesystem::path path;
};

constexpr std::string_view kCloseStamp = "1970-01-01 00:00:00 UTC";

// An echo session on a plain thread. Until `open()` it takes no command, so sends pile up.
template <class Command>
class EchoSession {
public:
    enum class Start { Open, Gated };
    EchoSession(Start start = Start::Open) {
        auto [ctx, crx] = make_chan<Command>(kSessionCommandCapacity);
        auto [etx, erx] = make_chan<SessionEvent>(kSessionEventCapacity);
        commands = std::move(ctx);
        poke_ = commands;
        events = std::move(erx);
        gate_open_ = start == Start::Open;
        thread_ = std::thread([this, rx = std::move(crx), tx = std::move(etx)]() mutable { run(std::move(rx), std::move(tx)); });
    }
    ~EchoSession() { vanish(); }
    void open() {
        std::lock_guard lk(mu_);
        gate_open_ = true;
        cv_.notify_all();
    }
    // Ends the session task at once, dropping both of its channel ends.
    void vanish() {
        vanish_ = true;
        open();
        if (poke_) poke_.try_send(Command{session::Resize{}});  // wakes a waiting receive
        poke_.reset();
        if (thread_.joinable()) thread_.join();
    }
    std::size_t received() const { return received_; }

    Sender<Command> commands;
    Receiver<SessionEvent> events;

private:
    void run(Receiver<Command> rx, Sender<SessionEvent> tx) {
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return gate_open_; });
        }
        for (;;) {
            if (vanish_) return;
            auto cmd = rx.blocking_recv();
            if (vanish_) return;
            if (!cmd) {
                tx.blocking_send(session::Closed{"closed by user"});
                return;
            }
            ++received_;
            if (auto* w = std::get_if<session::Write>(&*cmd)) {
                tx.blocking_send(session::Output{w->bytes});
            } else if (auto* r = std::get_if<session::Resize>(&*cmd)) {
                std::string t = "resize " + std::to_string(r->cols) + " " + std::to_string(r->rows);
                tx.blocking_send(session::Output{Bytes(t.begin(), t.end())});
            } else if (std::holds_alternative<session::Close>(*cmd)) {
                tx.blocking_send(session::Closed{"closed by user"});
                return;
            }
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool gate_open_ = true;
    std::atomic<bool> vanish_{false};
    std::atomic<std::size_t> received_{0};
    Sender<Command> poke_;
    std::thread thread_;
};

// Registers a session as a connect command does: sender into the map, then the reader task.
template <class Kind>
void register_session(App& app, const std::string& id, EchoSession<typename Kind::Command>& s,
                      std::unique_ptr<SessionLog> file = nullptr) {
    app.state<typename Kind::State>()->sessions.insert(id, std::move(s.commands));
    start_reader_task<Kind>(app, id, std::move(s.events), std::move(file));
}

// For conditions that no event announces (the reader's end comes after its last event).
bool eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

std::size_t count_named(const std::vector<test::Event>& events, const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
}

std::string data_of(HeadlessHost& host, const std::string& event) {
    std::string all;
    for (const auto& e : host.events_named(event)) {
        auto d = base64_decode(e.payload.get<std::string>());
        all += text_of(std::get<Bytes>(d));
    }
    return all;
}

template <class Kind>
bool unregistered(App& app, const std::string& id) {
    return !app.state<typename Kind::State>()->sessions.contains(id);
}

template <class Kind>
void run_session_life() {
    const std::string kind(Kind::name);
    SCOPED_TRACE(kind);
    HeadlessHost host;
    EchoSession<typename Kind::Command> s;
    TestLog log;
    const std::string id = "11111111-2222-4333-8444-555555555555";
    register_session<Kind>(host.app(), id, s, log.open());

    // One call at a time, each echoed before the next: output waiting together may leave joined.
    const Json calls[] = {{kind + "_write", {{"id", id}, {"dataB64", b64("hi\xff")}}},
                          {kind + "_write", {{"id", id}, {"dataB64", ""}}},
                          {kind + "_resize", {{"id", id}, {"cols", 0}, {"rows", 100000}}}};
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        EXPECT_TRUE(host.call(calls[i][0].get<std::string>(), calls[i][1]).ok);
        ASSERT_TRUE(host.wait_until([&](auto& ev) { return count_named(ev, kind + "-data-" + id) == i + 1; }));
    }
    auto data = host.events_named(kind + "-data-" + id);
    EXPECT_EQ(data[0].payload, b64("hi\xff"));
    EXPECT_EQ(data[1].payload, "");  // an empty chunk is still an event
    EXPECT_EQ(data[2].payload, b64("resize 0 100000"));

    EXPECT_TRUE(host.call(kind + "_disconnect", {{"id", id}}).ok);
    auto closed = host.wait_event(kind + "-closed-" + id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload, "closed by user");
    ASSERT_TRUE(eventually([&] { return unregistered<Kind>(host.app(), id); }));
    // output only, unchanged, then the close line
    EXPECT_EQ(log.body(), "hi\xffresize 0 100000\r\n=== session closed (closed by user) \u2014 " + std::string(kCloseStamp) +
                              " ===\r\n");
    EXPECT_EQ(host.call(kind + "_write", {{"id", id}, {"dataB64", "AA=="}}).error(), "no such session: " + id);
    EXPECT_EQ(host.call(kind + "_resize", {{"id", id}, {"cols", 1}, {"rows", 1}}).error(), "no such session: " + id);
    auto again = host.call(kind + "_disconnect", {{"id", id}});
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.value.is_null());
}

}  // namespace

TEST(SessionInput, WriteResizeDisconnectForEveryKind) {
    run_session_life<SshKind>();
    run_session_life<TelnetKind>();
    run_session_life<LocalKind>();
}

TEST(SessionInput, RefusesBadInputAndSendsNothing) {
    HeadlessHost host;
    EchoSession<SessionCommand> s;
    const std::string id = "known";
    register_session<TelnetKind>(host.app(), id, s);
    struct Case {
        std::string id;
        std::string data;
        std::string error;
    };
    const Case cases[] = {
        {"nobody", "not base64!", "no such session: nobody"},  // the lookup comes first
        {id, "aGk=\n", "Invalid symbol 10, offset 4."},
        {id, "aG k=", "Invalid symbol 32, offset 2."},
        {id, "aQ", "Invalid padding"},
        {id, "aR==", "Invalid last symbol 82, offset 1."},
    };
    for (const auto& c : cases) EXPECT_EQ(host.call("telnet_write", {{"id", c.id}, {"dataB64", c.data}}).error(), c.error);
    EXPECT_EQ(host.call("telnet_write", {{"id", id}}).error(),
              "invalid args `dataB64` for command `telnet_write`: command telnet_write missing required key dataB64");
    EXPECT_EQ(host.call("telnet_resize", {{"id", id}, {"cols", -1}, {"rows", 2}}).error(),
              "invalid args `cols` for command `telnet_resize`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(host.call("ssh_broadcast", {{"dataB64", "@"}}).error(), "Invalid symbol 64, offset 0.");
    EXPECT_TRUE(host.call("ssh_broadcast", {{"dataB64", "AA=="}}).ok);  // no SSH session at all
    EXPECT_EQ(s.received(), 0u);
}

// Many writes and resizes sent without waiting, while the session is not reading: its channel fills
// and the rest wait in their own tasks; they must still arrive in the order they were sent.
TEST(SessionInput, KeepsCallOrderPerSession) {
    HeadlessHost host;
    EchoSession<ssh::SshCommand> s(EchoSession<ssh::SshCommand>::Start::Gated);
    const std::string id = "ordered";
    register_session<SshKind>(host.app(), id, s);
    std::string expected;
    std::vector<std::function<std::optional<test::Answer>(std::chrono::milliseconds)>> answers;
    for (int i = 0; i < 1000; ++i) {
        std::string chunk = std::to_string(i) + ",";
        if (i % 100 == 50) {
            answers.push_back(host.call_async("ssh_resize", {{"id", id}, {"cols", i}, {"rows", 1}}));
            chunk = "resize " + std::to_string(i) + " 1";
        } else if (i % 100 == 75) {
            answers.push_back(host.call_async("ssh_broadcast", {{"dataB64", b64(chunk)}}));
        } else {
            answers.push_back(host.call_async("ssh_write", {{"id", id}, {"dataB64", b64(chunk)}}));
        }
        expected += chunk;
    }
    s.open();
    for (auto& a : answers) {
        auto answer = a(std::chrono::seconds(30));
        ASSERT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
    }
    // Output that waited in the channel may leave joined: what counts is the bytes, in order.
    ASSERT_TRUE(eventually([&] { return data_of(host, "ssh-data-" + id).size() >= expected.size(); }));
    EXPECT_EQ(data_of(host, "ssh-data-" + id), expected);
}

TEST(SessionInput, GoneSessionTaskAnswersSessionEnded) {
    HeadlessHost host;
    EchoSession<SessionCommand> s;
    const std::string id = "gone";
    // Registered, but the reader is not started, so the id stays until a disconnect.
    host.app().state<LocalState>()->sessions.insert(id, std::move(s.commands));
    s.vanish();
    EXPECT_EQ(host.call("local_write", {{"id", id}, {"dataB64", "AA=="}}).error(), "session ended");
    EXPECT_EQ(host.call("local_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).error(), "session ended");
    EXPECT_TRUE(host.call("local_disconnect", {{"id", id}}).ok);
    EXPECT_EQ(host.call("local_write", {{"id", id}, {"dataB64", ""}}).error(), "no such session: gone");
}

TEST(SessionInput, BroadcastReachesEverySshSessionAndSkipsEndedOnes) {
    HeadlessHost host;
    EchoSession<ssh::SshCommand> a, b, ended;
    EchoSession<SessionCommand> telnet;
    register_session<SshKind>(host.app(), "a", a);
    register_session<SshKind>(host.app(), "b", b);
    host.app().state<SshState>()->sessions.insert("ended", std::move(ended.commands));
    ended.vanish();
    register_session<TelnetKind>(host.app(), "t", telnet);

    auto answer = host.call("ssh_broadcast", {{"dataB64", b64("ls\r")}});
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
    ASSERT_TRUE(host.wait_event("ssh-data-a"));
    ASSERT_TRUE(host.wait_event("ssh-data-b"));
    EXPECT_EQ(data_of(host, "ssh-data-a"), "ls\r");
    EXPECT_EQ(data_of(host, "ssh-data-b"), "ls\r");
    EXPECT_EQ(telnet.received(), 0u);
}

TEST(SessionReader, ChannelEndWithoutClosedUnregistersSilently) {
    HeadlessHost host;
    auto [tx, rx] = make_chan<SessionEvent>(kSessionEventCapacity);
    auto [ctx, crx] = make_chan<SessionCommand>(kSessionCommandCapacity);
    TestLog log;
    host.app().state<TelnetState>()->sessions.insert("quiet", std::move(ctx));
    start_reader_task<TelnetKind>(host.app(), "quiet", std::move(rx), log.open());
    tx.blocking_send(session::Output{Bytes{0xC3}});  // half a character passes unchanged
    tx.reset();
    ASSERT_TRUE(eventually([&] { return unregistered<TelnetKind>(host.app(), "quiet"); }));
    auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "telnet-data-quiet");
    EXPECT_EQ(events[0].payload, "ww==");
    EXPECT_EQ(log.body(), "\xC3");  // no close line
}

TEST(SessionReader, ReadsNothingAfterClosed) {
    HeadlessHost host;
    auto [tx, rx] = make_chan<SessionEvent>(kSessionEventCapacity);
    auto [ctx, crx] = make_chan<SessionCommand>(kSessionCommandCapacity);
    host.app().state<LocalState>()->sessions.insert("x", std::move(ctx));
    tx.blocking_send(session::Closed{"shell exited"});
    tx.blocking_send(session::Output{Bytes{'z'}});
    start_reader_task<LocalKind>(host.app(), "x", std::move(rx), nullptr);
    // the reader unregisters the id, then drops its receiver, so the session side's sends fail
    ASSERT_TRUE(eventually([&] { return !tx.is_open(); }));
    EXPECT_TRUE(unregistered<LocalKind>(host.app(), "x"));
    auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "local-closed-x");
    EXPECT_EQ(events[0].payload, "shell exited");
}

// Output that waited in the channel while the page held the session's whole window goes out as
// one chunk once credit comes back, up to what the window then lets out; the rest follows, in
// order and whole, then the close.
TEST(SessionReader, OutputWaitingForRoomLeavesJoinedUpToTheWindow) {
    HeadlessHost host;
    auto [tx, rx] = make_chan<SessionEvent>(kSessionEventCapacity);
    auto [ctx, crx] = make_chan<SessionCommand>(kSessionCommandCapacity);
    TestLog log;
    const std::string event = "telnet-data-t";
    const std::size_t window = host.app().credit().room_left(event);  // a new session's window
    ASSERT_GT(window, 0u);
    host.app().credit().take(event, window);  // the page holds all of it
    host.app().state<TelnetState>()->sessions.insert("t", std::move(ctx));
    start_reader_task<TelnetKind>(host.app(), "t", std::move(rx), log.open());

    // Four pieces of 40% of the window each, marked so that their order shows. After the give
    // the window is between half of what it was (a slow machine stretched the wait past the time
    // it aims at) and a quarter more, so at least two pieces join, and the joining stops once the
    // room is passed.
    const std::size_t piece = window * 4 / 10;
    std::string sent;
    for (char mark : {'a', 'b', 'c', 'd'}) {
        std::string bytes(piece, mark);
        sent += bytes;
        tx.blocking_send(session::Output{Bytes(bytes.begin(), bytes.end())});
    }
    tx.blocking_send(session::Closed{"connection closed"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count_named(host.events(), event), 0u);  // still waiting for room

    host.app().credit().give(event, window);
    ASSERT_TRUE(host.wait_event("telnet-closed-t"));
    auto chunks = host.events_named(event);
    ASSERT_GE(chunks.size(), 1u);
    const std::size_t first = std::get<Bytes>(base64_decode(chunks[0].payload.get<std::string>())).size();
    EXPECT_EQ(first % piece, 0u);
    EXPECT_GE(first, 2 * piece);
    EXPECT_LT(first - piece, window + window / 4);
    EXPECT_EQ(data_of(host, event), sent);
    EXPECT_EQ(host.events().back().name, "telnet-closed-t");
    EXPECT_EQ(log.body().substr(0, sent.size()), sent);
}

TEST(SessionInput, SshDisconnectDropsTheSftpShareEvenWhenUnregistered) {
    HeadlessHost host;
    bool released = false;
    // The registry never looks inside a client; a stand-in pointer with its own deleter is enough.
    static int stand_in;
    std::shared_ptr<ssh::SftpClient> client(reinterpret_cast<ssh::SftpClient*>(&stand_in),
                                            [&released](ssh::SftpClient*) { released = true; });
    host.app().state<SshState>()->sftp_clients.insert("s", client);
    client.reset();
    EXPECT_FALSE(released);
    EXPECT_TRUE(host.call("ssh_disconnect", {{"id", "s"}}).ok);
    EXPECT_TRUE(released);
    EXPECT_EQ(host.app().state<SshState>()->sftp_clients.find("s"), nullptr);
}
