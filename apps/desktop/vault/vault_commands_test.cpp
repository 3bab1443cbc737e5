/*
 * Tests the vault commands by calling them by name through a headless host, each fixture test in a
 * fresh temporary data directory that holds vault.ostrel. Checks look at three things: the
 * answer's value or exact error text, the status triple, and the file itself, which is opened
 * directly with a master. The fixture lowers the save costs so each save is quick, and tests that
 * need the program's costs set kSaveCosts themselves. Failing saves come from a folder made
 * read-only or full, or from a file size limit. Concurrent tests use call_async,
 * wait_for_vault_saves and the state's writer.
 */
#include "ostrel/testing/file_names.hpp"
#include "ostrel/testing/file_size_limit.hpp"
#include "ostrel/testing/write_fault.hpp"
#include "ostrel/vault/vault_file.hpp"
#include "testing/headless_host.hpp"
#include "testing/temp_data_dir.hpp"
#include "vault/vault_commands.hpp"
#include "vault/vault_state.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Twenty-one characters, well past the eight-character minimum that vault_create enforces.
constexpr const char* kMaster = "correct horse battery";
// Unlock gives this one text for every failed password, including ones too short to create a vault
// with (see the loop with "" and "x").
constexpr const char* kWrong = "wrong master password or tampered vault";

// dir is declared before host, so the language constructs it first and destroys it last.
class VaultCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The state is the app's own, so a change to save_costs here applies to every save the
        // commands make afterwards.
        state = host.app().state<VaultState>();
        state->save_costs = {8, 1, 1};  // the opener follows the file's own costs
    }

    // The Answer carries ok, the value and error(), and every helper below is built on it.
    test::Answer call(const std::string& name, Json args = Json::object()) { return host.call(name, std::move(args)); }

    Json status() { return call("vault_status").value; }
    // The whole object is compared, so an extra or missing key in vault_status fails the check as
    // well as a wrong value.
    Json status_of(bool exists, bool unlocked, int count) {
        return Json{{"exists", exists}, {"unlocked", unlocked}, {"count", count}};
    }
    // Gives the raw bytes so before-and-after comparisons catch any rewrite; a missing file reads
    // as an empty string.
    std::string file_text() {
        std::ifstream in(dir / "vault.ostrel", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // An ASSERT in a void helper returns only from the helper, so a failed create is recorded but
    // the test goes on.
    void create() { ASSERT_TRUE(call("vault_create", {{"master", kMaster}}).ok); }
    // Returns "" on failure, so later lookups of that id fail visibly instead of throwing.
    std::string add(const std::string& name, const std::string& user = "u", const std::string& secret = "s") {
        auto a = call("vault_add", {{"name", name}, {"username", user}, {"secret", secret}});
        EXPECT_TRUE(a.ok) << a.error();
        return a.ok ? a.value["id"].get<std::string>() : "";
    }
    // A failed lookup is returned as its error in angle brackets, e.g. "<stored credential no
    // longer exists>", so the absence of a credential can be checked as a plain string.
    std::string secret_of(const std::string& id) {
        auto found = lookup_credential(*state, id);
        return found ? std::string(found.credential->secret.view()) : "<" + found.error + ">";
    }

    test::TempDataDir dir;
    test::HeadlessHost host;
    std::shared_ptr<VaultState> state;
};

}  // namespace

