// The owner thread of one SSH connection: it alone touches the connection's libssh objects. It
// runs the setup (handshake, host-key check, password, pty, shell), then the session loop over
// the socket, the command channel's wake-up and the executor's wake-up, with the keepalive
// deadline as time-out.
//
// How a connection ends (each marked EXIT POINT below):
//
//   During setup the caller gets an SshError and the server gets no disconnect message:
//   S1. the handshake fails or the socket breaks, or the setup has taken
//       longer than three keepalive intervals ............................... Connect
//   S2. the verifier does not trust the host key ............................ HostKeyRejected
//   S3. the password is not accepted, or the connection ends meanwhile ...... Auth
//   S4. the channel, pty or shell request cannot be handed over ............. Connect
//
//   Once the session runs it ends with exactly one reason, the first one set (later ones are
//   ignored): `Closed` with it goes to the reader, then the disconnect (code 11, "ostrel session
//   end"), then every channel and the connection are released.
//   R1. a Close command, or every command sender gone: EOF first ............ "closed by user"
//       (after a page-gone Close the connection stays for its file channels until they end)
//   R2. the server sends the shell's exit status ............................ "exit status {n}"
//   R3. the terminal channel closes, or the connection is gone .............. "connection closed"
//   R4. 3 keepalives unanswered and another interval of silence ............. "connection closed"
//   R5. the bytes of a Write cannot be written .............................. "write failed"
//   R6. output cannot be forwarded because the event receiver is gone ....... "ui gone"
//
//   Before `Closed` (except after R1 and R6), the output still on its way goes to the reader: what
//   libssh holds and what the server sends on up to the channel's end, for at most kRestLimit in
//   all; the user's close or the reader going away cuts it short at once (deliver_rest).

#include "ostrel/ssh/open_ssh_session.hpp"
#include "ostrel/ssh/keepalive.hpp"
#include "ostrel/ssh/owner_context.hpp"

#include "open_sftp.hpp"
#include "server_key.hpp"

#include "ostrel/oneshot.hpp"

#include <asio/redirect_error.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive, a plain global request usable by clients

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

static_assert(LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 10, 0), "the socket hand-over below relies on libssh 0.10");

namespace ostrel::ssh {

std::string exit_status_reason(std::uint32_t status) { return "exit status " + std::to_string(status); }

namespace {

using Clock = Keepalive::Clock;
using OpenResult = std::variant<SshSession, SshError>;

// The terminal's event channel: pieces of output (see Connection::kPiece) and the close.
constexpr std::size_t kOutputEvents = 8;

// Installs on `channel` the callbacks that `name` sets in `cb`, with `owner` as their user data.
// libssh keeps a pointer to `cb`, so it lives as long as the channel's callbacks.
template <class Name>
void set_channel_callbacks(ssh_channel channel, ssh_channel_callbacks_struct& cb, void* owner, Name name) {
    std::memset(&cb, 0, sizeof cb);
    cb.userdata = owner;
    name(cb);
    ssh_callbacks_init(&cb);
    ssh_set_channel_callbacks(channel, &cb);
}

// ---- live owner threads, so that tests and shutdown can wait for them ----
std::mutex g_live_mu;
std::condition_variable g_live_cv;
int g_live = 0;

struct LiveThread {
    LiveThread() {
        std::lock_guard lk(g_live_mu);
        ++g_live;
    }
    ~LiveThread() {
        std::lock_guard lk(g_live_mu);
        --g_live;
        g_live_cv.notify_all();
    }
};

void init_libssh() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// An eventfd that outlives whoever still holds a share (a command-channel wait completing late).
struct Wakeup {
    Wakeup() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Wakeup() {
        if (fd >= 0) ::close(fd);
    }
    void notify() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(fd, &v, sizeof v);
    }
    int fd;
};

std::string session_error(ssh_session s) {
    const char* e = ssh_get_error(s);
    return e && *e ? std::string(e) : std::string("connection lost");
}

// Bytes waiting for a channel, handed to libssh as far as the channel's window takes them: the one
// writer of the terminal's input and of every file channel's requests.
class ChannelOutput {
public:
    void append(std::span<const std::uint8_t> bytes) {
        if (off_ == buf_.size()) clear();
        buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    }
    void append(Bytes&& bytes) {
        if (unsent() == 0) buf_ = std::move(bytes), off_ = 0;
        else append(std::span<const std::uint8_t>(bytes));
    }
    std::size_t unsent() const { return buf_.size() - off_; }
    void clear() {
        buf_.clear();
        off_ = 0;
    }

    // Hands libssh up to `limit` bytes, in pieces of at most 1 MiB, until the window is full; never
    // waits. False when the channel refused them (failed or closed).
    bool write_to(ssh_channel channel, std::size_t limit) {
        std::size_t budget = std::min(limit, unsent());
        while (budget > 0) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(budget, 1u << 20));
            int n = ssh_channel_write(channel, buf_.data() + off_, piece);
            if (n == SSH_AGAIN) n = 0;
            if (n < 0 || ssh_channel_is_closed(channel)) return false;
            if (n == 0) break;
            off_ += static_cast<std::size_t>(n);
            budget -= static_cast<std::size_t>(n);
        }
        if (off_ == buf_.size()) clear();
        else if (off_ > (1u << 20)) {
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(off_));
            off_ = 0;
        }
        return true;
    }

private:
    Bytes buf_;
    std::size_t off_ = 0;
};

