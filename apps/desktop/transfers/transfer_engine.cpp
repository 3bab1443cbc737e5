#include "transfers/transfer_engine.hpp"

#include "lib/command.hpp"
#include "sftp/folder_walk.hpp"
#include "sftp/remote_kind.hpp"
#include "sftp/sftp_client_for.hpp"

#include "ostrel/ssh/copy_leftovers.hpp"
#include "ostrel/ssh/file_entry.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <thread>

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
// it runs, `partial` counts its bytes, so that a transfer that stops within its file still tells
// what was done; it is back at 0 once the copy has returned (the caller then counts the whole file).
asio::awaitable<std::uint64_t> upload_with_cancel(ssh::UploadOpen open, const CancelFlag& cancel,
                                                  const ssh::CopyProgress& partial) {
    check_cancel(cancel);
    open.count_into(partial);
    const std::function<void()> nothing_after;
    const std::uint64_t bytes = co_await ssh::upload_opened(std::move(open), nothing_after, nothing_after);
    partial->store(0);
    co_return bytes;
}

asio::awaitable<std::uint64_t> download_with_cancel(ssh::DownloadOpen open, std::string local,
                                                    const CancelFlag& cancel, const ssh::CopyProgress& partial,
                                                    ssh::IfTargetExists if_exists) {
    check_cancel(cancel);
    open.count_into(partial);
    const std::function<void()> nothing_after;
    const std::uint64_t bytes =
        co_await ssh::download_opened(std::move(open), std::move(local), nothing_after, 0666, if_exists);
    partial->store(0);
    co_return bytes;
}

// The folder walk's hooks for a transfer: its cancel flag, its record's counters after each file,
// and the bytes of the file in progress.
FolderWalkHooks walk_hooks(App& app, const std::string& id, const CancelFlag& cancel, const ssh::CopyProgress& partial) {
    FolderWalkHooks hooks;
    hooks.partial = partial;
    hooks.cancelled = [cancel] { return cancel->load(); };
    hooks.file_done = [&app, id](std::uint64_t bytes) { app.state<TransferState>()->add_file(app, id, bytes); };
    hooks.skipped = [&app, id](std::string text) { app.state<TransferState>()->add_skipped(app, id, std::move(text)); };
    return hooks;
}

asio::awaitable<Client> client_for(App& app, const std::string& session_id) {
    auto state = app.state<SshState>();
    try {
        co_return co_await sftp_client_for(*state, session_id);
    } catch (const CommandError& e) {
        throw Stop{e.text};
    }
}

asio::awaitable<void> run_copy(App& app, CopyArgs copy, std::string id, CancelFlag cancel, bool is_dir,
                               ssh::CopyProgress partial) {
    auto& transfers = *app.state<TransferState>();
    Client client = co_await client_for(app, copy.session_id);
    transfers.note_client(id, client);
    if (is_dir) {
        const FolderWalkHooks hooks = walk_hooks(app, id, cancel, partial);
        co_await copy_folder(app.runtime().blocking_pool(), client, copy, hooks);
        co_return;
    }
    check_cancel(cancel);
    std::uint64_t bytes = 0;
    const auto if_exists =
        copy.existing == ExistingFiles::Skip ? ssh::IfTargetExists::Keep : ssh::IfTargetExists::Replace;
    // An upload's target as the server spells it: one claim per remote file, however it was named.
    std::string target = copy.target();
    if (copy.direction == CopyDirection::Upload) target = co_await resolved_target(client, copy.folder, copy.named());
    // What copies cut off before left, as their records name it, goes back or goes first; the
    // target's folder is never listed.
    co_await ssh::clean_copy_leftovers(client);
    if (copy.direction == CopyDirection::Upload) {
        ssh::UploadOpen open(copy.source);
        open.send_open(client, target, if_exists);
        bytes = co_await upload_with_cancel(std::move(open), cancel, partial);
    } else {
        ssh::DownloadOpen open(client, copy.source);
        bytes = co_await download_with_cancel(std::move(open), target, cancel, partial, if_exists);
    }
    transfers.set_file(app, id, bytes);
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

void end_transfers(App& app, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto state = app.state<TransferState>();
    const std::vector<Client> clients = state->cancel_all();
    while (state->running() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The server answers in order: once it has answered this, it has taken every removal before.
    std::vector<std::future<std::string>> answered;
    for (const Client& client : clients)
        answered.push_back(asio::co_spawn(app.runtime().executor(), ssh::remote_home(client), asio::use_future));
    for (auto& a : answered) a.wait_until(deadline);
}

asio::awaitable<void> transfer_task(App& app, CopyArgs copy, std::string transfer_id, CancelFlag cancel, bool is_dir) {
    std::string id = transfer_id;
    CancelFlag watched_flag = cancel;
    auto partial = std::make_shared<std::atomic<std::uint64_t>>(0);
    co_await finish_after(app, id, run_copy(app, std::move(copy), std::move(transfer_id), std::move(cancel), is_dir, partial),
                          std::move(watched_flag), partial);
}

}  // namespace ostrel