TEST_F(VaultCommands, CreateLockUnlockAndStatus) {
    EXPECT_EQ(status(), status_of(false, false, 0));
    const std::string seven = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";  // 7 two-byte characters
    // Seven characters take fourteen bytes and are still refused, so the minimum counts
    // characters, not bytes.
    EXPECT_EQ(call("vault_create", {{"master", seven}}).error(), "master password must be at least 8 characters");
    EXPECT_EQ(call("vault_create", {{"master", "1234567"}}).error(), "master password must be at least 8 characters");
    EXPECT_FALSE(fs::exists(dir / "vault.ostrel"));

    const std::string eight = seven + "\xc3\xa9";
    auto created = call("vault_create", {{"master", eight}});
    ASSERT_TRUE(created.ok) << created.error();
    // A successful create answers null and leaves the vault unlocked.
    EXPECT_TRUE(created.value.is_null());
    EXPECT_EQ(status(), status_of(true, true, 0));
    // The new file opens with the same master and holds no credentials.
    EXPECT_TRUE(vault::open_vault_file(dir / "vault.ostrel", eight).empty());
    // Existence is checked before length: even "short" gets this answer rather than the length
    // error.
    EXPECT_EQ(call("vault_create", {{"master", "long enough"}}).error(), "a vault already exists");
    EXPECT_EQ(call("vault_create", {{"master", "short"}}).error(), "a vault already exists");

    add("a");
    EXPECT_TRUE(call("vault_lock").ok);
    // While locked, count is 0 even though the file holds one credential, because count follows
    // the vault held in memory.
    EXPECT_EQ(status(), status_of(true, false, 0));
    EXPECT_EQ(call("vault_list").error(), "vault is locked");
    for (const char* pw : {"", "x", "wrong but long"}) EXPECT_EQ(call("vault_unlock", {{"master", pw}}).error(), kWrong);
    auto unlocked = call("vault_unlock", {{"master", eight}});
    ASSERT_TRUE(unlocked.ok) << unlocked.error();
    // Unlock answers with the credential list itself.
    ASSERT_EQ(unlocked.value.size(), 1u);
    EXPECT_EQ(unlocked.value[0]["name"], "a");

    // A wrong password while unlocked changes nothing.
    EXPECT_EQ(call("vault_unlock", {{"master", "nope"}}).error(), kWrong);
    EXPECT_EQ(status(), status_of(true, true, 1));

    // The file removed from outside: the held vault stays, a new create replaces it.
    fs::remove(dir / "vault.ostrel");
    // exists follows the disk, while unlocked and count follow the vault still held in memory.
    EXPECT_EQ(status(), status_of(false, true, 1));
    // Create is allowed while unlocked as long as no file is there, and it starts an empty vault.
    create();
    EXPECT_EQ(status(), status_of(true, true, 0));
}

TEST_F(VaultCommands, UnlockWithoutAFileIsAnIoError) {
    // A missing file is reported as an io error carrying the operating system's text, and nothing
    // changes.
    EXPECT_EQ(call("vault_unlock", {{"master", kMaster}}).error(), "io error: cannot read vault.ostrel: No such file or directory (os error 2)");
    EXPECT_EQ(status(), status_of(false, false, 0));
    fs::create_directory(dir / "vault.ostrel");
    // A directory at the path also counts as existing: status checks presence, not what kind of
    // entry it is.
    EXPECT_EQ(status(), status_of(true, false, 0));
}

TEST_F(VaultCommands, ProgramCostsAreWrittenByDefault) {
    state->save_costs = vault::kSaveCosts;
    create();
    // Matches the exact text, indentation included, so a change to how the file is laid out breaks
    // this check.
    EXPECT_NE(file_text().find("\"m_cost_kib\": 65536,\n    \"t_cost\": 3,\n    \"p_cost\": 1,"), std::string::npos);
}

