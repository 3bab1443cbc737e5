#pragma once
// The running SSH sessions: `sessions` (id -> command sender) and `sftp_clients` (id -> a share of
// the session's SFTP client), each behind its own lock; the two are never locked at once.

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
    // A session is leaving: its share of the SFTP client is dropped, outside the map's lock.
    void forget(std::string_view id) { sftp_clients.remove(id); }
};

// A clone of the session's command sender; fails with "no such session: {id}" (CommandError).
Sender<ssh::SshCommand> ssh_session_sender(SshState& state, std::string_view id);

}  // namespace ostrel
