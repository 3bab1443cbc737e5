#pragma once
// What the connection's owner thread offers to work that runs on it (the handling of OpenSftp,
// closures posted through OwnerExecutor): opening subsystem channels and pumping the connection.

#include "ostrel/ssh/channel_pipe.hpp"
#include "ostrel/ssh/owner_executor.hpp"
#include "ostrel/ssh/ssh_error.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <variant>

namespace ostrel::ssh {

class OwnerContext {
public:
    virtual ~OwnerContext() = default;

    // Shares of this connection's executor; valid after the connection ends (posts then fail).
    virtual std::shared_ptr<OwnerExecutor> executor() = 0;

    // Opens a new session channel and requests the subsystem on it, waiting here for the channel
    // to open and the server's answer to the request (other work of the connection waits too).
    // Connect error when the channel is refused or the connection is gone; Sftp error when the
    // server refuses the subsystem.
    virtual std::variant<std::shared_ptr<ChannelPipe>, SshError> open_subsystem(std::string_view name,
                                                                                std::shared_ptr<ChannelSink> sink) = 0;

    // The fingerprint of the server's host key, once the handshake has checked it; "" before.
    virtual std::string server_id() const { return {}; }

    // Runs the connection (socket, channels, window updates, posted closures excepted) until
    // `done` answers true or the connection is gone; false in the latter case.
    virtual bool pump_until(const std::function<bool()>& done) = 0;
};

}  // namespace ostrel::ssh
