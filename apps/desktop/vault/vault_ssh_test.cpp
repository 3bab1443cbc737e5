// A stored credential carries an SSH login end to end, against a real OpenSSH server on 127.0.0.1.
#include "ostrel/ssh/open_ssh_session.hpp"
#include "testing/headless_host.hpp"
#include "testing/temp_data_dir.hpp"
#include "vault/vault_state.hpp"

#include "sshd_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace ostrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The steps share one host and one credential, so each depends on the one before: a connect that
// logs in, an update to a wrong secret, a removal, then a lock.
TEST(VaultSsh, ConnectTakesTheStoredUserAndSecretUntilTheCredentialIsGone) {
    OSTREL_REQUIRE_SSHD(sshd);
    const test::TempDataDir dir;
    {
        test::HeadlessHost host;
        // Lower key-derivation costs keep the create, add, update and remove saves quick; they are
        // set before vault_create, the first command that writes the vault file.
        host.app().state<VaultState>()->save_costs = {8, 1, 1};
        ASSERT_TRUE(host.call("vault_create", {{"master", "master password"}}).ok);
        auto added = host.call("vault_add", {{"name", "test server"}, {"username", sshd.user()}, {"secret", sshd.password()}});
        ASSERT_TRUE(added.ok) << added.error();
        // The id that vault_add answers with is what the options name as credentialId and what the
        // later update and remove address.
        const std::string credential = added.value["id"];

        // The options' user name and password are not what logs in.
        const Json opts = {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", "not-the-user"},
                           {"password", "not the password"}, {"cols", 80}, {"rows", 24},
                           {"credentialId", credential}, {"acceptFingerprint", sshd.host_key_fingerprint()}};
        auto connected = host.call("ssh_connect", {{"opts", opts}});
        ASSERT_TRUE(connected.ok) << connected.error();
        EXPECT_EQ(connected.value["status"], "connected") << connected.value.dump();
        // The session id defaults to an empty text when the answer has none; the later connects do
        // not depend on this disconnect succeeding.
        host.call("ssh_disconnect", {{"id", connected.value.value("sessionId", "")}});

        // A wrong stored secret fails as a login failure of the stored user.
        ASSERT_TRUE(host.call("vault_update", {{"id", credential}, {"name", "n"}, {"username", sshd.user()},
                                               {"secret", "wrong secret"}}).ok);
        // The error names sshd.user(), the stored user, not the options' "not-the-user": the
        // stored user is taken even when the login fails.
        EXPECT_EQ(host.call("ssh_connect", {{"opts", opts}}).error(), "authentication failed for user " + sshd.user());

        ASSERT_TRUE(host.call("vault_remove", {{"id", credential}}).ok);
        // The vault is still unlocked here, so the connect fails on the missing id rather than on
        // the lock.
        EXPECT_EQ(host.call("ssh_connect", {{"opts", opts}}).error(), "stored credential no longer exists");
        ASSERT_TRUE(host.call("vault_lock").ok);
        // Once locked, the lock is reported whatever the id, because lookup_credential checks the
        // held vault before it looks for the id.
        EXPECT_EQ(host.call("ssh_connect", {{"opts", opts}}).error(), "vault is locked");
        // Called inside the block, so it runs before the host and the temporary data folder are
        // destroyed.
        ssh::wait_for_owner_threads(10s);
    }
}
