#pragma once
// The bodies of upload and download transfers: one file or a whole folder tree over the session's
// SFTP client, watched by one cancel watcher for the whole transfer. Each task ends in exactly one
// finish of its record.

#include "lib/app.hpp"
#include "transfers/transfer_state.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace ostrel {

asio::awaitable<void> upload_task(App& app, std::string session_id, std::string local_path, std::string remote_dir,
                                  std::string transfer_id, CancelFlag cancel, bool is_dir);
asio::awaitable<void> download_task(App& app, std::string session_id, std::string remote_path,
                                    std::string local_dir, std::string transfer_id, CancelFlag cancel, bool is_dir);

}  // namespace ostrel
