#include "open_sftp.hpp"

#include "ostrel/ssh/sftp_client.hpp"

#include <atomic>
#include <mutex>

namespace ostrel::ssh {

namespace {

// The client's view of the subsystem channel: posts through the connection's executor, writes
// and closes the pipe on the owner thread.
class PipeTransport final : public SftpTransport {
public:
    explicit PipeTransport(std::shared_ptr<OwnerExecutor> ex) : ex_(std::move(ex)) {}
    bool post(std::function<void()> fn) override { return ex_->post(std::move(fn)); }
    void write(std::string bytes) override {
        if (pipe_ && pipe_->is_open())
            pipe_->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    void close() override {
        if (pipe_) pipe_->close();
        pipe_.reset();
    }
    void attach(std::shared_ptr<ChannelPipe> pipe) { pipe_ = std::move(pipe); }

private:
    std::shared_ptr<OwnerExecutor> ex_;
    std::shared_ptr<ChannelPipe> pipe_;  // owner thread only
};

// Hands the channel's bytes to the client's sink once the client exists (owner thread only).
class SinkRelay final : public ChannelSink {
public:
    void on_data(std::span<const std::uint8_t> bytes) override {
        if (sink_) sink_->on_data(bytes);
    }
    void on_closed(std::string_view reason) override {
        closed_ = true;
        reason_ = reason;
        if (sink_) sink_->on_closed(std::string(reason));
    }
    void attach(std::shared_ptr<SftpSink> sink) {
        sink_ = std::move(sink);
        if (closed_) sink_->on_closed(reason_);
    }

private:
    std::shared_ptr<SftpSink> sink_;
    bool closed_ = false;
    std::string reason_;
};

}  // namespace

void handle_open_sftp(OwnerContext& owner, OpenSftp& request) {
    auto relay = std::make_shared<SinkRelay>();
    auto opened = owner.open_subsystem("sftp", relay);
    if (auto* err = std::get_if<SshError>(&opened)) {
        request.reply.send(OpenSftpReply(std::in_place_index<1>, err->text()));
        return;
    }
    auto transport = std::make_shared<PipeTransport>(owner.executor());
    transport->attach(std::get<std::shared_ptr<ChannelPipe>>(std::move(opened)));

    // The start-up exchange is awaited here; its answer may come on this thread (the server's
    // version) or on the time-out thread.
    struct Outcome {
        std::mutex mu;
        bool done = false;
        std::shared_ptr<SftpClient> client;
        std::string failure;
    };
    auto outcome = std::make_shared<Outcome>();
    SftpOptions options;
    options.server_id = owner.server_id();
    relay->attach(SftpClient::start(transport, sftp_timer_executor(), std::move(options),
                                    [outcome](std::shared_ptr<SftpClient> c, std::string why) {
                                        std::lock_guard lk(outcome->mu);
                                        outcome->client = std::move(c);
                                        outcome->failure = std::move(why);
                                        outcome->done = true;
                                    }));
    auto is_done = [&outcome] {
        std::lock_guard lk(outcome->mu);
        return outcome->done;
    };
    if (!owner.pump_until(is_done) && !is_done()) {
        request.reply.send(OpenSftpReply(std::in_place_index<1>, ssh_error_from_sftp("connection closed").text()));
        return;
    }
    std::shared_ptr<SftpClient> client;
    std::string failure;
    {
        std::lock_guard lk(outcome->mu);
        client = std::move(outcome->client);
        failure = std::move(outcome->failure);
    }
    if (!client) {
        request.reply.send(OpenSftpReply(std::in_place_index<1>, ssh_error_from_sftp(failure).text()));
        return;
    }
    // A requester that has gone drops the client, which closes its channel.
    request.reply.send(OpenSftpReply(std::in_place_index<0>, std::move(client)));
}

}  // namespace ostrel::ssh
