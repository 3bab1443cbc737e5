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

void check_cancel(const CancelFlag& cancel) {
    if (cancel->load()) throw Stop{"cancelled"};
}

// One file copy; a cancel already asked for ends the transfer before it starts. The transfer's
// watcher (watched below) stops the copy where it stands when a cancel comes while it runs. While
// it runs, `partial` counts its bytes, so that a transfer that stops within a file still tells what
// was done; it is back at 0 once the copy has returned (the caller then counts the whole file).
asio::awaitable<std::uint64_t> upload_with_cancel(ssh::UploadOpen open, const std::function<void()>& when_done,
                                                  const CancelFlag& cancel, const ssh::CopyProgress& partial) {
    check_cancel(cancel);
    open.count_into(partial);
    const std::uint64_t bytes = co_await ssh::upload_opened(std::move(open), when_done);
    partial->store(0);
    co_return bytes;
}

asio::awaitable<std::uint64_t> download_with_cancel(ssh::DownloadOpen open, std::string local,
                                                    const std::function<void()>& after_first_reads,
                                                    const CancelFlag& cancel, const ssh::CopyProgress& partial) {
    check_cancel(cancel);
    open.count_into(partial);
    const std::uint64_t bytes = co_await ssh::download_opened(std::move(open), std::move(local), after_first_reads);
    partial->store(0);
    co_return bytes;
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
                                 std::string id, CancelFlag cancel, bool is_dir, ssh::CopyProgress partial) {
    auto& transfers = *app.state<TransferState>();
    Client client = co_await client_for(app, session_id);
    std::string name = local_file_name(local_path).value_or("");
    std::string target = ssh::remote_join(remote_dir, name);
    if (!is_dir) {
        check_cancel(cancel);
        ssh::UploadOpen open(local_path);
        open.send_open(client, target);
        const std::function<void()> nothing_after;
        std::uint64_t bytes = co_await upload_with_cancel(std::move(open), nothing_after, cancel, partial);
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
        const auto& entries = folder.entries;
        // While a file copies, the folder's next file is opened locally; its remote OPEN goes out
        // the moment the server has confirmed the current file, unless a cancel came first. It is
        // dropped (nothing left open) if the walk stops before it.
        std::optional<ssh::UploadOpen> ahead;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            check_cancel(cancel);
            std::string child_local = local_join(local, entries[i].name);
            std::string child_remote = ssh::remote_join(remote, valid_utf8(entries[i].name));
            if (entries[i].is_real_dir) {
                stack.emplace_back(std::move(child_local), std::move(child_remote));
                continue;
            }
            ssh::UploadOpen open = ahead ? std::move(*ahead) : ssh::UploadOpen(child_local);
            ahead.reset();
            open.send_open(client, child_remote);
            std::function<void()> when_done;
            std::size_t next = i + 1;
            while (next < entries.size() && entries[next].is_real_dir) ++next;
            if (next < entries.size()) {
                ssh::UploadOpen& after = ahead.emplace(local_join(local, entries[next].name));
                when_done = [&after, client, cancel, path = ssh::remote_join(remote, valid_utf8(entries[next].name))] {
                    if (!cancel->load()) after.send_open(client, path);
                };
            }
            std::uint64_t bytes = co_await upload_with_cancel(std::move(open), when_done, cancel, partial);
            transfers.add_file(app, id, bytes);
        }
        if (folder.error) throw Stop{*folder.error};
    }
}

