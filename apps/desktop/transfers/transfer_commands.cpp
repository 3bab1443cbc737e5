#include "transfers/transfer_commands.hpp"

#include "files/local_file_name.hpp"
#include "sftp/sftp_client_for.hpp"
#include "transfers/transfer_engine.hpp"
#include "transfers/transfer_state.hpp"

#include <asio/strand.hpp>

namespace ostrel {

namespace {

// Each transfer runs on a strand of its own, so the copy and its cancel watcher never run at once.
void spawn_transfer(App& app, asio::awaitable<void> task) {
    asio::co_spawn(asio::make_strand(app.runtime().io()), std::move(task), asio::detached);
}

Json transfer_start_upload(Call& c) {
    std::string id = c.args.text("id");
    std::string local_path = c.args.text("localPath");
    std::string remote_dir = c.args.text("remoteDir");
    bool is_dir = c.args.yes_no("isDir");
    auto name = local_file_name(local_path);
    if (!name) throw CommandError{std::string(kPathHasNoFileName)};
    auto state = c.app.state<TransferState>();
    auto reg = state->register_transfer(c.app, id, "upload", is_dir ? "dir" : "file", *name);
    spawn_transfer(c.app, upload_task(c.app, id, local_path, remote_dir, reg.id, reg.cancel, is_dir));
    return reg.id;
}

Json transfer_start_download(Call& c) {
    std::string id = c.args.text("id");
    std::string remote_path = c.args.text("remotePath");
    std::string local_dir = c.args.text("localDir");
    bool is_dir = c.args.yes_no("isDir");
    auto name = remote_file_name(remote_path);
    if (!name) throw CommandError{std::string(kRemotePathHasNoFileName)};
    auto state = c.app.state<TransferState>();
    auto reg = state->register_transfer(c.app, id, "download", is_dir ? "dir" : "file", *name);
    spawn_transfer(c.app, download_task(c.app, id, remote_path, local_dir, reg.id, reg.cancel, is_dir));
    return reg.id;
}

Json transfer_list(Call& c) {
    Json out = Json::array();
    for (const auto& r : c.app.state<TransferState>()->list()) out.push_back(write_transfer_record(r));
    return out;
}

Json transfer_cancel(Call& c) {
    std::string id = c.args.text("transferId");
    c.app.state<TransferState>()->cancel(id);
    return nullptr;
}

Json transfer_clear_finished(Call& c) {
    c.app.state<TransferState>()->clear_finished();
    return nullptr;
}

const CommandSpec kCommands[] = {
    at_once("transfer_start_upload", transfer_start_upload),
    at_once("transfer_start_download", transfer_start_download),
    at_once("transfer_list", transfer_list),
    at_once("transfer_cancel", transfer_cancel),
    at_once("transfer_clear_finished", transfer_clear_finished),
};

}  // namespace

std::span<const CommandSpec> transfer_commands() { return kCommands; }

}  // namespace ostrel
