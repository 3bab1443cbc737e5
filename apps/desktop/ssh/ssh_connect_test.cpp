// ssh_connect and the SSH session commands through dispatch_command, against a real OpenSSH
// server on 127.0.0.1.
#include "lib/base64.hpp"
#include "ostrel/ssh/open_ssh_session.hpp"
#include "ostrel/ssh/testing/endless_ssh_server.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/testing/write_fault.hpp"
#include "testing/headless_host.hpp"
#include "vault/vault_state.hpp"

#include "sshd_fixture.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::Json;
using ostrel::test::HeadlessHost;
using ostrel::test::SshdServer;

// Reads a whole file as bytes; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The commands take their input as base64 text in dataB64, so each test string is encoded first.
std::string b64(std::string_view text) {
    return ostrel::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

class SshConnect : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("OSTREL_DATA_DIR", (dir_ / "data").c_str(), 1);
        host_ = std::make_unique<HeadlessHost>();
    }
    void TearDown() override {
        // Owner threads are waited for before the host goes away, so a session still closing never
        // outlives the app it reports to.
        ostrel::ssh::wait_for_owner_threads(10s);
        host_.reset();
    }

    static Json opts(const SshdServer& sshd, Json extra = Json::object()) {
        Json o = {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", sshd.user()},
                  {"password", sshd.password()}, {"cols", 80}, {"rows", 24}};
        // Keys in extra replace the defaults, so a test can override the password, set it to null
        // or add keys the reader ignores.
        for (auto& [k, v] : extra.items()) o[k] = v;
        return o;
    }

    ostrel::test::Answer connect(const Json& o) { return host_->call("ssh_connect", {{"opts", o}}); }

    // A connected session (key confirmed on the way); its id.
    std::string open_session(const SshdServer& sshd, Json extra = Json::object()) {
        // Supplying the fingerprint up front confirms an unknown key within the same call, so the
        // answer is connected and not newKey.
        extra["acceptFingerprint"] = sshd.host_key_fingerprint();
        auto a = connect(opts(sshd, extra));
        EXPECT_TRUE(a.ok) << a.error();
        EXPECT_EQ(a.value.value("status", ""), "connected") << a.value.dump();
        return a.value.value("sessionId", "");
    }

    // Everything the session's data events carried, decoded.
    static std::string output_in(const std::vector<ostrel::test::Event>& events, const std::string& id) {
        std::string out;
        for (const auto& e : events) {
            if (e.name != "ssh-data-" + id) continue;
            // Each data event's payload is base64 and holds one chunk of the session's output;
            // chunks are joined in event order.
            auto bytes = ostrel::base64_decode(e.payload.get<std::string>());
            auto& b = std::get<ostrel::Bytes>(bytes);
            out.append(b.begin(), b.end());
        }
        return out;
    }
    std::string output(const std::string& id) { return output_in(host_->events(), id); }

    // The text can span several data events, which is why the decoded output as a whole is
    // searched each time.
    bool wait_output(const std::string& id, const std::string& text, std::chrono::milliseconds t = 20s) {
        return host_->wait_until([&](const auto& events) { return output_in(events, id).find(text) != std::string::npos; }, t);
    }

    // Polls `pred` (which may call commands) until it holds.
    static bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds t = 20s) {
        // The deadline is checked only after a failed poll, so pred always runs at least once,
        // with 20 ms between tries.
        const auto end = std::chrono::steady_clock::now() + t;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::string closed_reason(const std::string& id) {
        auto e = host_->wait_event("ssh-closed-" + id);
        // A fixed placeholder makes a missing close event show up as a plain mismatch in the
        // expectation.
        return e ? e->payload.get<std::string>() : "<no closed event>";
    }

    void write(const std::string& id, std::string_view text) {
        auto a = host_->call("ssh_write", {{"id", id}, {"dataB64", b64(text)}});
        EXPECT_TRUE(a.ok) << a.error();
    }

    // The known-hosts store lives in the data directory set in SetUp.
    fs::path known_hosts() const { return dir_ / "data" / "known_hosts.json"; }

    ostrel::test::TempDir dir_;
    std::unique_ptr<HeadlessHost> host_;
};

