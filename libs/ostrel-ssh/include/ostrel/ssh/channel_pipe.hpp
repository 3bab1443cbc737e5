#pragma once
// A further channel of an SSH connection used as a byte stream (the "sftp" subsystem), owned and
// driven by the connection's owner thread. Every member is for the owner thread only: reach it
// through OwnerExecutor::post.
//
// - write() queues bytes; they go out in order as the channel's window allows.
// - Incoming bytes and the end of the channel reach the ChannelSink, on the owner thread. After
//   on_closed the sink is never called again.
// - close() closes the channel. A pipe nobody but the connection holds any more is closed by the
//   connection, and every pipe is closed when the connection ends.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ssh {

class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    virtual void on_data(std::span<const std::uint8_t> bytes) = 0;
    // "channel closed" (the server ended the channel), "connection closed", "write failed", or
    // "closed" after close().
    virtual void on_closed(std::string_view reason) = 0;
};

class ChannelPipe {
public:
    virtual ~ChannelPipe() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Bytes queued but not yet taken by the channel.
    virtual std::size_t pending_bytes() const = 0;
};

}  // namespace ostrel::ssh
