#include "ostrel/ssh/sftp_client.hpp"

#include <asio/post.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <thread>

#include <atomic>
#include <unordered_map>
#include <vector>

namespace ostrel::ssh {

namespace detail {

// Everything shared by the client handle, the owner-side sink and the time-out sweep.
struct SftpCore : std::enable_shared_from_this<SftpCore> {
    using Clock = std::chrono::steady_clock;
    struct Pending {
        std::function<void(SftpAnswer)> done;  // empty for a request nobody awaits
        Clock::time_point deadline;
    };

    SftpCore(std::shared_ptr<SftpTransport> t, asio::any_io_executor ex, SftpOptions o)
        : transport(std::move(t)), timer(ex), options(o) {}

    std::shared_ptr<SftpTransport> transport;
    asio::steady_timer timer;  // the time-out sweep; touched only by its own handlers
    SftpOptions options;

    mutable std::mutex mu;
    std::unordered_map<std::uint32_t, Pending> pending;
    std::uint32_t next_id = 1;
    bool ended = false;
    std::string end_reason;
    std::string outbox;  // packets not yet handed to the owner thread
    bool flush_posted = false;
    unsigned batches = 0;  // open Batch objects: the outbox waits for the last to end
    SftpClient::Opened opened;  // until the version answer
    // The extensions the server's version answer named (name, version); set once, before the
    // client is handed out, and never changed after.
    std::vector<std::pair<std::string, std::string>> extensions;
    Clock::time_point open_deadline;

    sftp::Decoder decoder;  // owner thread only

    // A request encoded, with its id, and not yet in the table.
    struct Prepared {
        std::uint32_t id = 0;
        std::string packet;
    };

    // Takes an id and encodes the request. The request is not in the table yet, so nothing (an
    // answer, a time-out, the end of the client) can complete it while its encoder still reads
    // what the caller holds; the encoder may even end the client.
    Prepared prepare(const std::function<std::string(std::uint32_t)>& encode) {
        Prepared p;
        {
            std::lock_guard lk(mu);
            p.id = next_id++;
            if (next_id == 0) next_id = 1;
        }
        p.packet = encode(p.id);
        return p;
    }

    // On an ended client: unlocks and gives `done` the reason; true when it did.
    bool refused_when_ended(std::unique_lock<std::mutex>& lk, const std::function<void(SftpAnswer)>& done) {
        if (!ended) return false;
        std::string why = end_reason;
        lk.unlock();
        if (done) done(SftpAnswer{false, {}, why});
        return true;
    }

    // Puts a prepared request in the table and its packet in the outbox in one step, so its answer
    // cannot come before it is in the table; on an ended client `done` gets the reason at once.
    void submit(Prepared p, std::function<void(SftpAnswer)> done) {
        bool post_flush;
        {
            std::unique_lock lk(mu);
            if (refused_when_ended(lk, done)) return;
            pending.emplace(p.id, Pending{std::move(done), Clock::now() + options.request_timeout});
            // Packets wait in one outbox; one closure on the owner thread sends all that gathered,
            // so many requests in flight cost one wake-up of the owner, not one each.
            outbox += p.packet;
            post_flush = !flush_posted && batches == 0;
            if (post_flush) flush_posted = true;
        }
        if (post_flush) post_outbox();
    }

    void request(const std::function<std::string(std::uint32_t)>& encode, std::function<void(SftpAnswer)> done) {
        {
            std::unique_lock lk(mu);
            if (refused_when_ended(lk, done)) return;
        }
        submit(prepare(encode), std::move(done));
    }

    void begin_batch() {
        std::lock_guard lk(mu);
        ++batches;
    }

    void end_batch() {
        bool post_flush;
        {
            std::lock_guard lk(mu);
            --batches;
            post_flush = batches == 0 && !flush_posted && !outbox.empty();
            if (post_flush) flush_posted = true;
        }
        if (post_flush) post_outbox();
    }

    // Hands what the outbox holds to the owner thread, in one write.
    void post_outbox() {
        auto self = shared_from_this();
        bool posted = transport->post([self] {
            std::string out;
            bool live;
            {
                std::lock_guard lk(self->mu);
                out.swap(self->outbox);
                self->flush_posted = false;
                live = !self->ended;
            }
            if (live && !out.empty()) self->transport->write(std::move(out));
        });
        if (!posted) end("connection closed");
    }

    void deliver(sftp::Message m) {
        if (std::holds_alternative<sftp::VersionMsg>(m.body)) {
            SftpClient::Opened cb;
            {
                std::lock_guard lk(mu);
                cb = std::move(opened);
                opened = nullptr;
            }
            if (!cb) return;
            auto& v = std::get<sftp::VersionMsg>(m.body);
            if (v.version < 3) {
                cb(nullptr, "server speaks SFTP version " + std::to_string(v.version));
                end("unsupported version");
                return;
            }
            {
                std::lock_guard lk(mu);
                extensions = std::move(v.extensions);
            }
            cb(std::shared_ptr<SftpClient>(new SftpClient(shared_from_this())), {});
            return;
        }
        Pending p;
        {
            std::lock_guard lk(mu);
            auto it = pending.find(m.id);
            if (it == pending.end()) return;  // answered after its time-out
            p = std::move(it->second);
            pending.erase(it);
        }
        if (!p.done) return;
        SftpAnswer a;
        a.ok = true;
        std::visit(
            [&](auto&& b) {
                using B = std::decay_t<decltype(b)>;
                if constexpr (!std::is_same_v<B, sftp::VersionMsg>) a.body = std::move(b);
            },
            m.body);
        p.done(std::move(a));
    }