TEST_F(VaultCommands, EditingCredentials) {
    // A locked add fails before anything is written, so no file appears.
    EXPECT_EQ(call("vault_add", {{"name", "n"}, {"username", "u"}, {"secret", "s"}}).error(), "vault is locked");
    EXPECT_FALSE(fs::exists(dir / "vault.ostrel"));
    create();

    // Empty name, username and secret are all accepted.
    auto blank = call("vault_add", {{"name", ""}, {"username", ""}, {"secret", ""}});
    ASSERT_TRUE(blank.ok);
    EXPECT_EQ(blank.value["name"], "");
    EXPECT_EQ(blank.value.size(), 3u);  // id, name, username: never the secret
    // Names need not be unique: the same name gets two distinct ids.
    std::string a = add("same", "alice", "pa"), b = add("same", "bob", "pb");
    EXPECT_NE(a, b);
    auto list = call("vault_list").value;
    ASSERT_EQ(list.size(), 3u);
    // The list is ordered by id, not by name or by the order of insertion.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& x, auto& y) { return x["id"] < y["id"]; }));

    // update: an absent or null secret keeps it; any text replaces it, the empty one included.
    auto kept = call("vault_update", {{"id", a}, {"name", "renamed"}, {"username", "al"}});
    ASSERT_TRUE(kept.ok) << kept.error();
    EXPECT_EQ(kept.value, (Json{{"id", a}, {"name", "renamed"}, {"username", "al"}}));
    EXPECT_EQ(secret_of(a), "pa");
    // A null secret is treated like an absent one.
    ASSERT_TRUE(call("vault_update", {{"id", a}, {"name", ""}, {"username", ""}, {"secret", nullptr}}).ok);
    EXPECT_EQ(secret_of(a), "pa");
    ASSERT_TRUE(call("vault_update", {{"id", a}, {"name", "n"}, {"username", "u"}, {"secret", ""}}).ok);
    EXPECT_EQ(secret_of(a), "");
    // The update is already in the file when its answer arrives.
    auto opened = vault::open_vault_file(dir / "vault.ostrel", kMaster);
    EXPECT_EQ(opened.at(a).secret.view(), "");
    EXPECT_EQ(opened.at(a).name.view(), "n");

    // A failed update leaves the file byte for byte as it was.
    const std::string before = file_text();
    EXPECT_EQ(call("vault_update", {{"id", "no-such-id"}, {"name", "n"}, {"username", "u"}}).error(),
              "stored credential no longer exists");
    EXPECT_EQ(file_text(), before);

    // Removing an unknown id is no error and still rewrites the file.
    auto removed = call("vault_remove", {{"id", "no-such-id"}});
    ASSERT_TRUE(removed.ok);
    EXPECT_TRUE(removed.value.is_null());
    // The bytes differ even though the content is the same, so a remove always saves.
    EXPECT_NE(file_text(), before);
    ASSERT_TRUE(call("vault_remove", {{"id", b}}).ok);
    EXPECT_EQ(secret_of(b), "<stored credential no longer exists>");
    // Only the blank credential and a are left in the file.
    EXPECT_EQ(vault::open_vault_file(dir / "vault.ostrel", kMaster).size(), 2u);
}

TEST_F(VaultCommands, ChangeMaster) {
    // Length is checked first, before any vault exists or any password is compared.
    EXPECT_EQ(call("vault_change_master", {{"current", "wrong"}, {"newMaster", "short"}}).error(),
              "master password must be at least 8 characters");
    create();
    std::string id = add("kept", "u", "the secret");
    ASSERT_TRUE(call("vault_lock").ok);
    // While locked, a correct current password reaches the lock check, and a wrong one is rejected
    // before it (next call).
    EXPECT_EQ(call("vault_change_master", {{"current", kMaster}, {"newMaster", "new master pw"}}).error(),
              "vault is locked");
    EXPECT_EQ(call("vault_change_master", {{"current", "wrong one"}, {"newMaster", "new master pw"}}).error(),
              "current master password is incorrect");

    ASSERT_TRUE(call("vault_unlock", {{"master", kMaster}}).ok);
    const std::string before = file_text();
    // Changing to the same master still rewrites the file.
    ASSERT_TRUE(call("vault_change_master", {{"current", kMaster}, {"newMaster", kMaster}}).ok);
    EXPECT_NE(file_text(), before);  // fresh salt and nonce

    auto changed = call("vault_change_master", {{"current", kMaster}, {"newMaster", "new master pw"}});
    ASSERT_TRUE(changed.ok) << changed.error();
    ASSERT_TRUE(call("vault_lock").ok);
    // The old master no longer opens the file; the new one opens it with the credentials intact.
    EXPECT_EQ(call("vault_unlock", {{"master", kMaster}}).error(), kWrong);
    auto reopened = call("vault_unlock", {{"master", "new master pw"}});
    ASSERT_TRUE(reopened.ok);
    ASSERT_EQ(reopened.value.size(), 1u);
    EXPECT_EQ(secret_of(id), "the secret");
}

