#include "known_hosts/host_key_commands.hpp"

#include "known_hosts/host_key_store.hpp"
#include "lib/data_dir.hpp"

namespace ostrel {

namespace {

// The file's read and write, on the blocking pool: the error text, or nothing.
FileResult forget(const std::string& host, std::uint16_t port) {
    HostKeyStore store;
    try {
        store = host_store_load(known_hosts_path());
    } catch (const StoreError& e) {
        return host_store_error_text(known_hosts_path(), e);
    }
    return host_store_forget(store, host, port);
}

// The job returns its failure: nothing is thrown across the co_await. The ticket, taken when the
// command was called, keeps the end of the process waiting for the removal.
asio::awaitable<Json> forget_on_worker(App& app, std::string host, std::uint16_t port,
                                       [[maybe_unused]] PendingWrites::Ticket ticket) {
    auto job = [host = std::move(host), port] { return forget(host, port); };
    FileResult error = co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
    if (error) throw CommandError{std::move(*error)};
    co_return nullptr;
}

// The arguments are read at once, in call order; the store's file work runs off the window thread.
asio::awaitable<Json> hostkey_forget(Call& call) {
    std::string host = call.args.text("host");
    std::uint16_t port = call.args.u16("port");
    return forget_on_worker(call.app, std::move(host), port, host_key_write_ticket());
}

const CommandSpec kCommands[] = {
    task("hostkey_forget", hostkey_forget),
};

}  // namespace

std::span<const CommandSpec> host_key_commands() { return kCommands; }

}  // namespace ostrel
