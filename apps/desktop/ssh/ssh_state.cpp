/*
 * Guards every SftpClientMap lookup and change with its mutex, and passes session sender lookups
 * on to the shared session map.
 */
#include "ssh/ssh_state.hpp"

#include "sessions/session_input.hpp"

namespace ostrel {

std::shared_ptr<ssh::SftpClient> SftpClientMap::find(std::string_view id) const {
    std::lock_guard lk(mu_);
    auto it = map_.find(std::string(id));
    return it == map_.end() ? nullptr : it->second;
}

void SftpClientMap::insert(std::string id, std::shared_ptr<ssh::SftpClient> client) {
    // Declared before the lock, so a displaced client is released only after the lock is let go.
    std::shared_ptr<ssh::SftpClient> replaced;
    std::lock_guard lk(mu_);
    auto& slot = map_[std::move(id)];
    replaced = std::move(slot);
    slot = std::move(client);
}

std::shared_ptr<ssh::SftpClient> SftpClientMap::remove(std::string_view id) {
    // Same order as in insert; for an unknown id the empty pointer is returned.
    std::shared_ptr<ssh::SftpClient> out;
    std::lock_guard lk(mu_);
    auto it = map_.find(std::string(id));
    if (it == map_.end()) return out;
    out = std::move(it->second);
    map_.erase(it);
    return out;
}

Sender<ssh::SshCommand> ssh_session_sender(SshState& state, std::string_view id) {
    return session_sender(state.sessions, id);
}

}  // namespace ostrel