// The temporary file of an interrupted save holds the old vault under the old master: the next
// save takes it away, so only the vault the current master opens is left.
TEST_F(VaultCommands, TheNextSaveRemovesWhatAnInterruptedSaveLeft) {
    create();
    add("x");
    // A leftover with a random suffix, holding the vault under the old master.
    fs::copy_file(dir / "vault.ostrel", dir / "vault.tmp.Xq3b9Z");
    // The bare name is also treated as a leftover and is removed.
    test::write_file(dir / "vault.tmp", "left by an older version");
    // A name that only starts like a leftover's is left alone.
    test::write_file(dir / "vault.tmp.keep", "not a leftover's name");
    ASSERT_TRUE(call("vault_change_master", {{"current", kMaster}, {"newMaster", "new master pw"}}).ok);
    EXPECT_EQ(test::file_names(dir.path), (std::set<std::string>{"vault.ostrel", "vault.tmp.keep"}));
}

// An edit whose save fails changes nothing: the credentials held are the file's, the secret a
// connect would use is the file's, and the next save writes nothing of the failed edit.
TEST(VaultSaveFailure, AFailedEditLeavesTheVaultAsTheFile) {
    using test::WriteFault;
    // One row per edit: a label, a builder of the command's arguments given the first credential's
    // id, and the command's name.
    struct Edit {
        const char* what;
        std::function<Json(const std::string& first)> args;
        const char* command;
    };
    const std::vector<Edit> edits = {
        {"add", [](auto&) { return Json{{"name", "unsaved"}, {"username", "u"}, {"secret", "s"}}; }, "vault_add"},
        {"update", [](auto& id) { return Json{{"id", id}, {"name", "renamed"}, {"username", "v"}, {"secret", "new"}}; },
         "vault_update"},
        {"remove", [](auto& id) { return Json{{"id", id}}; }, "vault_remove"},
    };
    // Ids, names and usernames as a set, so held and stored credentials compare regardless of
    // order.
    auto held = [](test::HeadlessHost& h) {
        std::set<std::string> out;
        for (const auto& c : h.call("vault_list").value)
            out.insert(c["id"].get<std::string>() + " " + c["name"].get<std::string>() + " " + c["username"].get<std::string>());
        return out;
    };
    auto on_disk = [](const fs::path& file) {
        std::set<std::string> out;
        for (const auto& [id, e] : vault::open_vault_file(file, kMaster))
            out.insert(id + " " + std::string(e.name.view()) + " " + std::string(e.username.view()));
        return out;
    };
    std::vector<std::string> not_run;  // rows this machine cannot give (root without a mount of its own)
    // Every fault is tried with every edit, each with its own directory and host, so no row
    // inherits another's fault or vault.
    for (WriteFault fault : {WriteFault::ReadOnlyFolder, WriteFault::FullDisk}) {
        for (const auto& edit : edits) {
            const std::string label = std::string(test::write_fault_name(fault)) + ", " + edit.what;
            test::TempDataDir dir;
            test::FaultyFolder disk(dir.path);
            // Rows this machine cannot produce are collected and reported once, after the rest
            // have run.
            if (!disk.available(fault)) {
                not_run.push_back(label);
                continue;
            }
            test::HeadlessHost host;
            auto state = host.app().state<VaultState>();
            state->save_costs = {8, 1, 1};
            ASSERT_TRUE(host.call("vault_create", {{"master", kMaster}}).ok) << label;
            auto first = host.call("vault_add", {{"name", "first"}, {"username", "u"}, {"secret", "old"}});
            ASSERT_TRUE(first.ok) << label << ": " << first.error();
            const std::string id = first.value["id"];
            const auto file = dir / "vault.ostrel";
            const auto before = on_disk(file);

            // The fault is active only for the edit itself; creating the vault and the first add
            // saved normally.
            disk.start(fault);
            EXPECT_EQ(host.call(edit.command, edit.args(id)).error(),
                      "io error: cannot save vault.ostrel: " + disk.os_text(fault))
                << label;
            disk.stop();
            // The vault in memory still matches the file as it was before the failed edit.
            EXPECT_EQ(held(host), before) << label;
            EXPECT_EQ(on_disk(file), before) << label;
            auto found = lookup_credential(*state, id);
            ASSERT_TRUE(found) << label;
            // Even the update row, which asked for secret "new", still holds "old".
            EXPECT_EQ(found.credential->secret.view(), "old") << label;

            // This save writes the held set, so a failed edit's change never reaches the file; the
            // count is first plus later.
            auto later = host.call("vault_add", {{"name", "later"}, {"username", "w"}, {"secret", "x"}});
            ASSERT_TRUE(later.ok) << label << ": " << later.error();
            EXPECT_EQ(on_disk(file), held(host)) << label;
            EXPECT_EQ(held(host).size(), 2u) << label;
        }
    }
    if (!not_run.empty()) {
        std::string rows;
        for (const auto& r : not_run) rows += (rows.empty() ? "" : "; ") + r;
        // The skip comes last, so every available row has already run and reported its failures.
        GTEST_SKIP() << "rows not run, root without a mount of its own: " << rows;
    }
}

