#pragma once
// The bodies of upload and download transfers: one file or a whole folder tree over the session's
// SFTP client, watched by one cancel watcher for the whole transfer. Each task ends in exactly one
// finish of its record.

#include "lib/app.hpp"
#include "sftp/copy_args.hpp"
#include "transfers/transfer_state.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace ostrel {

// One transfer: the file or folder `copy` names (a folder when `is_dir`), either way.
asio::awaitable<void> transfer_task(App& app, CopyArgs copy, std::string transfer_id, CancelFlag cancel, bool is_dir);

// The end of the program: cancels every running transfer and waits, at most `limit` in all, until
// each has ended (its temporary file removed: a local one at once, a remote one by a request) and
// each server it copied to has taken those removals. A copy whose file was taking its target's
// place at the time ends whole.
void end_transfers(App& app, std::chrono::milliseconds limit);

}  // namespace ostrel
