#include "transfers/transfer_engine.hpp"

#include "files/local_file_name.hpp"
#include "lib/command.hpp"
#include "sftp/local_walk.hpp"
#include "sftp/sftp_client_for.hpp"

#include "ostrel/ssh/file_entry.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace ostrel {

namespace {

using ssh::Client;
using ssh::SftpError;

// A failure that ends the transfer with its text.
struct Stop {
    std::string text;
};

// One copy raced against the cancel flag, looked at every 150 ms (and at once when the copy ends).
// The copy runs as a task of its own on this transfer's strand; a cancel stops it where it stands.
asio::awaitable<std::uint64_t> raced(asio::awaitable<std::uint64_t> copy, CancelFlag cancel) {
    auto ex = co_await asio::this_coro::executor;
    struct Race {
        explicit Race(asio::any_io_executor e) : timer(std::move(e)) {}
        asio::steady_timer timer;
        asio::cancellation_signal stop;
        std::optional<std::pair<std::exception_ptr, std::uint64_t>> result;
    };
    auto race = std::make_shared<Race>(ex);
    asio::co_spawn(ex, std::move(copy),
                   asio::bind_cancellation_slot(race->stop.slot(), [race](std::exception_ptr e, std::uint64_t n) {
                       race->result.emplace(e, n);
                       race->timer.cancel();
                   }));
    for (;;) {
        if (race->result) {
            if (race->result->first) {
                try {
                    std::rethrow_exception(race->result->first);
                } catch (const SftpError& e) {
                    throw Stop{e.display()};
                }
            }
            co_return race->result->second;
        }
        if (cancel->load()) {
            race->stop.emit(asio::cancellation_type::terminal);
            throw Stop{"cancelled"};
        }
        race->timer.expires_after(std::chrono::milliseconds(150));
        std::error_code ec;
        co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

asio::awaitable<std::uint64_t> upload_with_cancel(Client client, std::string local, std::string remote,
                                                  CancelFlag cancel) {
    co_return co_await raced(ssh::upload_file(client, local, remote), cancel);
}

asio::awaitable<std::uint64_t> download_with_cancel(Client client, std::string remote, std::string local,
                                                    CancelFlag cancel) {
    co_return co_await raced(ssh::download_file(client, remote, local), cancel);
}

void check_cancel(const CancelFlag& cancel) {
    if (cancel->load()) throw Stop{"cancelled"};
}

asio::awaitable<Client> client_for(App& app, const std::string& session_id) {
    auto state = app.state<SshState>();
    try {
        co_return co_await sftp_client_for(*state, session_id);
    } catch (const CommandError& e) {
        throw Stop{e.text};
    }
}

asio::awaitable<void> run_upload(App& app, std::string session_id, std::string local_path, std::string remote_dir,
                                 std::string id, CancelFlag cancel, bool is_dir) {
    auto& transfers = *app.state<TransferState>();
    Client client = co_await client_for(app, session_id);
    std::string name = local_file_name(local_path).value_or("");
    std::string target = ssh::remote_join(remote_dir, name);
    if (!is_dir) {
        std::uint64_t bytes = co_await upload_with_cancel(client, local_path, target, cancel);
        transfers.set_file(app, id, bytes);
        co_return;
    }
    auto& pool = app.runtime().blocking_pool();
    std::vector<std::pair<std::string, std::string>> stack{{local_path, target}};
    while (!stack.empty()) {
        auto [local, remote] = std::move(stack.back());
        stack.pop_back();
        check_cancel(cancel);
        try {
            co_await ssh::remote_mkdir(client, remote);
        } catch (const SftpError&) {
            // Already there, or not allowed: the walk goes on.
        }
        LocalFolder folder = co_await read_local_folder(pool, local);
        for (auto& entry : folder.entries) {
            check_cancel(cancel);
            std::string child_local = local_join(local, entry.name);
            std::string child_remote = ssh::remote_join(remote, valid_utf8(entry.name));
            if (entry.is_real_dir) {
                stack.emplace_back(std::move(child_local), std::move(child_remote));
            } else {
                std::uint64_t bytes = co_await upload_with_cancel(client, child_local, child_remote, cancel);
                transfers.add_file(app, id, bytes);
            }
        }
        if (folder.error) throw Stop{*folder.error};
    }
}

asio::awaitable<void> run_download(App& app, std::string session_id, std::string remote_path, std::string local_dir,
                                   std::string id, CancelFlag cancel, bool is_dir) {
    auto& transfers = *app.state<TransferState>();
    Client client = co_await client_for(app, session_id);
    auto name = remote_file_name(remote_path);
    if (!name) throw Stop{std::string(kRemotePathHasNoFileName)};
    std::string target = local_join(local_dir, *name);
    if (!is_dir) {
        std::uint64_t bytes = co_await download_with_cancel(client, remote_path, target, cancel);
        transfers.set_file(app, id, bytes);
        co_return;
    }
    auto& pool = app.runtime().blocking_pool();
    std::vector<std::pair<std::string, std::string>> stack{{remote_path, target}};
    while (!stack.empty()) {
        auto [remote, local] = std::move(stack.back());
        stack.pop_back();
        check_cancel(cancel);
        if (auto err = co_await make_local_folders(pool, local)) throw Stop{*err};
        std::vector<FileEntry> entries;
        try {
            entries = co_await ssh::remote_list(client, remote);
        } catch (const SftpError& e) {
            throw Stop{e.display()};
        }
        for (const auto& e : entries) {
            check_cancel(cancel);
            // A remote name is used locally only as one plain component.
            if (!ssh::is_plain_remote_name(e.name)) throw Stop{std::string(kRemotePathHasNoFileName)};
            std::string child_remote = ssh::remote_join(remote, e.name);
            std::string child_local = local_join(local, e.name);
            if (e.is_dir) {
                stack.emplace_back(std::move(child_remote), std::move(child_local));
            } else {
                std::uint64_t bytes = co_await download_with_cancel(client, child_remote, child_local, cancel);
                transfers.add_file(app, id, bytes);
            }
        }
    }
}

// Runs a transfer body and finishes the record once, whatever happens.
asio::awaitable<void> finish_after(App& app, std::string id, asio::awaitable<void> body) {
    std::optional<std::string> error;
    try {
        co_await std::move(body);
    } catch (const Stop& s) {
        error = s.text;
    } catch (const SftpError& e) {
        error = e.display();
    } catch (const CommandError& e) {
        error = e.text;
    } catch (const std::exception& e) {
        error = e.what();
    }
    app.state<TransferState>()->finish(app, id, std::move(error));
}

}  // namespace

asio::awaitable<void> upload_task(App& app, std::string session_id, std::string local_path, std::string remote_dir,
                                  std::string transfer_id, CancelFlag cancel, bool is_dir) {
    std::string id = transfer_id;
    co_await finish_after(app, id,
                          run_upload(app, std::move(session_id), std::move(local_path), std::move(remote_dir),
                                     std::move(transfer_id), std::move(cancel), is_dir));
}

asio::awaitable<void> download_task(App& app, std::string session_id, std::string remote_path,
                                    std::string local_dir, std::string transfer_id, CancelFlag cancel, bool is_dir) {
    std::string id = transfer_id;
    co_await finish_after(app, id,
                          run_download(app, std::move(session_id), std::move(remote_path), std::move(local_dir),
                                       std::move(transfer_id), std::move(cancel), is_dir));
}

}  // namespace ostrel