TEST_F(SshConnect, NewKeyIsConfirmedRecordedAndTheSessionRuns) {
    OSTREL_REQUIRE_SSHD(sshd);

    // First contact: the key's texts, no session, no password sent, nothing written.
    auto first = connect(opts(sshd, {{"sourceNodeId", "n1"}}));
    ASSERT_TRUE(first.ok) << first.error();
    EXPECT_EQ(ostrel::to_compact(first.value), ostrel::to_compact(Json{{"status", "newKey"},
                                                                       {"algorithm", "ssh-ed25519"},
                                                                       {"fingerprint", sshd.host_key_fingerprint()}}));
    // A refused new key writes nothing, and the server log shows that no userauth request was ever
    // sent.
    EXPECT_FALSE(fs::exists(known_hosts()));
    EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos);

    // Confirmed: recorded and connected, with a log; cols 0 / rows 1 become 2 x 2.
    auto a = connect(opts(sshd, {{"acceptFingerprint", sshd.host_key_fingerprint()}, {"log", true}, {"cols", 0}, {"rows", 1}}));
    ASSERT_TRUE(a.ok) << a.error();
    // Exactly three members: status, sessionId and logFile, the last present only because log was
    // asked for.
    ASSERT_EQ(a.value.size(), 3u) << a.value.dump();
    EXPECT_EQ(a.value["status"], "connected");
    const std::string id = a.value["sessionId"];
    const std::string log_file = a.value["logFile"];
    EXPECT_NE(slurp(known_hosts()).find(sshd.host_key_base64()), std::string::npos);

    // What the shell printed before the page listened is held until its first command.
    std::this_thread::sleep_for(500ms);
    // No data events yet after half a second: output is held until the page sends its first
    // command for the session.
    EXPECT_TRUE(host_->events_named("ssh-data-" + id).empty());
    // This first resize releases the held output, and its 0 x 0 size is what stty reports next as
    // rows and columns.
    ASSERT_TRUE(host_->call("ssh_resize", {{"id", id}, {"cols", 0}, {"rows", 0}}).ok);
    EXPECT_TRUE(wait_output(id, "$"));  // the prompt

    write(id, "stty size\n");
    EXPECT_TRUE(wait_output(id, "0 0"));
    ASSERT_TRUE(host_->call("ssh_resize", {{"id", id}, {"cols", 132}, {"rows", 43}}).ok);
    write(id, "stty size; echo $TERM\n");
    // stty prints rows then columns, so 132 x 43 reads back as "43 132", followed by the terminal
    // type the session sets.
    EXPECT_TRUE(wait_output(id, "43 132\r\nxterm-256color"));

    write(id, "exit 7\n");
    EXPECT_EQ(closed_reason(id), "exit status 7");
    // After the close the session leaves the registry, so a later write fails with "no such
    // session".
    EXPECT_TRUE(eventually([&] {
        return host_->call("ssh_write", {{"id", id}, {"dataB64", b64("x")}}).error() == "no such session: " + id;
    }));

    // The log holds exactly the bytes the data events carried, between header and close line.
    const std::string log = slurp(log_file);
    const std::string out = output(id);
    // The log body starts right after the first "===\r\n" marker, which is five characters long.
    const auto body = log.find("===\r\n") + 5;
    EXPECT_EQ(log.substr(body, out.size()), out);
    // rfind with position 0 is a prefix test: the close line must follow the body directly, with
    // the exit status in it.
    EXPECT_EQ(log.substr(body + out.size()).rfind("\r\n=== session closed (exit status 7) — ", 0), 0u)
        << log.substr(body + out.size());
}