TEST_F(VaultCommands, AFailedChangeOfMasterKeepsTheHeldMaster) {
    create();
    std::string first = add("first");
    {
        // A 16-byte file size limit makes the save fail with the operating system's "file too
        // large"; it is lifted when the block ends.
        test::FileSizeLimit limit(16);
        auto change = call("vault_change_master", {{"current", kMaster}, {"newMaster", "another master"}});
        EXPECT_EQ(change.error(), "io error: cannot save vault.ostrel: File too large (os error 27)");
        EXPECT_EQ(vault::open_vault_file(dir / "vault.ostrel", kMaster).size(), 1u);  // held master unchanged
    }
    // This add is saved under kMaster, which shows that the failed change left the held master as
    // it was.
    add("second");
    EXPECT_EQ(vault::open_vault_file(dir / "vault.ostrel", kMaster).size(), 2u);
    ASSERT_TRUE(call("vault_change_master", {{"current", kMaster}, {"newMaster", "another master"}}).ok);
    EXPECT_EQ(vault::open_vault_file(dir / "vault.ostrel", "another master").size(), 2u);
}

// Closing the window right after an edit: the end of the process waits until the edit, whose key
// derivation takes a good part of a second, is in the file.
TEST_F(VaultCommands, TheEndOfTheProcessWaitsForAVaultSaveUnderWay) {
    // The create uses the cheap costs; only the later saves use the program's costs, so they take
    // long.
    create();
    state->save_costs = vault::kSaveCosts;
    // Neither answer is awaited here; removing an unknown id still saves.
    auto answer = host.call_async("vault_add", {{"name", "just added"}, {"username", "u"}, {"secret", "s"}});
    auto removal = host.call_async("vault_remove", {{"id", "none"}});
    wait_for_vault_saves(host.app(), std::chrono::seconds(30));
    // No answer is awaited before the file is read: the wait alone must have covered the saves.
    auto opened = vault::open_vault_file(dir / "vault.ostrel", kMaster);
    // Whatever order the two ran in, the file ends with the added credential in it.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.begin()->second.name.view(), "just added");
    auto a = answer(std::chrono::seconds(30));
    ASSERT_TRUE(a && a->ok);
    ASSERT_TRUE(removal(std::chrono::seconds(30)));
}