    // Ends the client: every waiting request and a waiting start fail with `reason`.
    void end(std::string reason) {
        std::unordered_map<std::uint32_t, Pending> failed;
        SftpClient::Opened cb;
        {
            std::lock_guard lk(mu);
            if (ended) return;
            ended = true;
            end_reason = reason;
            failed.swap(pending);
            cb = std::move(opened);
            opened = nullptr;
        }
        if (cb) cb(nullptr, reason);
        for (auto& [id, p] : failed)
            if (p.done) p.done(SftpAnswer{false, {}, reason});
    }

    // Fails the requests (and a start) whose time is up.
    void sweep() {
        auto now = Clock::now();
        std::vector<std::function<void(SftpAnswer)>> expired;
        SftpClient::Opened cb;
        {
            std::lock_guard lk(mu);
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second.deadline <= now) {
                    if (it->second.done) expired.push_back(std::move(it->second.done));
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
            if (opened && open_deadline <= now) {
                cb = std::move(opened);
                opened = nullptr;
            }
        }
        for (auto& d : expired) d(SftpAnswer{false, {}, "request timed out"});
        if (cb) {
            cb(nullptr, "no version answer from the server");
            end("no version answer from the server");
            close_channel();
        }
    }

    void schedule_sweep() {
        auto tick = std::min<std::chrono::milliseconds>(options.request_timeout / 4 + std::chrono::milliseconds(1),
                                                         std::chrono::milliseconds(1000));
        timer.expires_after(tick);
        timer.async_wait([weak = weak_from_this()](std::error_code ec) {
            if (ec) return;
            auto self = weak.lock();
            if (!self) return;
            self->sweep();
            self->schedule_sweep();
        });
    }

    void close_channel() {
        auto t = transport;
        t->post([t] { t->close(); });
    }
};

// The owner-side end: holds the core weakly, so a dropped client is not kept alive by its channel.
class CoreSink final : public SftpSink {
public:
    explicit CoreSink(std::weak_ptr<SftpCore> core) : core_(std::move(core)) {}
    void on_data(std::span<const std::uint8_t> bytes) override {
        auto core = core_.lock();
        if (!core) return;
        auto messages = core->decoder.feed(bytes);
        for (auto& m : messages) core->deliver(std::move(m));
        if (core->decoder.error()) {
            core->end("protocol error: " + *core->decoder.error());
            core->transport->close();
        }
    }
    void on_closed(std::string reason) override {
        if (auto core = core_.lock()) core->end(reason.empty() ? "channel closed" : "channel closed: " + reason);
    }

private:
    std::weak_ptr<SftpCore> core_;
};

}  // namespace detail

asio::any_io_executor sftp_timer_executor() {
    struct Timers {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
        Timers() {
            std::thread([this] { io.run(); }).detach();
        }
    };
    // Never destroyed: clients may sweep until the very end of the process.
    static Timers* timers = new Timers();
    return timers->io.get_executor();
}

std::shared_ptr<SftpSink> SftpClient::start(std::shared_ptr<SftpTransport> transport, asio::any_io_executor ex,
                                            SftpOptions options, Opened opened) {
    auto core = std::make_shared<detail::SftpCore>(std::move(transport), ex, options);
    core->opened = std::move(opened);
    core->open_deadline = detail::SftpCore::Clock::now() + options.request_timeout;
    auto sink = std::make_shared<detail::CoreSink>(core);
    // The start keeps the core alive until the version answer or the failure.
    std::shared_ptr<detail::SftpCore> keep = core;
    {
        std::lock_guard lk(core->mu);
        auto user = std::move(core->opened);
        core->opened = [keep, user = std::move(user)](std::shared_ptr<SftpClient> c, std::string why) mutable {
            auto cb = std::move(user);
            keep.reset();
            cb(std::move(c), std::move(why));
        };
    }
    asio::post(ex, [core] { core->schedule_sweep(); });
    core->transport->write(sftp::encode_init(3));
    return sink;
}

SftpClient::~SftpClient() {
    auto core = std::move(core_);
    core->end("client dropped");
    core->close_channel();
}

void SftpClient::request(std::function<std::string(std::uint32_t)> encode, std::function<void(SftpAnswer)> done) {
    core_->request(encode, std::move(done));
}

void SftpClient::send_and_forget(std::function<std::string(std::uint32_t)> encode) {
    core_->request(encode, nullptr);
}

SftpClient::Prepared SftpClient::prepare(const std::function<std::string(std::uint32_t)>& encode) {
    auto p = core_->prepare(encode);
    return Prepared{p.id, std::move(p.packet)};
}

void SftpClient::submit(Prepared prepared, std::function<void(SftpAnswer)> done) {
    core_->submit(detail::SftpCore::Prepared{prepared.id, std::move(prepared.packet)}, std::move(done));
}

SftpClient::Batch::Batch(SftpClient& client) : core_(client.core_) { core_->begin_batch(); }

SftpClient::Batch::~Batch() { core_->end_batch(); }

bool SftpClient::closed() const {
    std::lock_guard lk(core_->mu);
    return core_->ended;
}

const SftpOptions& SftpClient::options() const { return core_->options; }

bool SftpClient::has_extension(std::string_view name, std::string_view version) const {
    std::lock_guard lk(core_->mu);
    for (const auto& [n, v] : core_->extensions)
        if (n == name && v == version) return true;
    return false;
}

}  // namespace ostrel::ssh