// A key the user accepted that cannot be recorded: the refusal says why, naming the file; once the
// data directory takes writes again the same confirmation connects.
TEST_F(SshConnect, AnAcceptedKeyThatCannotBeRecordedSaysWhy) {
    OSTREL_REQUIRE_SSHD(sshd);
    using ostrel::test::WriteFault;
    // The folder must exist before FaultyFolder can make writes into it fail.
    fs::create_directories(dir_ / "data");
    ostrel::test::FaultyFolder disk(dir_ / "data");
    const Json accepted = opts(sshd, {{"acceptFingerprint", sshd.host_key_fingerprint()}});
    // Faults this machine cannot produce are skipped; each fault that runs must leave
    // known_hosts.json unwritten.
    for (WriteFault fault : {WriteFault::ReadOnlyFolder, WriteFault::FullDisk}) {
        if (!disk.available(fault)) continue;
        disk.start(fault);
        EXPECT_EQ(connect(accepted).error(), "host key rejected: cannot save known_hosts.json: " + disk.os_text(fault));
        disk.stop();
        EXPECT_FALSE(fs::exists(known_hosts()));
    }
    // With writes working again, the same accepted fingerprint records the key and connects.
    auto a = connect(accepted);
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value["status"], "connected");
    const std::string id = a.value["sessionId"];
    host_->call("ssh_disconnect", {{"id", id}});
    EXPECT_EQ(closed_reason(id), "closed by user");
}

