// A local shell opened while an SSH session runs: the shell gets none of the app's sockets.
#include "lib/base64.hpp"
#include "ostrel/ssh/open_ssh_session.hpp"
#include "process_probe.hpp"
#include "sshd_fixture.hpp"
#include "testing/headless_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::local::test;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

// Turns a data event's base64 payload back into the text the shell printed; std::get throws if the
// decode result holds something other than Bytes.
std::string decoded(const Json& payload) {
    auto bytes = std::get<Bytes>(base64_decode(payload.get<std::string>()));
    return std::string(bytes.begin(), bytes.end());
}

TEST(LocalBesideSsh, ShellInheritsNoSocketOfTheSshSession) {
    OSTREL_REQUIRE_SSHD(sshd);
    TempDir data, dir;
    setenv("OSTREL_DATA_DIR", data.path.c_str(), 1);
    {
        test::HeadlessHost host;
        Json ssh_opts = {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", sshd.user()},
                         {"password", sshd.password()}, {"cols", 80}, {"rows", 24},
                         {"acceptFingerprint", sshd.host_key_fingerprint()}};
        auto ssh = host.call("ssh_connect", {{"opts", ssh_opts}});
        ASSERT_TRUE(ssh.ok) << ssh.error();
        const std::string ssh_id = ssh.value.value("sessionId", "");
        // The app itself must hold a socket once SSH is connected (descriptor targets starting
        // with "socket:"), so that finding none in the shell later means something.
        bool app_has_socket = false;
        for (auto& [n, target] : open_descriptors(::getpid())) app_has_socket |= target.rfind("socket:", 0) == 0;
        EXPECT_TRUE(app_has_socket);

        // The probe prints its own PID ended by a dot, then exec cat keeps that same process alive
        // on the terminal, so the PID stays valid while its descriptors are inspected.
        auto script = make_file(dir, "probe", "#!/bin/sh\necho PID=$$.\nexec cat\n");
        auto local = host.call("local_connect", {{"opts", {{"cols", 80}, {"rows", 24}, {"shell", script.string()}}}});
        ASSERT_TRUE(local.ok) << local.error();
        const std::string id = local.value["sessionId"];
        // Output waits for the page's first command to the session, so this resize is what lets
        // the PID line through.
        host.call("local_resize", {{"id", id}, {"cols", 80}, {"rows", 24}});
        int pid = 0;
        host.wait_until([&](const std::vector<test::Event>& events) {
            std::string out;
            for (const auto& e : events)
                if (e.name == "local-data-" + id) out += decoded(e.payload);
            // Output can come in several events, so this waits until both "PID=" and the dot after
            // it have arrived. Example: "PID=4242." gives the four characters after at+4, 4242.
            auto at = out.find("PID=");
            auto end = out.find('.', at);
            if (at == std::string::npos || end == std::string::npos) return false;
            pid = std::stoi(out.substr(at + 4, end - at - 4));
            return true;
        });
        ASSERT_GT(pid, 0);
        // Once `cat` has started (and closed what its own start-up opened) only 0-2 stay.
        std::vector<std::pair<int, std::string>> fds;
        // Polled because descriptors opened during cat's start-up can still be open for a moment.
        wait_until(
            [&] {
                fds = open_descriptors(pid);
                return fds.size() == 3;
            },
            5s);
        EXPECT_EQ(fds.size(), 3u) << "descriptor " << fds.back().first << " -> " << fds.back().second;
        for (auto& [n, target] : fds) EXPECT_THAT(target, StartsWith("/dev/pts/")) << n;

        // Both sessions are ended and their close events awaited, then the SSH owner threads, so
        // no session thread outlives the host.
        host.call("local_disconnect", {{"id", id}});
        host.call("ssh_disconnect", {{"id", ssh_id}});
        EXPECT_TRUE(host.wait_event("local-closed-" + id).has_value());
        EXPECT_TRUE(host.wait_event("ssh-closed-" + ssh_id).has_value());
        EXPECT_TRUE(ssh::wait_for_owner_threads(10s));
    }
    // Checked after the host's scope has ended: no child process of the test may be left.
    EXPECT_TRUE(wait_until([] { return child_pids().empty(); }));
}

}  // namespace