// A subsystem channel as a byte stream.
class Pipe final : public ChannelPipe {
public:
    Pipe(ssh_channel channel, std::shared_ptr<ChannelSink> sink) : channel_(channel), sink_(std::move(sink)) {
        set_channel_callbacks(channel_, cb_, this, [](ssh_channel_callbacks_struct& cb) {
            cb.channel_data_function = &Pipe::on_data_cb;
            cb.channel_eof_function = &Pipe::on_eof_cb;
            cb.channel_close_function = &Pipe::on_close_cb;
        });
    }
    ~Pipe() override = default;

    void write(std::span<const std::uint8_t> bytes) override {
        if (!open_) return;
        out_.append(bytes);
        flush();
    }
    void close() override { end("closed", true); }
    bool is_open() const override { return open_; }
    std::size_t pending_bytes() const override { return out_.unsent(); }

    // Keeps the channel's receive window at kReceiveWindow. libssh tops a window up only to
    // 1,280,000 bytes once it falls below half of that, which holds a download to about 1 MB per
    // round trip; asking libssh to read that many bytes makes it widen the window first. Every byte
    // reaches the sink through the data callback, so the read itself finds none; should it find
    // some, they go to the sink all the same.
    void keep_window() {
        if (!open_ || !channel_ || credit_ >= kReceiveWindow / 2) return;
        if (!scratch_) scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReceiveWindow);
        const int n = ssh_channel_read_timeout(channel_, scratch_.get(), kReceiveWindow, 0, 0);
        credit_ = kReceiveWindow;
        if (n > 0 && open_ && sink_) sink_->on_data({scratch_.get(), static_cast<std::size_t>(n)});
    }

    // Sends what the window allows.
    void flush() {
        keep_window();
        if (open_ && out_.unsent() > 0 && !out_.write_to(channel_, SIZE_MAX)) end("write failed", true);
    }

    // Tells the sink once and closes the channel (when asked and still possible).
    void end(std::string_view reason, bool close_channel) {
        if (!open_) return;
        open_ = false;
        out_.clear();
        if (close_channel && channel_ && !ssh_channel_is_closed(channel_)) ssh_channel_close(channel_);
        auto sink = std::move(sink_);
        if (sink) sink->on_closed(reason);
    }

    // The session frees the channel (at disconnect or when it is freed itself).
    void forget() {
        if (!channel_) return;
        ssh_remove_channel_callbacks(channel_, &cb_);
        channel_ = nullptr;
    }

    // Frees the libssh channel while the session goes on.
    void release() {
        if (!channel_) return;
        ssh_remove_channel_callbacks(channel_, &cb_);
        ssh_channel_free(channel_);
        channel_ = nullptr;
    }

    ssh_channel channel() const { return channel_; }

private:
    static int on_data_cb(ssh_session, ssh_channel, void* data, uint32_t len, int, void* self) {
        auto* p = static_cast<Pipe*>(self);
        p->credit_ = p->credit_ > len ? p->credit_ - len : 0;
        if (p->open_ && p->sink_) p->sink_->on_data({static_cast<const std::uint8_t*>(data), len});
        return static_cast<int>(len);
    }
    static void on_eof_cb(ssh_session, ssh_channel, void* self) { static_cast<Pipe*>(self)->end("channel closed", false); }
    static void on_close_cb(ssh_session, ssh_channel, void* self) { static_cast<Pipe*>(self)->end("channel closed", false); }

    ssh_channel channel_;
    std::shared_ptr<ChannelSink> sink_;
    ssh_channel_callbacks_struct cb_;
    ChannelOutput out_;
    bool open_ = true;
    static constexpr std::uint32_t kReceiveWindow = 8u << 20;
    std::uint32_t credit_ = 0;                // receive window left, as far as we have widened it
    std::unique_ptr<std::uint8_t[]> scratch_;  // for keep_window's read; stays untouched
};

class Connection final : public OwnerContext {
public:
    Connection(SessionParams params, int fd)
        : p_(std::move(params)), fd_(fd), exec_(std::make_shared<OwnerExecutor>()), cmd_wake_(std::make_shared<Wakeup>()),
          keepalive_interval_(std::max<std::chrono::milliseconds>(p_.keepalive_interval, std::chrono::milliseconds(1))) {
        exec_->set_owner_thread();
    }

    ~Connection() override {
        // Whatever is still queued runs once, after every channel is closed (OwnerExecutor).
        for (auto& pipe : pipes_) pipe->end("connection closed", false);
        exec_->shut_down();
        // libssh frees every channel still open with the session.
        for (auto& pipe : pipes_) pipe->forget();
        pipes_.clear();
        if (term_) ssh_remove_channel_callbacks(term_, &term_cb_);
        if (event_) {
            ssh_event_remove_session(event_, session_);
            ssh_event_free(event_);
        }
        if (session_) ssh_free(session_);
        // libssh 0.10 closes a socket given by SSH_OPTIONS_FD when the session is freed, but not
        // at ssh_disconnect, after which the session no longer knows it.
        if (fd_ >= 0 && !libssh_owns_fd_) ::close(fd_);
    }

    // ---- setup ----