TEST_F(SshConnect, ChangedKeyIsMismatchUntilForgotten) {
    OSTREL_REQUIRE_SSHD(sshd);
    const std::string id = open_session(sshd);
    ASSERT_TRUE(host_->call("ssh_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    auto d = host_->call("ssh_disconnect", {{"id", id}});
    EXPECT_TRUE(d.ok) << d.error();
    EXPECT_EQ(closed_reason(id), "closed by user");
    // The restart waits until sshd has logged the end of the first session, so the old server is
    // not torn down mid-close.
    EXPECT_TRUE(eventually([&] { return sshd.log().find(":11: ostrel session end") != std::string::npos; }, 5s))
        << sshd.log().substr(sshd.log().size() > 3000 ? sshd.log().size() - 3000 : 0);

    const std::string old_fp = sshd.host_key_fingerprint();
    // The same host and port now present a different key, so the recorded entry is the old one.
    sshd.restart_with_new_host_key();
    ASSERT_TRUE(sshd.running()) << sshd.reason();
    const std::string before = slurp(known_hosts());

    // Even the new key's own fingerprint cannot confirm a changed key.
    auto m = connect(opts(sshd, {{"acceptFingerprint", sshd.host_key_fingerprint()}}));
    ASSERT_TRUE(m.ok) << m.error();
    EXPECT_EQ(ostrel::to_compact(m.value), ostrel::to_compact(Json{{"status", "mismatch"},
                                                                   {"recordedAlgorithm", "ssh-ed25519"},
                                                                   {"recordedFingerprint", old_fp},
                                                                   {"offeredAlgorithm", "ssh-ed25519"},
                                                                   {"offeredFingerprint", sshd.host_key_fingerprint()}}));
    // A mismatch refusal leaves the store byte for byte as it was.
    EXPECT_EQ(slurp(known_hosts()), before);

    // Once the entry is forgotten, the key is merely unknown, so the answer becomes newKey.
    ASSERT_TRUE(host_->call("hostkey_forget", {{"host", "127.0.0.1"}, {"port", sshd.port()}}).ok);
    auto n = connect(opts(sshd));
    ASSERT_TRUE(n.ok) << n.error();
    EXPECT_EQ(n.value["status"], "newKey");
    EXPECT_EQ(n.value["fingerprint"], sshd.host_key_fingerprint());
}

TEST_F(SshConnect, WritesArriveInTheOrderSent) {
    OSTREL_REQUIRE_SSHD(sshd);
    const std::string id = open_session(sshd);
    ASSERT_TRUE(host_->call("ssh_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    // With the quotes split, the echoed command line itself never contains READY; only echo's
    // output does. stty -echo keeps the input lines out of the output.
    write(id, "stty -echo; echo RE''ADY; cat > ~/in.txt\n");
    ASSERT_TRUE(wait_output(id, "READY"));

    std::vector<std::function<std::optional<ostrel::test::Answer>(std::chrono::milliseconds)>> pending;
    std::string expected;
    // 1000 lines of five bytes each ("0000\n" to "0999\n") make 5000 expected bytes; line[8] holds
    // the four digits, the newline and the terminator.
    for (int i = 0; i < 1000; ++i) {
        char line[8];
        std::snprintf(line, sizeof line, "%04d\n", i);
        expected += line;
        // All writes are sent before any answer is awaited, so the file's order shows whether the
        // session kept the send order.
        pending.push_back(host_->call_async("ssh_write", {{"id", id}, {"dataB64", b64(line)}}));
    }
    for (auto& p : pending) {
        auto a = p(30s);
        ASSERT_TRUE(a && a->ok);
    }
    // Ctrl-D at the start of a line ends cat's input, so cat exits and the file is complete.
    write(id, "\x04");  // end of cat's input
    const fs::path file = fs::path(sshd.home()) / "in.txt";
    // The wait's result is not checked; the equality below reports any shortfall with the file's
    // contents.
    eventually([&] { return slurp(file).size() >= expected.size(); });
    EXPECT_EQ(slurp(file), expected);
    host_->call("ssh_disconnect", {{"id", id}});
    EXPECT_EQ(closed_reason(id), "closed by user");
}

// Processes of this machine whose command line is exactly `args` (NUL-separated).
std::size_t processes_running(const std::string& args) {
    // /proc also holds entries that are not processes; they have no cmdline to open, read as empty
    // and never match.
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmd == args) ++n;
    }
    return n;
}

// The remote program stops reading and 8 MB of input wait behind the server's full window: the
// disconnect still ends the session at once, and the server ends the remote program.
TEST_F(SshConnect, DisconnectEndsASessionWhosePeerStoppedReading) {
    OSTREL_REQUIRE_SSHD(sshd);
    const std::string id = open_session(sshd);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(host_->call("ssh_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    // cmdline holds each argument followed by a NUL, so "sleep 617" reads as sleep, NUL, 617, NUL;
    // the odd duration keeps other sleeps from matching.
    const std::string sleeper = std::string("sleep") + '\0' + "617" + '\0';
    // Raw mode takes \r as the line end; exec makes sleep replace the shell, so nothing reads the
    // input that follows.
    write(id, "stty raw -echo; echo rea''dy; exec sleep 617\r");
    ASSERT_TRUE(wait_output(id, "ready"));
    ASSERT_TRUE(eventually([&] { return processes_running(sleeper) == 1; }));
    // 8 << 20 is 8388608 bytes of 'p', far more than the server's window takes while nothing reads
    // them.
    write(id, std::string(8 << 20, 'p'));
    // More input than the command channel holds: the later writes wait for room.
    std::vector<std::function<std::optional<ostrel::test::Answer>(std::chrono::milliseconds)>> queued;
    // Seventy Ctrl-C writes queue behind the stalled input; the pause lets them reach the session
    // before the disconnect.
    for (int i = 0; i < 70; ++i) queued.push_back(host_->call_async("ssh_write", {{"id", id}, {"dataB64", b64("\x03")}}));
    std::this_thread::sleep_for(300ms);

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_->call("ssh_disconnect", {{"id", id}}, 2s).ok);
    auto closed = host_->wait_event("ssh-closed-" + id, 2s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload, "closed by user");
    // The disconnect and its close event must both come within two seconds despite the input still
    // waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    for (auto& answer : queued) {
        auto a = answer(2s);
        ASSERT_TRUE(a) << "a write queued before the close never answered";
        // Every queued write must answer; a write that did not go out answers "session ended".
        if (!a->ok) {
            EXPECT_EQ(a->error(), "session ended");
        }
    }
    // The server ends the remote program once the connection is gone, so the matching sleep
    // disappears from /proc.
    EXPECT_TRUE(eventually([&] { return processes_running(sleeper) == 0; }, 5s)) << "the remote program still runs";
}

// The user closes the panel of a session whose server goes on sending after the shell's exit
// status: the close ends it at once, and the connection with it. Before, the session handed on
// what the server sent for as long as it sent.
TEST_F(SshConnect, DisconnectEndsASessionWhoseServerSendsOnAfterTheExitStatus) {
    ostrel::test::EndlessSshServer server("left-behind", 4);
    const Json o = {{"host", "127.0.0.1"}, {"port", server.port()}, {"username", "u"}, {"password", "pw"},
                    {"cols", 80}, {"rows", 24}, {"acceptFingerprint", server.fingerprint()}};
    auto a = connect(o);
    ASSERT_TRUE(a.ok) << a.error();
    ASSERT_EQ(a.value.value("status", ""), "connected") << a.value.dump();
    const std::string id = a.value.value("sessionId", "");
    ASSERT_TRUE(host_->call("ssh_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    // The exit status came before the first byte: once output flows the session is ending.
    ASSERT_TRUE(host_->wait_until(
        [&](const auto& events) {
            // Three data events prove output is flowing, which the test server sends only after
            // the exit status.
            return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.name == "ssh-data-" + id; }) >= 3;
        },
        20s));

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_->call("ssh_disconnect", {{"id", id}}, 2s).ok);
    // A fault bound, not a speed test: the close takes milliseconds.
    auto closed = host_->wait_event("ssh-closed-" + id, 3s);
    ASSERT_TRUE(closed) << "the session went on after the close";
    // The exit status arrived before the close, so it, and not "closed by user", is the reason
    // reported.
    EXPECT_EQ(closed->payload, "exit status 4");
    // server.ended() confirms the connection itself closed, not just the session.
    EXPECT_TRUE(eventually([&] { return server.ended(); }, 3s)) << "the connection stayed open";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST_F(SshConnect, ClientConfigInHomeIsIgnoredAndWrongPasswordFails) {
    OSTREL_REQUIRE_SSHD(sshd);
    // A client configuration and known-hosts list that would break or reroute the connection.
    const fs::path home = dir_ / "home";
    // A client config and known_hosts under HOME that would break or reroute a connection if
    // anything read them.
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh" / "config") << "Host *\n  User nobody\n  Port 1\n  Ciphers aes128-cbc\n"
                                               "  HostKeyAlgorithms ssh-rsa\n  ProxyCommand /bin/false\n";
    std::ofstream(home / ".ssh" / "known_hosts") << "[127.0.0.1]:" << sshd.port() << " ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ==\n";
    ::setenv("HOME", home.c_str(), 1);

    // A wrong password fails authentication, yet the fingerprint accepted during this call is
    // already recorded by then.
    auto wrong = connect(opts(sshd, {{"password", "not the password"}, {"acceptFingerprint", sshd.host_key_fingerprint()}}));
    EXPECT_EQ(wrong.error(), "authentication failed for user " + sshd.user());
    // A password with a NUL inside is not cut short to the real one.
    auto cut = connect(opts(sshd, {{"password", sshd.password() + std::string(1, '\0') + "x"}}));
    EXPECT_EQ(cut.error(), "authentication failed for user " + sshd.user());
    // The confirmed key stayed recorded: the next attempt does not ask again.
    EXPECT_NE(slurp(known_hosts()).find(sshd.host_key_base64()), std::string::npos);

    // No fingerprint and no confirmation step: the recorded key is trusted and the session opens.
    auto a = connect(opts(sshd));
    ASSERT_TRUE(a.ok) << a.error();
    ASSERT_EQ(a.value["status"], "connected") << a.value.dump();
    const std::string id = a.value["sessionId"];
    ASSERT_TRUE(host_->call("ssh_resize", {{"id", id}, {"cols", 80}, {"rows", 24}}).ok);
    write(id, "whoami\n");
    EXPECT_TRUE(wait_output(id, sshd.user() + "\r\n"));
    host_->call("ssh_disconnect", {{"id", id}});
    EXPECT_EQ(closed_reason(id), "closed by user");
}

TEST_F(SshConnect, StoredCredentialSuppliesUserAndSecret) {
    OSTREL_REQUIRE_SSHD(sshd);
    using ostrel::SecretBuffer;
    ostrel::CredentialMap entries;
    // c-full stores both a user name and a secret; c-no-user stores an empty user name, which
    // leaves the options' user in place.
    entries.emplace("c-full", ostrel::CredentialEntry{"c-full", SecretBuffer("n"), SecretBuffer(sshd.user()), SecretBuffer(sshd.password())});
    entries.emplace("c-no-user", ostrel::CredentialEntry{"c-no-user", SecretBuffer("n"), SecretBuffer(""), SecretBuffer(sshd.password())});
    auto vault = host_->app().state<ostrel::VaultState>();
    {
        std::lock_guard lk(vault->mu);
        // Holding entries under a master secret is what lets lookup_credential find them; the lock
        // matches the vault state's own use of mu.
        vault->held.emplace(SecretBuffer("master"), std::move(entries));
    }
    const std::string fp = sshd.host_key_fingerprint();

    // The stored user name and secret win over the options; the log is named after that user.
    auto a = connect(opts(sshd, {{"credentialId", "c-full"}, {"username", "nobody"}, {"password", "wrong"},
                                 {"acceptFingerprint", fp}, {"log", true}}));
    ASSERT_TRUE(a.ok) << a.error();
    ASSERT_EQ(a.value["status"], "connected") << a.value.dump();
    // The log file name embeds the user it connected as, which proves the stored name replaced
    // "nobody".
    EXPECT_NE(a.value["logFile"].get<std::string>().find("-" + sshd.user() + "@127.0.0.1.log"), std::string::npos);

    // An empty stored user name leaves the options' one; no password is needed in the options.
    auto b = connect(opts(sshd, {{"credentialId", "c-no-user"}, {"password", nullptr}}));
    ASSERT_TRUE(b.ok) << b.error();
    EXPECT_EQ(b.value["status"], "connected") << b.value.dump();

    // A named credential missing from the vault fails with no fallback to the options' password.
    EXPECT_EQ(connect(opts(sshd, {{"credentialId", "gone"}})).error(), "stored credential no longer exists");

    for (const auto& answer : {a, b}) {
        const std::string id = answer.value["sessionId"];
        host_->call("ssh_disconnect", {{"id", id}});
        EXPECT_EQ(closed_reason(id), "closed by user");
    }
}

TEST_F(SshConnect, FailsWithClearTexts) {
    // A port nobody listens on.
    asio::io_context io;
    // Binding to port 0 gets a free port from the system; closing the acceptor at once leaves
    // nobody listening on it.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint16_t closed_port = acceptor.local_endpoint().port();
    acceptor.close();

    const Json base = {{"host", "127.0.0.1"}, {"port", closed_port}, {"username", "u"}, {"password", "p"}, {"cols", 80}, {"rows", 24}};
    auto with = [&](Json changes) {
        Json o = base;
        for (auto& [k, v] : changes.items()) {
            // "<remove>" is a marker meaning drop the key; any other value overrides it.
            if (v.is_string() && v == "<remove>") o.erase(k);
            else o[k] = v;
        }
        return o;
    };
    const std::string prefix = "invalid args `opts` for command `ssh_connect`: ";
    // Order matters: with host and rows both missing, host is reported, and with rows missing and
    // log null the type error wins, since members are checked in document order before missing
    // ones.
    const std::vector<std::pair<Json, std::string>> cases = {
        {base, "connection failed: Connection refused"},
        {with({{"password", nullptr}}), "password required"},
        {with({{"password", "<remove>"}}), "password required"},
        {with({{"credentialId", "c1"}}), "vault is locked"},
        {with({{"host", "<remove>"}, {"rows", "<remove>"}}), prefix + "missing field `host`"},
        {with({{"rows", "<remove>"}}), prefix + "missing field `rows`"},
        {with({{"rows", "<remove>"}, {"log", nullptr}}), prefix + "invalid type: null, expected a boolean"},
        {with({{"port", 65536}}), prefix + "invalid value: integer `65536`, expected u16"},
        {with({{"cols", -1}}), prefix + "invalid value: integer `-1`, expected u32"},
        {with({{"acceptFingerprint", 5}}), prefix + "invalid type: integer `5`, expected a string"},
        {Json::array(), prefix + "invalid type: sequence, expected struct ConnectOpts"},
    };
    for (const auto& [o, text] : cases) {
        auto a = connect(o);
        EXPECT_FALSE(a.ok) << o.dump();
        EXPECT_EQ(a.error(), text) << o.dump();
    }
    // A name the resolver refuses on its own (no query leaves the machine).
    auto unresolved = connect(with({{"host", std::string(70, 'a') + ".invalid"}}));
    EXPECT_EQ(unresolved.error().rfind("connection failed: ", 0), 0u) << unresolved.error();
    // None of the failed attempts may emit any event.
    EXPECT_TRUE(host_->events().empty());
}

}  // namespace
