#pragma once
// The running SSH sessions: `sessions` (id -> command sender) and `sftp_clients` (id -> a share of
// the session's SFTP client), each behind its own lock; the two are never locked at once.

#include "lib/app.hpp"
#include "sessions/reader_task.hpp"
#include "sessions/session_map.hpp"
#include "ostrel/ssh/ssh_command.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ostrel {

class SftpClientMap {
public:
    std::shared_ptr<ssh::SftpClient> find(std::string_view id) const;
    // Stores a client under the id, replacing (and dropping) any share already there.
    void insert(std::string id, std::shared_ptr<ssh::SftpClient> client);
    // Takes the share out; the client lives on while other holders keep theirs.
    std::shared_ptr<ssh::SftpClient> remove(std::string_view id);

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<ssh::SftpClient>> map_;
};

struct SshState {
    SessionMap<ssh::SshCommand> sessions;
    SftpClientMap sftp_clients;
};

// A clone of the session's command sender; fails with "no such session: {id}" (CommandError).
Sender<ssh::SshCommand> ssh_session_sender(SshState& state, std::string_view id);

// Starts the session's reader task; at its end it removes the id from `sessions`, then from
// `sftp_clients`.
void ssh_reader_task(App& app, std::string id, Receiver<SessionEvent> events, std::unique_ptr<SessionLog> log);

}  // namespace ostrel