TEST_F(VaultCommands, Reset) {
    // Resetting with no vault is no error and answers null.
    auto nothing = call("vault_reset");
    ASSERT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.value.is_null());

    create();
    add("x");
    ASSERT_TRUE(call("vault_reset").ok);
    EXPECT_EQ(status(), status_of(false, false, 0));
    EXPECT_FALSE(fs::exists(dir / "vault.ostrel"));

    // Something that cannot be deleted as a file: the vault is locked all the same.
    create();
    fs::remove(dir / "vault.ostrel");
    fs::create_directories(dir / "vault.ostrel" / "inside");
    // A directory at the vault's path cannot be removed: the reset fails, yet the vault is locked.
    EXPECT_EQ(call("vault_reset").error(), "cannot remove vault.ostrel: Is a directory (os error 21)");
    EXPECT_EQ(status(), status_of(true, false, 0));

    // A leftover that cannot be removed does not make a reset that removed the vault fail.
    fs::remove_all(dir / "vault.ostrel");
    create();
    // A leftover that is a non-empty directory cannot be removed, and it stays behind.
    fs::create_directories(dir / "vault.tmp" / "inside");
    auto reset = call("vault_reset");
    EXPECT_TRUE(reset.ok) << reset.error();
    EXPECT_EQ(status(), status_of(false, false, 0));
    EXPECT_EQ(test::file_names(dir.path), std::set<std::string>{"vault.tmp"});
}

// A vault kept elsewhere through a symbolic link: the reset removes the vault the link points to
// (through a chain of two links), the link itself and the temporary files beside both, so that no
// file that opens with the old master is left.
TEST_F(VaultCommands, ResetOfALinkedVaultRemovesTheVaultItPointsTo) {
    // The chain is vault.ostrel to hop to kept/real.ostrel, with hop given as a relative target.
    fs::create_directories(dir / "kept");
    fs::create_symlink(dir / "kept" / "real.ostrel", dir / "hop");
    fs::create_symlink("hop", dir / "vault.ostrel");
    create();
    add("x");
    // Create wrote through both links to the file at the end of the chain.
    ASSERT_TRUE(fs::is_regular_file(dir / "kept" / "real.ostrel"));
    test::write_file(dir / "kept" / "vault.tmp.Ab3xY9", "left by a killed save");
    test::write_file(dir / "kept" / "other", "not the vault's");

    auto reset = call("vault_reset");
    ASSERT_TRUE(reset.ok) << reset.error();
    EXPECT_EQ(status(), status_of(false, false, 0));
    EXPECT_EQ(test::file_names(dir / "kept"), std::set<std::string>{"other"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "vault.ostrel")));
    // The middle link survives; only the data directory's own link and the file it leads to are
    // removed.
    EXPECT_EQ(test::file_names(dir.path), (std::set<std::string>{"hop", "kept"}));

    // A new vault is made at the data directory's own path.
    create();
    // The new vault is a regular file, not a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "vault.ostrel")));

    // A link whose chain ends in a folder: nothing is removed, and the answer names what failed.
    ASSERT_TRUE(call("vault_reset").ok);
    fs::create_directory(dir / "kept" / "folder.ostrel");
    fs::create_symlink(dir / "kept" / "folder.ostrel", dir / "vault.ostrel");
    // The error names the folder at the end of the chain, and the link is left in place.
    EXPECT_EQ(call("vault_reset").error(), "cannot remove folder.ostrel: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_symlink(dir / "vault.ostrel"));
}