    std::optional<SshError> setup() {
        init_libssh();
        session_ = ssh_new();
        if (!session_) return SshError::connect("out of memory");
        ssh_set_counters(session_, nullptr, &received_);
        const int no = 0;
        const int yes = 1;
        socket_t sock = fd_;
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
        libssh_owns_fd_ = ssh_options_set(session_, SSH_OPTIONS_FD, &sock) == SSH_OK;
        ssh_options_set(session_, SSH_OPTIONS_NODELAY, &yes);
        // No ~/.ssh/known_hosts or system list: nothing reorders the host-key algorithms.
        ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        ssh_options_set(session_, SSH_OPTIONS_USER, p_.user.c_str());
        ssh_set_blocking(session_, 0);

        // From here to the shell, a server that stops answering is given up when the keepalive
        // rule would give up an open session: after three intervals.
        setup_deadline_ = Clock::now() + 3 * keepalive_interval_;

        // Handshake: identification, key exchange.
        {
            const int rc = retry([&] { return ssh_connect(session_); }, SSH_AGAIN);
            if (rc != SSH_OK) return setup_error();  // EXIT POINT S1
            handshaken_ = true;
        }

        // The host key, before any authentication request.
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(session_, &key) != SSH_OK || key == nullptr)
            return SshError::connect(session_error(session_));  // EXIT POINT S1
        auto described = describe_server_key(key);
        ssh_key_free(key);
        if (!described) return SshError::connect("cannot read the server's host key");  // EXIT POINT S1
        const bool trusted = p_.verifier && (*p_.verifier)(p_.host, p_.port, *described);
        if (!trusted) return SshError::host_key_rejected(p_.host, p_.port);  // EXIT POINT S2
        server_id_ = described->fingerprint;

        // Password only; the copy handed to libssh is wiped right after.
        {
            if (!ssh_is_connected(session_)) return SshError::connect(session_error(session_));  // EXIT POINT S4
            SecretBuffer pw = std::move(p_.password);
            // libssh takes C strings: a NUL inside would send a shorter name or password than
            // the one given, so such a login is refused here.
            if (pw.view().find('\0') != std::string_view::npos || p_.user.find('\0') != std::string::npos)
                return SshError::auth(p_.user);  // EXIT POINT S3
            pw.push_back('\0');
            const int rc = retry([&] { return ssh_userauth_password(session_, nullptr, pw.data()); }, SSH_AUTH_AGAIN);
            pw.clear();
            if (timed_out_) return setup_error();                      // EXIT POINT S1
            if (rc != SSH_AUTH_SUCCESS) return SshError::auth(p_.user);  // EXIT POINT S3
        }

        term_ = ssh_channel_new(session_);
        if (!term_) return SshError::connect(session_error(session_));  // EXIT POINT S4
        if (retry([&] { return ssh_channel_open_session(term_); }, SSH_AGAIN) != SSH_OK)
            return setup_error();  // EXIT POINT S4

        set_channel_callbacks(term_, term_cb_, this, [](ssh_channel_callbacks_struct& cb) {
            cb.channel_data_function = &Connection::on_term_data;
            cb.channel_close_function = &Connection::on_term_close;
            cb.channel_exit_status_function = &Connection::on_term_exit_status;
        });

        // libssh answers a channel request only after the server's reply, and sends no second
        // request while one is pending; a refusal is not a failure (the session stays open).
        retry([&] { return ssh_channel_request_pty_size(term_, "xterm-256color", static_cast<int>(p_.cols), static_cast<int>(p_.rows)); },
              SSH_AGAIN);
        if (timed_out_ || !ssh_is_connected(session_)) return setup_error();  // EXIT POINT S4
        retry([&] { return ssh_channel_request_shell(term_); }, SSH_AGAIN);
        if (timed_out_ || !ssh_is_connected(session_)) return setup_error();  // EXIT POINT S4
        return std::nullopt;
    }

    void attach(Receiver<SshCommand> commands, Sender<SessionEvent> events) {
        cmds_ = std::move(commands);
        events_ = std::move(events);
    }

    // ---- the session loop ----

    void run() {
        event_ = ssh_event_new();
        if (event_) ssh_event_add_session(event_, session_);
        keepalive_.emplace(Clock::now(), keepalive_interval_);

        while (!reason_) {
            // A close goes ahead of everything, input still to be written included.
            if (cmds_.closing()) {
                take_close();
                break;
            }
            // Further commands are taken while little input waits; the close is watched always.
            const bool take = unsent() < kTakeBelow;
            refill_command(take);
            const bool cmd_ready = take && (pending_cmd_.has_value() || cmd_ended_);

            pollfd fds[4];
            int nfds = 0;
            fds[nfds++] = {cmd_wake_->fd, POLLIN, 0};
            fds[nfds++] = {exec_->wake_fd(), POLLIN, 0};
            fds[nfds++] = {sent_wake_->fd, POLLIN, 0};
            const int sock_i = holding_ ? -1 : nfds;
            if (!holding_) fds[nfds++] = {fd_, socket_events(), 0};

            int timeout = -1;
            if (cmd_ready || (!holding_ && write_ready())) timeout = 0;
            else if (!holding_) timeout = ms_until(keepalive_->deadline());
            const int n = ::poll(fds, static_cast<nfds_t>(nfds), timeout);
            if (n < 0 && errno != EINTR) {
                set_reason("connection closed");  // EXIT POINT R3
                break;
            }

            if (fds[0].revents & POLLIN) {
                cmd_wake_->drain();
                armed_ = Armed::None;
                if (cmds_.closing()) continue;
                refill_command(take);
            }
            if (fds[1].revents & POLLIN) exec_->run_pending();
            if (fds[2].revents & POLLIN) on_sent();

            const bool sock_ready = sock_i >= 0 && fds[sock_i].revents != 0;
            const bool have_cmd = take && (pending_cmd_.has_value() || cmd_ended_);

            // Typed bytes go first: a command is taken and its bytes handed to libssh before the
            // socket's output is looked at, whatever output waits for the page. Output never holds
            // the loop up (see hand_on), so the next command is never far behind either.
            if (have_cmd) handle_command();
            // Input goes out a slice at a time, between the reads and the commands.
            if (!reason_ && !holding_) write_slice();
            if (!reason_ && sock_ready) process_socket();
            note_arrivals();
            if (reason_) break;
            if (!holding_) write_slice();
            if (reason_) break;

            flush_pipes();
            sweep_pipes();
            if (!holding_) tick_keepalive(Clock::now());
        }
        finish();
    }

    // ---- OwnerContext ----

    std::shared_ptr<OwnerExecutor> executor() override { return exec_; }

    std::variant<std::shared_ptr<ChannelPipe>, SshError> open_subsystem(std::string_view name,
                                                                        std::shared_ptr<ChannelSink> sink) override {
        ssh_channel ch = ssh_channel_new(session_);
        if (!ch) return SshError::connect(session_error(session_));
        if (retry([&] { return ssh_channel_open_session(ch); }, SSH_AGAIN) != SSH_OK) {
            auto err = SshError::connect(session_error(session_));
            ssh_channel_free(ch);
            return err;
        }
        const std::string subsystem(name);
        const int rc = retry([&] { return ssh_channel_request_subsystem(ch, subsystem.c_str()); }, SSH_AGAIN);
        if (rc != SSH_OK) {
            const bool gone = !ssh_is_connected(session_);
            auto err = gone ? SshError::connect(session_error(session_))
                            : SshError::sftp("the server refused the " + subsystem + " subsystem");
            ssh_channel_free(ch);
            return err;
        }
        auto pipe = std::make_shared<Pipe>(ch, std::move(sink));
        pipes_.push_back(pipe);
        return std::shared_ptr<ChannelPipe>(pipe);
    }

    std::string server_id() const override { return server_id_; }

    bool pump_until(const std::function<bool()>& done) override {
        while (!done()) {
            if (!wait_socket(ms_until(keepalive_ ? keepalive_->deadline() : Clock::now() + keepalive_interval_))) return false;
            process_socket();
            note_arrivals();
            flush_pipes();
            if (reason_) return false;
        }
        return true;
    }

