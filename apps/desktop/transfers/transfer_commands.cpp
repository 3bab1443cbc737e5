#include "transfers/transfer_commands.hpp"

#include "sftp/copy_args.hpp"
#include "sftp/existing_files.hpp"
#include "transfers/transfer_engine.hpp"
#include "transfers/transfer_state.hpp"

#include <asio/strand.hpp>

namespace ostrel {

namespace {

// Each transfer runs on a strand of its own, so the copy and its cancel watcher never run at once.
void spawn_transfer(App& app, asio::awaitable<void> task) {
    asio::co_spawn(asio::make_strand(app.runtime().io()), std::move(task), asio::detached);
}

// "existing" says what a folder transfer does with files found at their target; without it they are
// left as they are. (A single file is replaced: the user is asked before it starts.)
Json transfer_start(Call& c, CopyDirection direction) {
    CopyArgs copy = read_copy_args(c.args, direction);
    bool is_dir = c.args.yes_no("isDir");
    copy.existing = read_existing_files(c.args, is_dir ? ExistingFiles::Skip : ExistingFiles::Overwrite);
    std::string name = copy.named();
    auto state = c.app.state<TransferState>();
    auto reg = state->register_transfer(c.app, copy.session_id, direction == CopyDirection::Upload ? "upload" : "download",
                                        is_dir ? "dir" : "file", std::move(name));
    spawn_transfer(c.app, transfer_task(c.app, std::move(copy), reg.id, reg.cancel, is_dir));
    return reg.id;
}

Json transfer_start_upload(Call& c) { return transfer_start(c, CopyDirection::Upload); }

Json transfer_start_download(Call& c) { return transfer_start(c, CopyDirection::Download); }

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