// The reset waits for a running save off the caller's thread (the window's), answers when the
// save is over, and takes the temporary files of killed saves with the vault.
TEST_F(VaultCommands, ResetWaitsForARunningSaveWithoutHoldingTheCaller) {
    using namespace std::chrono_literals;
    create();
    add("x");
    test::write_file(dir / "vault.tmp", "left by a killed save of an older version");
    test::write_file(dir / "vault.tmp.Ab3xY9", "left by a killed save");

    // The coroutine holds the writer the way a save does, blocking an executor thread until
    // release is set.
    std::promise<void> held, release;
    std::shared_future<void> released = release.get_future().share();
    asio::co_spawn(
        host.app().runtime().executor(),
        [&, released]() -> asio::awaitable<void> {
            auto writing = co_await state->writer.acquire();
            held.set_value();
            released.wait();  // a save in progress
        },
        asio::detached);
    // The reset is not dispatched until the writer is actually held.
    held.get_future().wait();

    // Dispatching from another thread lets the test notice if call_async itself blocks: its future
    // would not be ready within ten seconds.
    auto dispatch = std::async(std::launch::async, [&] { return host.call_async("vault_reset", Json::object()); });
    const bool returned = dispatch.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the caller's thread waited for the save";
    if (returned) {
        auto early = dispatch.get();
        // Two hundred milliseconds with no answer show that the reset is waiting for the writer.
        EXPECT_FALSE(early(200ms)) << "answered while the save ran";
        EXPECT_EQ(status(), status_of(true, false, 0));  // locked at once
        release.set_value();
        auto answer = early(60s);
        ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error() : "no answer");
    } else {
        release.set_value();
        dispatch.wait();
    }
    EXPECT_EQ(status(), status_of(false, false, 0));
    // Both leftovers are gone along with the vault.
    EXPECT_EQ(test::file_names(dir.path), std::set<std::string>{});
}

TEST_F(VaultCommands, RacingSavesLeaveTheLatestVaultUnderTheCurrentMaster) {
    create();
    // Twenty adds plus one change queued right after the eighth add, so twenty-one answers are
    // awaited.
    std::vector<std::function<std::optional<test::Answer>(std::chrono::milliseconds)>> adds;
    for (int i = 0; i < 20; ++i) {
        adds.push_back(host.call_async("vault_add", {{"name", "n" + std::to_string(i)}, {"username", "u"},
                                                      {"secret", "s" + std::to_string(i)}}));
        if (i == 7) adds.push_back(host.call_async("vault_change_master", {{"current", kMaster}, {"newMaster", "raced master"}}));
    }
    std::set<std::string> confirmed;
    bool changed = false;
    for (auto& wait : adds) {
        auto a = wait(std::chrono::seconds(60));
        ASSERT_TRUE(a && a->ok) << (a ? a->error() : "no answer");
        // Only the change answers null; every add answers an object with its id.
        if (a->value.is_null()) changed = true;
        else confirmed.insert(a->value["id"].get<std::string>());
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(confirmed.size(), 20u);
    // No leftover of any of the racing saves remains.
    EXPECT_EQ(test::file_names(dir.path), std::set<std::string>{"vault.ostrel"});
    auto opened = vault::open_vault_file(dir / "vault.ostrel", "raced master");
    for (const auto& id : confirmed) EXPECT_TRUE(opened.count(id)) << id;
    ASSERT_TRUE(call("vault_lock").ok);
    // Unlocking with the raced master gives all twenty, so every add reached the final save.
    EXPECT_EQ(call("vault_unlock", {{"master", "raced master"}}).value.size(), 20u);
}

TEST_F(VaultCommands, LockLeavesNoSecretBehindInReleasedBuffers) {
    create();
    std::string id = add("name-marker", "user-marker", "secret-marker");
    { auto copy = lookup_credential(*state, id); }
    struct Seen {
        std::size_t released = 0;
        std::size_t dirty = 0;
    } seen;
    // The observer sees each released buffer's bytes, and any nonzero byte marks that buffer as
    // dirty.
    set_secret_release_observer(
        [](const char* data, std::size_t n, void* ctx) {
            auto* s = static_cast<Seen*>(ctx);
            ++s->released;
            if (std::any_of(data, data + n, [](char c) { return c != 0; })) ++s->dirty;
        },
        &seen);
    ASSERT_TRUE(call("vault_lock").ok);
    // Cleared before seen goes out of scope, since the observer holds its address.
    set_secret_release_observer(nullptr, nullptr);
    EXPECT_GE(seen.released, 4u);  // name, user name, secret, master
    EXPECT_EQ(seen.dirty, 0u);
}