private:
    // Repeats a non-blocking libssh call while it answers `again`, letting the socket move in
    // between: during setup until the setup's deadline, afterwards with the keepalive ticking.
    // Answers the call's last answer; `again` when the connection went away or the time ran out.
    template <class F>
    int retry(F call, int again) {
        for (;;) {
            const int rc = call();
            if (rc != again) return rc;
            if (!wait_turn()) return again;
        }
    }

    // One wait for the socket inside a retry; false when it is no use going on.
    bool wait_turn() {
        if (!keepalive_) {
            const int left = ms_until(setup_deadline_);
            if (left == 0) {
                timed_out_ = true;
                return false;
            }
            wait_socket(left);
            // Before the handshake is through libssh may not count the session as connected yet.
            return !handshaken_ || ssh_is_connected(session_) != 0;
        }
        return wait_socket(ms_until(keepalive_->deadline()));
    }

    SshError setup_error() const {
        if (timed_out_) {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(3 * keepalive_interval_).count();
            return SshError::connect("no answer from the server within " + std::to_string(secs) + " s");
        }
        return SshError::connect(session_error(session_));
    }

    short socket_events() const {
        short ev = POLLIN;
        if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) ev |= POLLOUT;
        return ev;
    }

    int ms_until(Clock::time_point t) const {
        const auto now = Clock::now();
        if (t <= now) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
        return static_cast<int>(std::min<long long>(ms, 1 << 30));
    }

    // Waits until the socket is ready (or `timeout` ms pass) and notes arrivals for the keepalive;
    // false when the connection is gone.
    bool wait_socket(int timeout) {
        pollfd pfd{fd_, socket_events(), 0};
        const int n = ::poll(&pfd, 1, timeout);
        if (keepalive_ && n == 0) tick_keepalive(Clock::now());
        return ssh_is_connected(session_) != 0 && !reason_;
    }

    // Lets libssh read and write the socket: callbacks forward output, note the exit status...
    void process_socket() {
        int rc = SSH_OK;
        if (event_) {
            // libssh takes at most 4 KiB from the socket per poll: go on while it finds more, up
            // to a bound, so that commands and queued writes still get their turn.
            for (int i = 0; i < 64; ++i) {
                rc = ssh_event_dopoll(event_, 0);
                if (rc == SSH_AGAIN) {
                    rc = SSH_OK;
                    break;
                }
                if (rc != SSH_OK || !ssh_is_connected(session_)) break;
            }
        } else rc = ssh_channel_poll(term_, 0) == SSH_ERROR ? SSH_ERROR : SSH_OK;
        if (rc == SSH_ERROR || !ssh_is_connected(session_) || (term_ && ssh_channel_is_closed(term_)))
            set_reason("connection closed");  // EXIT POINT R3
    }

    // Whatever libssh took in since the last look answers the keepalive: every packet counts,
    // wherever libssh read it (in the loop, or while waiting inside one of its own calls).
    void note_arrivals() {
        if (!keepalive_ || received_.in_packets == packets_noted_) return;
        packets_noted_ = received_.in_packets;
        keepalive_->on_received(Clock::now());
    }

    void tick_keepalive(Clock::time_point now) {
        switch (keepalive_->on_tick(now)) {
        case Keepalive::Action::None: break;
        case Keepalive::Action::Send:
            // A reply still held by libssh keeps its request pending and is cleared by the first
            // call; the second then sends. A request still unanswered is not sent twice.
            ssh_send_keepalive(session_);
            ssh_send_keepalive(session_);
            // libssh waits briefly for the answer inside the call; one that came then counts.
            note_arrivals();
            if (!ssh_is_connected(session_)) set_reason("connection closed");  // EXIT POINT R3
            break;
        case Keepalive::Action::GiveUp:
            gave_up_ = true;
            set_reason("connection closed");  // EXIT POINT R4
            break;
        }
    }

    void set_reason(std::string reason) {
        if (!reason_) reason_ = std::move(reason);
    }

    // ---- commands ----

    // With `take`: takes the next command when none is waiting, or arms the wake-up for the next
    // one. Without: arms the wake-up for a close only.
    void refill_command(bool take) {
        auto notify = [wake = cmd_wake_](std::error_code) { wake->notify(); };
        if (!take) {
            if (armed_ == Armed::Closing) return;
            armed_ = Armed::Closing;
            cmds_.async_wait_closing(notify);
            return;
        }
        if (pending_cmd_ || cmd_ended_ || armed_ == Armed::Ready) return;
        pending_cmd_ = cmds_.try_recv();
        if (pending_cmd_) return;
        if (cmds_.ended()) {
            cmd_ended_ = true;
            return;
        }
        armed_ = Armed::Ready;  // replaces a wait for the close only
        cmds_.async_wait_ready(notify);
    }

    // The channel was closed with a Close (or every sender is gone): whatever input waits is
    // dropped, a write in progress is given up. Output the server sent before the first command
    // still goes to the reader first, as it would have with any other first command.
    void take_close() {
        if (holding_) release_held_output();
        std::optional<SshCommand> last = std::move(pending_cmd_);
        pending_cmd_.reset();
        while (auto c = cmds_.try_recv()) last = std::move(c);
        if (auto* close = last ? std::get_if<session::Close>(&*last) : nullptr) page_gone_ = close->page_gone;
        out_.clear();
        ssh_channel_send_eof(term_);
        set_reason("closed by user");  // EXIT POINT R1
    }

    void handle_command() {
        if (holding_) release_held_output();
        if (reason_) return;
        if (!pending_cmd_) {
            // Every sender is gone: as Close.
            ssh_channel_send_eof(term_);
            set_reason("closed by user");  // EXIT POINT R1
            return;
        }
        SshCommand cmd = std::move(*pending_cmd_);
        pending_cmd_.reset();
        std::visit([this](auto& c) { handle(c); }, cmd);
    }

    // The bytes join the terminal input still to be written, in order.
    void handle(session::Write& w) { out_.append(std::move(w.bytes)); }

    std::size_t unsent() const { return out_.unsent(); }

    // True when a slice of input can go now: the server's window has room and libssh has handed
    // the socket what it held.
    bool write_ready() const {
        return unsent() > 0 && ssh_channel_window_size(term_) > 0 && !(ssh_get_poll_flags(session_) & SSH_WRITE_PENDING);
    }

    // Hands libssh one slice of the input, as much as the window takes; never waits.
    void write_slice() {
        if (write_ready() && !out_.write_to(term_, kWriteSlice)) set_reason("write failed");  // EXIT POINT R5
    }

    void handle(session::Resize& r) {
        ssh_channel_change_pty_size(term_, static_cast<int>(r.cols), static_cast<int>(r.rows));
    }

    void handle(OpenSftp& o) { handle_open_sftp(*this, o); }

    void handle(session::Close& c) {
        page_gone_ = c.page_gone;
        ssh_channel_send_eof(term_);
        set_reason("closed by user");  // EXIT POINT R1
    }

    // ---- output ----

    // The first command has come: what libssh buffered during setup goes out first.
    void release_held_output() {
        holding_ = false;
        keepalive_->on_received(Clock::now());
        pull_output();
        if (!reason_ && (!ssh_is_connected(session_) || ssh_channel_is_closed(term_))) set_reason("connection closed");
        if (exit_reason_) set_reason(*exit_reason_);
    }

    // Output is handed on without waiting, in pieces of at most kPiece: the event channel takes
    // each now, or, once it is full, one piece as a waiting send and the rest stays here
    // (`stash_`). Until that send is through and the stash is handed on, the terminal's output
    // stays in libssh's buffer (on_term_data takes none), where it counts against the channel's
    // receive window, so the server stops once the window is used up; the loop meanwhile goes on
    // taking commands and writing the user's keys. (Before, the loop waited inside the data
    // callback for the page, and a Ctrl+C waited behind it for seconds.) What the user's next
    // answer waits behind is then the page's own window, a few small pieces, and at most two of
    // libssh's windows.
    void hand_on(std::span<const std::uint8_t> bytes) {
        if (draining_) {
            for (std::size_t at = 0; at < bytes.size() && !rest_given_up(); at += kPiece) {
                const auto piece = bytes.subspan(at, std::min(kPiece, bytes.size() - at));
                send_rest(piece);
                drained_ += piece.size();
            }
            return;
        }
        if (sending_ || stashed() > 0) {
            stash(bytes);
            return;
        }
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            const auto piece = bytes.subspan(at, std::min(kPiece, bytes.size() - at));
            const auto r = events_.try_send(session::Output{Bytes(piece.begin(), piece.end())});
            if (r == SendResult::Sent) continue;
            if (r == SendResult::Closed) {
                set_reason("ui gone");  // EXIT POINT R6
                return;
            }
            sending_ = true;
            auto done = std::make_shared<std::atomic<int>>(0);
            send_done_ = done;
            events_.async_send(session::Output{Bytes(piece.begin(), piece.end())}, [done, wake = sent_wake_](bool ok) {
                done->store(ok ? 1 : 2);
                wake->notify();
            });
            stash(bytes.subspan(at + piece.size()));
            return;
        }
    }

    std::size_t stashed() const { return stash_.size() - stash_off_; }
    void stash(std::span<const std::uint8_t> bytes) {
        if (stashed() == 0) stash_.clear(), stash_off_ = 0;
        stash_.insert(stash_.end(), bytes.begin(), bytes.end());
    }

    // The waiting send is through: what was kept meanwhile goes on.
    void on_sent() {
        sent_wake_->drain();
        if (!sending_ || !send_done_ || send_done_->load() == 0) return;
        const bool ok = send_done_->load() == 1;
        sending_ = false;
        send_done_.reset();
        if (!ok) set_reason("ui gone");  // EXIT POINT R6
        else if (!holding_) pull_output();
    }

    // Hands on the piece that waited beside the loop, if any.
    void hand_on_kept() {
        if (stashed() == 0) return;
        Bytes kept = std::move(stash_);
        const std::size_t off = stash_off_;
        stash_.clear();
        stash_off_ = 0;
        hand_on(std::span<const std::uint8_t>(kept).subspan(off));
    }

    // Hands on what was kept back, until nothing is left or the event channel is full again.
    void pull_output() {
        hand_on_kept();
        for (int stream = 0; stream < 2; ++stream) {
            while (!sending_ && stashed() == 0 && !reason_ && read_all(stream)) {
            }
        }
    }

    // Takes everything libssh holds of the stream in one read and hands it on; false when it held
    // nothing. A read widens the channel's window back to libssh's full size whatever is still
    // buffered, so reading part of the buffer would let the server send a further window on top
    // of it, again and again: taken whole, what waits here stays within two windows.
    bool read_all(int stream) {
        const int held = ssh_channel_poll(term_, stream);
        if (held <= 0 || ((sending_ || stashed() > 0 || reason_) && !draining_)) return false;
        if (read_buf_.size() < static_cast<std::size_t>(held)) read_buf_.resize(static_cast<std::size_t>(held));
        const int n = ssh_channel_read_nonblocking(term_, read_buf_.data(), static_cast<std::uint32_t>(held), stream);
        if (n <= 0) return false;
        hand_on({read_buf_.data(), static_cast<std::size_t>(n)});
        return true;
    }

    // The session ends with output still kept back (its exit came while the page was behind), or
    // the server goes on after the exit status: what it sends reaches the reader before Closed,
    // waiting for room as needed, within bounds. A close from the user or the reader going away
    // ends this at once; the server's sending ends it at the channel's end, after kRestQuietLimit
    // of silence, or kRestLimit after it began (a server that never stops), whichever is first.
    void deliver_rest() {
        draining_ = true;
        // While the rest goes, `reason_` says only whether the reader went away; the session's own
        // end reason comes back after.
        std::optional<std::string> end_reason = std::exchange(reason_, std::nullopt);
        if (sending_) {
            sending_ = false;
            wait_sent(std::exchange(send_done_, nullptr));
        }
        hand_on_kept();
        // The server may send its exit status before the output that waited behind the channel's
        // window: that output follows as the reads above open the window again, up to the
        // channel's end, while it keeps coming.
        const auto began = std::chrono::steady_clock::now();
        auto quiet_since = began;
        std::uint64_t seen = drained_;
        while (!rest_given_up()) {
            for (int stream = 0; stream < 2; ++stream)
                while (!rest_given_up() && read_all(stream)) {
                }
            if (rest_given_up() || !event_ || !ssh_is_connected(session_) || ssh_channel_is_eof(term_) ||
                ssh_channel_is_closed(term_))
                break;
            const auto now = std::chrono::steady_clock::now();
            if (drained_ != seen) {
                seen = drained_;
                quiet_since = now;
            }
            else if (now - quiet_since > kRestQuietLimit) break;
            if (now - began >= kRestLimit) break;
            pollfd fds[2] = {{fd_, socket_events(), 0}, {cmd_wake_->fd, POLLIN, 0}};
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(began + kRestLimit - now).count();
            const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
            if (n < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                cmd_wake_->drain();
                armed_ = Armed::None;
            }
            if (fds[0].revents != 0 && !rest_given_up()) {
                // libssh takes at most 4 KiB from the socket per poll (see process_socket).
                int rc = SSH_OK;
                for (int i = 0; i < 64 && rc == SSH_OK && !rest_given_up(); ++i) rc = ssh_event_dopoll(event_, 0);
                if (rc == SSH_ERROR) break;
            }
        }
        // What libssh still holds (the channel's close may have come with it) goes too, unless the
        // reader is gone or the user closed: at most what the channel's window let in.
        for (int stream = 0; stream < 2; ++stream)
            while (!rest_given_up() && read_all(stream)) {
            }
        reason_ = std::move(end_reason);
    }

    // True once the rest of the output is no longer wanted: the reader is gone, or the user closed
    // the session (a Close, or every command sender gone). Other commands have nothing left to act
    // on and are dropped. The Close of a page that went away still lets the connection serve its
    // file channels. Until then the next command wakes the waits (cmd_wake_).
    bool rest_given_up() {
        if (reason_ || user_closed_) return true;
        if (!events_.is_open()) {
            set_reason("ui gone");  // EXIT POINT R6
            return true;
        }
        auto take = [this](const SshCommand& c) {
            if (auto* close = std::get_if<session::Close>(&c)) {
                page_gone_ = close->page_gone;
                user_closed_ = true;
            }
        };
        if (auto c = std::exchange(pending_cmd_, std::nullopt)) take(*c);
        while (auto c = cmds_.try_recv()) take(*c);
        if (!user_closed_ && (cmd_ended_ || cmds_.ended())) user_closed_ = true;
        if (!user_closed_ && armed_ != Armed::Ready) {
            armed_ = Armed::Ready;
            cmds_.async_wait_ready([wake = cmd_wake_](std::error_code) { wake->notify(); });
        }
        return user_closed_;
    }

    // Hands a piece of the rest to the reader, waiting while the event channel is full, but not
    // past the user's close.
    void send_rest(std::span<const std::uint8_t> piece) {
        const auto r = events_.try_send(session::Output{Bytes(piece.begin(), piece.end())});
        if (r == SendResult::Sent) return;
        if (r == SendResult::Closed) {
            set_reason("ui gone");  // EXIT POINT R6
            return;
        }
        auto done = std::make_shared<std::atomic<int>>(0);
        events_.async_send(session::Output{Bytes(piece.begin(), piece.end())}, [done, wake = sent_wake_](bool ok) {
            done->store(ok ? 1 : 2);
            wake->notify();
        });
        wait_sent(std::move(done));
    }

    // Waits until a waiting send is through (1) or has failed because the reader is gone (2), or
    // until the user closes; a send still waiting then is left to the channel, ahead of Closed.
    void wait_sent(std::shared_ptr<std::atomic<int>> done) {
        while (done && done->load() == 0 && !rest_given_up()) {
            pollfd fds[2] = {{sent_wake_->fd, POLLIN, 0}, {cmd_wake_->fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) sent_wake_->drain();
            if (fds[1].revents & POLLIN) {
                cmd_wake_->drain();
                armed_ = Armed::None;
            }
        }
        if (done && done->load() == 2) set_reason("ui gone");  // EXIT POINT R6
    }

    static int on_term_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* self) {
        auto* c = static_cast<Connection*>(self);
        if (c->holding_) return 0;  // stays in libssh's buffer until the first command
        if ((c->sending_ || c->stashed() > 0) && !c->draining_) return 0;  // stays in libssh's buffer until the page has room
        // Once the session is ending the output stays in libssh's buffer: after an exit status
        // the rest of the output takes it from there, in order (deliver_rest); otherwise it goes
        // with the connection.
        if (c->reason_ && !c->draining_) return 0;
        c->hand_on({static_cast<const std::uint8_t*>(data), len});
        return static_cast<int>(len);
    }

    static void on_term_close(ssh_session, ssh_channel, void* self) {
        auto* c = static_cast<Connection*>(self);
        if (c->holding_) return;  // seen again when the hold ends
        c->set_reason("connection closed");  // EXIT POINT R3
    }

    static void on_term_exit_status(ssh_session, ssh_channel, int status, void* self) {
        auto* c = static_cast<Connection*>(self);
        auto reason = exit_status_reason(static_cast<std::uint32_t>(status));
        if (c->holding_) c->exit_reason_ = std::move(reason);
        else c->set_reason(std::move(reason));  // EXIT POINT R2
    }

    // ---- pipes ----

    void flush_pipes() {
        for (auto& p : pipes_) p->flush();
    }

    // Closes pipes nobody else holds and frees closed ones.
    void sweep_pipes() {
        for (auto it = pipes_.begin(); it != pipes_.end();) {
            auto& p = *it;
            if (p.use_count() == 1 && p->is_open()) p->end("closed", true);
            if (!p->is_open() && (p.use_count() == 1 || !p->channel() || ssh_channel_is_closed(p->channel()))) {
                p->release();
                if (p.use_count() == 1) {
                    it = pipes_.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }

    // ---- the end ----

    // Lets libssh write what it holds, for at most `limit`.
    void flush_output(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (event_ && ssh_is_connected(session_) && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) {
            const int left = ms_until(end);
            if (left == 0) break;
            pollfd pfd{fd_, POLLOUT, 0};
            if (::poll(&pfd, 1, left) <= 0) break;
            ssh_event_dopoll(event_, 0);
        }
    }

    // The page that showed the terminal has gone: the terminal channel closes, and the connection
    // goes on for its file channels (transfers running on it) until the last of them has ended.
    void serve_file_channels() {
        if (!ssh_channel_is_closed(term_)) ssh_channel_close(term_);
        sweep_pipes();
        while (!pipes_.empty() && ssh_is_connected(session_)) {
            pollfd fds[2] = {{exec_->wake_fd(), POLLIN, 0}, {fd_, socket_events(), 0}};
            const int n = ::poll(fds, 2, ms_until(keepalive_->deadline()));
            if (n < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) exec_->run_pending();
            if (fds[1].revents != 0) {
                if (event_) {
                    for (int i = 0; i < 64; ++i) {
                        const int rc = ssh_event_dopoll(event_, 0);
                        if (rc != SSH_OK || !ssh_is_connected(session_)) break;
                    }
                }
            }
            note_arrivals();
            flush_pipes();
            sweep_pipes();
            tick_keepalive(Clock::now());
            if (gave_up_) break;
        }
    }

    void finish() {
        // What the server sent before the end goes first (not after the user's own close, which
        // drops it, nor to a reader that is gone); then Closed (dropped when nobody listens), then
        // the disconnect, then release.
        if (*reason_ != "closed by user" && *reason_ != "ui gone" && !holding_) deliver_rest();
        // After the user's close the terminal channel closes before Closed waits for room: the
        // server ends the shell at once, even while the page is far behind.
        if ((*reason_ == "closed by user" || user_closed_) && !ssh_channel_is_closed(term_)) {
            ssh_channel_close(term_);
            flush_output(std::chrono::milliseconds(500));
        }
        events_.blocking_send(session::Closed{*reason_});
        ssh_remove_channel_callbacks(term_, &term_cb_);
        events_.reset();
        cmds_.reset();
        if (page_gone_ && ssh_is_connected(session_)) serve_file_channels();
        for (auto& pipe : pipes_) {
            pipe->end("connection closed", false);
            pipe->forget();
        }
        // libssh writes a packet at once only while it knows the socket writable; what waits
        // in its buffer (an EOF, the last keystrokes) goes out first, or the disconnect would stay
        // behind with it.
        flush_output(std::chrono::milliseconds(500));
        ssh_session_set_disconnect_message(session_, "ostrel session end");
        ssh_disconnect(session_);  // frees the channels too
        libssh_owns_fd_ = false;
        term_ = nullptr;
        cmds_.reset();
        events_.reset();
    }

    SessionParams p_;
    int fd_;
    bool libssh_owns_fd_ = false;
    ssh_session session_ = nullptr;
    ssh_channel term_ = nullptr;
    ssh_event event_ = nullptr;
    ssh_channel_callbacks_struct term_cb_{};
    std::shared_ptr<OwnerExecutor> exec_;
    std::shared_ptr<Wakeup> cmd_wake_;
    std::shared_ptr<Wakeup> sent_wake_ = std::make_shared<Wakeup>();
    std::chrono::milliseconds keepalive_interval_;
    std::optional<Keepalive> keepalive_;
    ssh_counter_struct received_{};  // libssh counts the packets it reads here
    std::uint64_t packets_noted_ = 0;

    Receiver<SshCommand> cmds_;
    Sender<SessionEvent> events_;
    std::optional<SshCommand> pending_cmd_;
    enum class Armed { None, Ready, Closing };
    Armed armed_ = Armed::None;
    bool cmd_ended_ = false;
    bool page_gone_ = false;  // closed because the page went: file channels may outlive the terminal
    bool gave_up_ = false;    // the keepalive gave the connection up

    // Terminal input not yet handed to libssh. It goes out in slices, and
    // commands are taken while less than kTakeBelow waits.
    static constexpr std::size_t kWriteSlice = 64 * 1024;
    static constexpr std::size_t kTakeBelow = 64 * 1024;
    ChannelOutput out_;

    Clock::time_point setup_deadline_{};
    bool handshaken_ = false;
    bool timed_out_ = false;
    std::string server_id_;  // the host key's fingerprint, once trusted

    bool holding_ = true;
    // Output handed on as a waiting send (the event channel was full) that is not through yet;
    // `send_done_` turns 1 once it is, 2 when the reader was gone.
    bool sending_ = false;
    std::shared_ptr<std::atomic<int>> send_done_;
    bool draining_ = false;   // the end: the rest of the output is handed on, waiting for room
    Bytes stash_;             // output taken from libssh and not yet handed on, from stash_off_ on
    std::size_t stash_off_ = 0;
    // Output goes to the reader in pieces of at most this size, into an event channel of
    // kOutputEvents: what waits there for the page is small, whatever libssh hands over at once.
    static constexpr std::size_t kPiece = 16 * 1024;
    // At the end, how long the server may go quiet before the rest of its output is given up, and
    // how long it may go on sending in all: a server that never stops (a program left behind on
    // the terminal) is cut off after that, and only what libssh already holds still goes.
    static constexpr std::chrono::seconds kRestQuietLimit{2};
    static constexpr std::chrono::seconds kRestLimit{5};
    bool user_closed_ = false;  // the user closed while the rest went
    std::uint64_t drained_ = 0;  // bytes handed on since the end began
    std::vector<std::uint8_t> read_buf_;
    std::optional<std::string> exit_reason_;  // an exit status seen while holding
    std::optional<std::string> reason_;
    std::vector<std::shared_ptr<Pipe>> pipes_;
};

void owner_main(SessionParams params, int fd, OneShotSender<OpenResult> reply) {
    LiveThread live;
    auto conn = std::make_unique<Connection>(std::move(params), fd);
    if (auto err = conn->setup()) {
        conn.reset();  // released before the answer: nothing of the attempt is left
        reply.send(OpenResult(std::move(*err)));
        return;
    }
    auto [cmd_tx, cmd_rx] = make_chan<SshCommand>(kSessionCommandCapacity);
    auto [ev_tx, ev_rx] = make_chan<SessionEvent>(kOutputEvents);
    conn->attach(std::move(cmd_rx), std::move(ev_tx));
    // A caller that went away drops the handle: the session then ends as closed by its user.
    reply.send(OpenResult(SshSession{std::move(cmd_tx), std::move(ev_rx)}));
    conn->run();
}

}  // namespace

asio::awaitable<std::variant<SshSession, SshError>> open_ssh_session(SessionParams params) {
    auto ex = co_await asio::this_coro::executor;

    // TCP: every resolved address in order; the last attempt's error when all fail.
    asio::ip::tcp::resolver resolver(ex);
    std::error_code rerr;
    auto results = co_await resolver.async_resolve(params.host, std::to_string(params.port),
                                                   asio::redirect_error(asio::use_awaitable, rerr));
    if (rerr) co_return SshError::connect(rerr.message());
    if (results.empty()) co_return SshError::connect("could not resolve to any address");
    asio::ip::tcp::socket socket(ex);
    std::error_code cerr;
    co_await asio::async_connect(socket, results, asio::redirect_error(asio::use_awaitable, cerr));
    if (cerr) co_return SshError::connect(cerr.message());
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    const int fd = socket.release(ignored);
    if (fd < 0) co_return SshError::connect(ignored.message());

    auto [reply_tx, reply_rx] = make_oneshot<OpenResult>();
    std::thread(owner_main, std::move(params), fd, std::move(reply_tx)).detach();
    auto result = co_await reply_rx.wait();
    if (!result) co_return SshError::connect("connection closed");
    co_return std::move(*result);
}

bool wait_for_owner_threads(std::chrono::milliseconds timeout) {
    std::unique_lock lk(g_live_mu);
    return g_live_cv.wait_for(lk, timeout, [] { return g_live == 0; });
}

}  // namespace ostrel::ssh
