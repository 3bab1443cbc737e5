/*
 * Tests the held vault directly through lookup_credential and through the host's vault_list and
 * vault_lock commands. The helper hold puts a vault straight into state.held, with no vault file
 * and no key derivation. The first test checks that lookups give copies, match ids exactly and
 * name each failure; the second checks the list's JSON, its order and escaping, and that locking
 * twice does no harm.
 */
#include "testing/headless_host.hpp"
#include "vault/vault_state.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// The id is a plain text; the name, user name and secret each become a SecretBuffer.
CredentialEntry entry(const std::string& id, std::string_view name, std::string_view user, std::string_view secret) {
    return {id, SecretBuffer(name), SecretBuffer(user), SecretBuffer(secret)};
}

template <class... E>
void hold(VaultState& state, E&&... entries) {
    CredentialMap map;
    (map.insert_or_assign(entries.id, std::forward<E>(entries)), ...);
    std::lock_guard lk(state.mu);
    // Takes state.mu as lookup_credential does; any vault already held is replaced.
    state.held.emplace(SecretBuffer("master password"), std::move(map));
}

// The ids differ in their first character, so ascending id order is kA, kB, kC; their letters are
// lowercase, so uppercasing kA gives a different id.
const std::string kA = "0b6a2c1e-1111-4abc-8def-000000000001";
const std::string kB = "7f00aa00-2222-4abc-9def-000000000002";
const std::string kC = "c0ffee00-3333-4abc-adef-000000000003";

}  // namespace

TEST(VaultState, LookupGivesCopiesByExactIdAndNamesWhyItFails) {
    VaultState state;
    // A new VaultState holds no vault, so this is the locked case.
    auto locked = lookup_credential(state, kA);
    EXPECT_FALSE(locked);
    EXPECT_EQ(locked.error, "vault is locked");

    hold(state, entry(kA, "prod", "deploy", "s3cret"), entry(kB, "lab", "", ""));
    auto found = lookup_credential(state, kA);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.credential->username.view(), "deploy");
    EXPECT_EQ(found.credential->secret.view(), "s3cret");
    // The copy is the caller's: the held entry is not the same memory.
    EXPECT_NE(found.credential->secret.data(), state.held->entries.at(kA).secret.data());

    // kB has an empty user name and secret yet is found: an empty value is not a missing
    // credential.
    auto empty = lookup_credential(state, kB);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.credential->username.empty());

    std::string upper = kA;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // kA in capitals, an unknown id and the empty id all miss with kCredentialGone, because the
    // vault is unlocked.
    for (const std::string& id : {upper, kC, std::string()}) {
        auto gone = lookup_credential(state, id);
        EXPECT_FALSE(gone) << id;
        EXPECT_EQ(gone.error, "stored credential no longer exists");
    }
    // Failed lookups leave both held entries in place.
    EXPECT_EQ(state.held->entries.size(), 2u);
}

TEST(VaultState, ListAndLockCommands) {
    test::HeadlessHost host;
    auto state = host.app().state<VaultState>();

    // Listing reports the lock as an error, while locking an already locked vault still succeeds
    // with a null answer.
    EXPECT_EQ(host.call("vault_list").error(), "vault is locked");
    EXPECT_TRUE(host.call("vault_lock").value.is_null());

    // An unlocked vault with no entries lists as an empty array, not as an error.
    hold(*state);
    auto empty = host.call("vault_list");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(to_compact(empty.value), "[]");

    lock_vault(*state);
    // Inserted as C, A, B to show the list follows id order, not insertion order; the quoted name
    // checks the JSON escaping.
    hold(*state, entry(kC, "c", "uc", "sc"), entry(kA, "a \"quoted\"", "ua", "sa"), entry(kB, "b", "ub", "sb"));
    auto list = host.call("vault_list");
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(to_compact(list.value),
              "[{\"id\":\"" + kA + "\",\"name\":\"a \\\"quoted\\\"\",\"username\":\"ua\"},"
              "{\"id\":\"" + kB + "\",\"name\":\"b\",\"username\":\"ub\"},"
              "{\"id\":\"" + kC + "\",\"name\":\"c\",\"username\":\"uc\"}]");

    // Both locks succeed: the first drops the vault, the second finds nothing to drop.
    for (int i = 0; i < 2; ++i) {
        auto locked = host.call("vault_lock");
        EXPECT_TRUE(locked.ok);
        EXPECT_TRUE(locked.value.is_null());
    }
    EXPECT_EQ(host.call("vault_list").error(), "vault is locked");
    EXPECT_FALSE(state->held.has_value());
}