asio::awaitable<void> run_download(App& app, std::string session_id, std::string remote_path, std::string local_dir,
                                   std::string id, CancelFlag cancel, bool is_dir, ssh::CopyProgress partial) {
    auto& transfers = *app.state<TransferState>();
    Client client = co_await client_for(app, session_id);
    auto name = remote_file_name(remote_path);
    if (!name) throw Stop{std::string(kRemotePathHasNoFileName)};
    std::string target = local_join(local_dir, *name);
    if (!is_dir) {
        check_cancel(cancel);
        ssh::DownloadOpen open(client, remote_path);
        const std::function<void()> nothing_after;
        std::uint64_t bytes = co_await download_with_cancel(std::move(open), target, nothing_after, cancel, partial);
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
        // While a file copies, the next entry's open goes out with its first reads when that entry
        // is a file whose name will pass; it is dropped (its handle closed) if the walk stops first.
        std::optional<ssh::DownloadOpen> ahead;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = entries[i];
            check_cancel(cancel);
            // A remote name is used locally only as one plain component.
            if (!ssh::is_plain_remote_name(e.name)) throw Stop{std::string(kRemotePathHasNoFileName)};
            std::string child_remote = ssh::remote_join(remote, e.name);
            std::string child_local = local_join(local, e.name);
            if (e.is_dir) {
                stack.emplace_back(std::move(child_remote), std::move(child_local));
                continue;
            }
            ssh::DownloadOpen open = ahead ? std::move(*ahead) : ssh::DownloadOpen(client, child_remote);
            ahead.reset();
            std::function<void()> open_next;
            if (i + 1 < entries.size() && !entries[i + 1].is_dir && ssh::is_plain_remote_name(entries[i + 1].name))
                open_next = [&ahead, &client, path = ssh::remote_join(remote, entries[i + 1].name)] {
                    ahead.emplace(client, path);
                };
            std::uint64_t bytes = co_await download_with_cancel(std::move(open), child_local, open_next, cancel, partial);
            transfers.add_file(app, id, bytes);
        }
    }
}

std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Stop& s) {
        return s.text;
    } catch (const SftpError& e) {
        return e.display();
    } catch (const CommandError& e) {
        return e.text;
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Runs a transfer body beside one cancel watcher for the whole transfer: the flag is looked at
// every 150 ms and when the body ends. A cancel stops the body where it stands (the file copy in
// progress included; its target keeps what was written) and the transfer ends "cancelled". The body
// runs as a task of its own on this transfer's strand, so the two never run at once.
asio::awaitable<std::optional<std::string>> watched(asio::awaitable<void> body, CancelFlag cancel) {
    auto ex = co_await asio::this_coro::executor;
    struct Watch {
        explicit Watch(asio::any_io_executor e) : timer(std::move(e)) {}
        asio::steady_timer timer;
        asio::cancellation_signal stop;
        std::optional<std::exception_ptr> ended;
    };
    auto watch = std::make_shared<Watch>(ex);
    asio::co_spawn(ex, std::move(body),
                   asio::bind_cancellation_slot(watch->stop.slot(), [watch](std::exception_ptr e) {
                       watch->ended = e;
                       watch->timer.cancel();
                   }));
    bool stopped = false;
    while (!watch->ended) {
        if (!stopped && cancel->load()) {
            stopped = true;
            watch->stop.emit(asio::cancellation_type::terminal);
            continue;  // the body ends at its next step
        }
        watch->timer.expires_after(std::chrono::milliseconds(150));
        std::error_code ec;
        co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!*watch->ended) co_return std::nullopt;
    co_return stopped ? std::string("cancelled") : failure_text(*watch->ended);
}

// Runs a transfer body and finishes the record once, whatever happens; a transfer that stopped
// within a file counts that file's bytes done.
asio::awaitable<void> finish_after(App& app, std::string id, asio::awaitable<void> body, CancelFlag cancel,
                                   ssh::CopyProgress partial) {
    std::optional<std::string> error;
    try {
        error = co_await watched(std::move(body), std::move(cancel));
    } catch (const std::exception& e) {
        error = e.what();
    }
    app.state<TransferState>()->finish(app, id, std::move(error), partial->load());
}

}  // namespace

asio::awaitable<void> upload_task(App& app, std::string session_id, std::string local_path, std::string remote_dir,
                                  std::string transfer_id, CancelFlag cancel, bool is_dir) {
    std::string id = transfer_id;
    CancelFlag watched_flag = cancel;
    auto partial = std::make_shared<std::atomic<std::uint64_t>>(0);
    co_await finish_after(app, id,
                          run_upload(app, std::move(session_id), std::move(local_path), std::move(remote_dir),
                                     std::move(transfer_id), std::move(cancel), is_dir, partial),
                          std::move(watched_flag), partial);
}

asio::awaitable<void> download_task(App& app, std::string session_id, std::string remote_path,
                                    std::string local_dir, std::string transfer_id, CancelFlag cancel, bool is_dir) {
    std::string id = transfer_id;
    CancelFlag watched_flag = cancel;
    auto partial = std::make_shared<std::atomic<std::uint64_t>>(0);
    co_await finish_after(app, id,
                          run_download(app, std::move(session_id), std::move(remote_path), std::move(local_dir),
                                       std::move(transfer_id), std::move(cancel), is_dir, partial),
                          std::move(watched_flag), partial);
}

}  // namespace ostrel
