#include "vault/vault_commands.hpp"

#include "lib/data_dir.hpp"
#include "ostrel/atomic_file.hpp"
#include "ostrel/os_error.hpp"
#include "ostrel/new_id.hpp"
#include "ostrel/vault/vault_file.hpp"
#include "ostrel/vault/vault_texts.hpp"
#include "vault/vault_jobs.hpp"
#include "vault/vault_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ostrel {

namespace {

constexpr std::string_view kVaultExists = vault::texts::kVaultExists;
constexpr std::string_view kMasterTooShort = vault::texts::kMasterTooShort;
constexpr std::string_view kCurrentIncorrect = vault::texts::kCurrentIncorrect;
constexpr std::size_t kMinMasterChars = 8;

// Anything at the path, a folder included, following links.
bool something_at(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Code points of well-formed UTF-8 (command arguments always are): bytes that do not continue a
// sequence.
std::size_t code_points(const SecretBuffer& text) {
    std::size_t n = 0;
    for (char c : text.view())
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

[[noreturn]] void fail(std::string_view text) { throw CommandError{std::string(text)}; }

// Looks at the vault's file (a blocking command: the data folder's disk may hang), outside the lock.
Json vault_status(Call& call) {
    auto state = call.app.state<VaultState>();
    VaultStatus st;
    st.exists = something_at(vault_path());
    {
        std::lock_guard lk(state->mu);
        st.unlocked = state->held.has_value();
        st.count = state->held ? state->held->entries.size() : 0;
    }
    return vault_status_body(st);
}

Json vault_list(Call& call) {
    auto state = call.app.state<VaultState>();
    std::vector<CredentialSummary> summaries;
    {
        std::lock_guard lk(state->mu);
        if (!state->held) fail(kVaultLocked);
        summaries = credential_summaries(state->held->entries);
    }
    return credential_list_body(summaries);
}

Json vault_lock(Call& call) {
    lock_vault(*call.app.state<VaultState>());
    return nullptr;
}

// Removes the file at `path`, or, when `path` is a symbolic link, the file at the end of its chain
// of links and then the link itself: a vault kept elsewhere through a link goes with the link,
// and no vault that opens with the old master is left behind. Nothing at all is no failure.
void remove_vault_file(const std::filesystem::path& path) {
    auto refuse = [&](const std::filesystem::path& what) {
        fail("cannot remove " + what.filename().string() + ": " + os_error_text(errno));
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    // A vault of a data directory that another program holds is that program's.
    if (auto why = hold_data_dir_for_write(path)) fail("cannot remove " + path.filename().string() + ": " + *why);
    if (S_ISLNK(st.st_mode)) {
        const auto target = save_place(path, path).target;
        if (target != path && ::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
            ::unlink(target.c_str()) != 0)
            refuse(target);
    }
    if (::unlink(path.c_str()) != 0) refuse(path);
}

// The deletion of a reset. It waits, off the window's thread, for the vault work that holds the
// writer (a save in progress, an unlock), so that no save recreates the vault after the answer.
// A temporary file left by a killed save opens with the old master: it goes too (beside the link
// and beside the file it points to). The reset has succeeded once the vault file is gone; a
// leftover that cannot be removed is noted in the log.
asio::awaitable<Json> delete_vault_after_its_work(std::shared_ptr<VaultState> state,
                                                  [[maybe_unused]] PendingWrites::Ticket ticket) {
    auto writing = co_await state->writer.acquire();
    lock_vault(*state);  // an unlock that finished meanwhile
    const auto path = vault_path();
    const auto leftovers = vault::vault_temp_path(path);
    const auto beside_target = save_place(path, leftovers).temp;
    remove_vault_file(path);
    for (const auto& temp : {leftovers, beside_target}) {
        if (auto error = remove_temp_leftovers(temp))
            std::fprintf(stderr, "vault reset: the vault is removed, but a temporary file beside it (%s*) is not: %s\n",
                         temp.c_str(), error->c_str());
        if (beside_target == leftovers) break;
    }
    co_return nullptr;
}

// Locks at once, in call order; the answer comes when the deletion is done.
asio::awaitable<Json> vault_reset(Call& call) {
    auto state = call.app.state<VaultState>();
    auto ticket = state->writes.take();
    lock_vault(*state);
    return delete_vault_after_its_work(std::move(state), std::move(ticket));
}

asio::awaitable<Json> create_vault(Call& call, SecretBuffer master, [[maybe_unused]] PendingWrites::Ticket ticket) {
    auto state = call.app.state<VaultState>();
    auto writing = co_await state->writer.acquire();
    if (something_at(vault_path())) fail(kVaultExists);
    if (code_points(master) < kMinMasterChars) fail(kMasterTooShort);
    if (auto error = co_await persist_vault(call.app, state->save_costs, master.clone(), {})) fail(*error);
    {
        std::lock_guard lk(state->mu);
        state->held.reset();
        state->held.emplace(std::move(master), CredentialMap{});
    }
    co_return nullptr;
}

// The commands that write the vault take their ticket when called, so that the end of the
// process waits for them (wait_for_vault_saves).
asio::awaitable<Json> vault_create(Call& call) {
    SecretBuffer master = call.args.secret("master");
    auto ticket = call.app.state<VaultState>()->writes.take();
    return create_vault(call, std::move(master), std::move(ticket));
}

asio::awaitable<Json> vault_unlock(Call& call) {
    SecretBuffer master = call.args.secret("master");
    auto state = call.app.state<VaultState>();
    // Not while a save runs: the file read and the held master must belong together.
    auto writing = co_await state->writer.acquire();
    OpenedVault opened = co_await open_vault(call.app, master.clone());
    if (!opened.entries) fail(opened.error);
    Json answer = credential_list_body(credential_summaries(*opened.entries));
    {
        std::lock_guard lk(state->mu);
        state->held.reset();
        state->held.emplace(std::move(master), std::move(*opened.entries));
    }
    co_return answer;
}

asio::awaitable<Json> change_master(Call& call, SecretBuffer current, SecretBuffer fresh,
                                    [[maybe_unused]] PendingWrites::Ticket ticket) {
    auto state = call.app.state<VaultState>();
    auto writing = co_await state->writer.acquire();
    {
        OpenedVault proof = co_await open_vault(call.app, current.clone());
        if (!proof.entries) fail(kCurrentIncorrect);
    }  // the entries read only prove the password
    CredentialMap snapshot;
    {
        std::lock_guard lk(state->mu);
        if (!state->held) fail(kVaultLocked);
        snapshot = vault::clone_entries(state->held->entries);
    }
    if (auto error = co_await persist_vault(call.app, state->save_costs, fresh.clone(), std::move(snapshot)))
        fail(*error);
    {
        std::lock_guard lk(state->mu);
        if (state->held) state->held->master = std::move(fresh);
    }
    co_return nullptr;
}

asio::awaitable<Json> vault_change_master(Call& call) {
    SecretBuffer current = call.args.secret("current");
    SecretBuffer fresh = call.args.secret("newMaster");
    if (code_points(fresh) < kMinMasterChars) fail(kMasterTooShort);
    auto ticket = call.app.state<VaultState>()->writes.take();
    return change_master(call, std::move(current), std::move(fresh), std::move(ticket));
}

// Makes the change with `change` on a copy of the held entries, which answers the summary (or
// fails with a refusal), and saves that copy. Only once the file holds it does the copy become
// the held entries: a save that fails changes nothing in memory, so the vault held is always the
// vault on disk. (The writer is held throughout, so no other edit, unlock or re-key comes between;
// a lock or reset meanwhile empties the state, and nothing is put back then.)
template <class Change>
asio::awaitable<Json> edit_and_save(Call& call, [[maybe_unused]] PendingWrites::Ticket ticket, Change change) {
    auto state = call.app.state<VaultState>();
    auto writing = co_await state->writer.acquire();
    Json answer;
    CredentialMap edited;
    CredentialMap snapshot;
    SecretBuffer master;
    {
        std::lock_guard lk(state->mu);
        if (!state->held) fail(kVaultLocked);
        edited = vault::clone_entries(state->held->entries);
        answer = change(edited);
        snapshot = vault::clone_entries(edited);
        master = state->held->master.clone();
    }
    if (auto error = co_await persist_vault(call.app, state->save_costs, std::move(master), std::move(snapshot)))
        fail(*error);
    {
        std::lock_guard lk(state->mu);
        if (state->held) state->held->entries = std::move(edited);
    }
    co_return answer;
}

Json summary_of(const CredentialEntry& e) {
    return credential_summary_body({e.id, std::string(e.name.view()), std::string(e.username.view())});
}

asio::awaitable<Json> vault_add(Call& call) {
    SecretBuffer name = call.args.secret("name");
    SecretBuffer username = call.args.secret("username");
    SecretBuffer secret = call.args.secret("secret");
    auto ticket = call.app.state<VaultState>()->writes.take();
    return edit_and_save(call, std::move(ticket),
                         [name = std::move(name), username = std::move(username),
                          secret = std::move(secret)](CredentialMap& entries) mutable {
                             std::string id = new_id();
                             auto [it, fresh] = entries.insert_or_assign(
                                 id, CredentialEntry{id, std::move(name), std::move(username), std::move(secret)});
                             return summary_of(it->second);
                         });
}

asio::awaitable<Json> vault_update(Call& call) {
    std::string id = call.args.text("id");
    SecretBuffer name = call.args.secret("name");
    SecretBuffer username = call.args.secret("username");
    std::optional<SecretBuffer> secret = call.args.optional_secret("secret");
    auto ticket = call.app.state<VaultState>()->writes.take();
    return edit_and_save(call, std::move(ticket),
                         [id = std::move(id), name = std::move(name), username = std::move(username),
                          secret = std::move(secret)](CredentialMap& entries) mutable {
                             auto it = entries.find(id);
                             if (it == entries.end()) fail(kCredentialGone);
                             // Each replaced text is wiped as it goes; an absent secret keeps the stored one.
                             it->second.name = std::move(name);
                             it->second.username = std::move(username);
                             if (secret) it->second.secret = std::move(*secret);
                             return summary_of(it->second);
                         });
}

asio::awaitable<Json> vault_remove(Call& call) {
    std::string id = call.args.text("id");
    auto ticket = call.app.state<VaultState>()->writes.take();
    return edit_and_save(call, std::move(ticket), [id = std::move(id)](CredentialMap& entries) -> Json {
        entries.erase(id);
        return nullptr;
    });
}

const CommandSpec kCommands[] = {
    blocking("vault_status", vault_status),
    at_once("vault_list", vault_list),
    at_once("vault_lock", vault_lock),
    task("vault_reset", vault_reset),
    task("vault_create", vault_create),
    task("vault_unlock", vault_unlock),
    task("vault_change_master", vault_change_master),
    task("vault_add", vault_add),
    task("vault_update", vault_update),
    task("vault_remove", vault_remove),
};

}  // namespace

std::span<const CommandSpec> vault_commands() { return kCommands; }

void wait_for_vault_saves(App& app, std::chrono::milliseconds limit) {
    if (!app.state<VaultState>()->writes.wait_idle(limit))
        std::fprintf(stderr, "Ostrel: the vault was still being saved at exit\n");
}

}  // namespace ostrel
