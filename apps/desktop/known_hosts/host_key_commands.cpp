#include "known_hosts/host_key_commands.hpp"

#include "known_hosts/host_key_store.hpp"
#include "lib/data_dir.hpp"

namespace ostrel {

namespace {

Json hostkey_forget(Call& call) {
    std::string host = call.args.text("host");
    std::uint16_t port = call.args.u16("port");
    HostKeyStore store;
    try {
        store = host_store_load(known_hosts_path());
    } catch (const StoreError& e) {
        throw CommandError{"host key store: " + std::string(e.what())};
    }
    if (auto err = host_store_forget(store, host, port)) throw CommandError{*err};
    return nullptr;
}

const CommandSpec kCommands[] = {
    at_once("hostkey_forget", hostkey_forget),
};

}  // namespace

std::span<const CommandSpec> host_key_commands() { return kCommands; }

}  // namespace ostrel
