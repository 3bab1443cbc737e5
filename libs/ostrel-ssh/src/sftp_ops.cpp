#include "ostrel/ssh/sftp_ops.hpp"

#include "ostrel/chan.hpp"
#include "ostrel/ssh/download_window.hpp"
#include "ostrel/ssh/in_flight_limit.hpp"
#include "ostrel/ssh/local_replacement.hpp"
#include "ostrel/ssh/os_error.hpp"
#include "ostrel/ssh/read_bound.hpp"
#include "ostrel/ssh/target_claim.hpp"
#include "ostrel/ssh/temp_name.hpp"
#include "ostrel/ssh/upload_window.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace ostrel::ssh {

namespace {

using sftp::Attrs;

[[noreturn]] void fail_sftp(std::string description) { throw SftpError(SftpError::Kind::Sftp, std::move(description)); }
[[noreturn]] void fail_io(std::string description) { throw SftpError(SftpError::Kind::Io, std::move(description)); }

// A source that ended before the size it had when its copy began: the copy is not whole.
std::string short_text(std::string_view path, std::uint64_t got, std::uint64_t size) {
    return valid_utf8(path) + " ended after " + std::to_string(got) + " of the " + std::to_string(size) +
           " bytes it held when the copy began";
}
[[noreturn]] void fail_short(std::string_view path, std::uint64_t got, std::uint64_t size) {
    fail_io(short_text(path, got, size));
}

// The client's description of an answer that is not the one hoped for.
std::string describe(const SftpAnswer& a) {
    if (!a.ok) return a.failure;
    if (auto* s = std::get_if<sftp::StatusMsg>(&a.body)) {
        std::string text(sftp::status_text(s->code));
        if (!s->message.empty()) text += ": " + s->message;
        return text;
    }
    return "unexpected answer from the server";
}

using Encode = std::function<std::string(std::uint32_t)>;

// Callers pass named encoders (the co_await rule, ostrel/runtime.hpp).
asio::awaitable<SftpAnswer> ask(const Client& c, const Encode& encode) {
    return c->async_request(encode, asio::use_awaitable);
}

bool is_status(const SftpAnswer& a, std::uint32_t code) {
    auto* s = a.ok ? std::get_if<sftp::StatusMsg>(&a.body) : nullptr;
    return s != nullptr && s->code == code;
}

void expect_ok(const SftpAnswer& a) {
    if (!is_status(a, sftp::kOk)) fail_sftp(describe(a));
}

std::string expect_handle(const SftpAnswer& a) {
    auto* h = a.ok ? std::get_if<sftp::HandleMsg>(&a.body) : nullptr;
    if (h == nullptr) fail_sftp(describe(a));
    return std::move(const_cast<sftp::HandleMsg*>(h)->handle);
}

// A remote handle that is closed without waiting when dropped unless closed() was awaited.
class RemoteHandle {
public:
    RemoteHandle(Client c, std::string h) : client_(std::move(c)), handle_(std::move(h)) {}
    RemoteHandle(const RemoteHandle&) = delete;
    RemoteHandle& operator=(const RemoteHandle&) = delete;
    ~RemoteHandle() {
        if (open_) client_->send_and_forget([h = handle_](std::uint32_t id) {
            return sftp::encode_path_request(sftp::kClose, id, h);
        });
    }
    const std::string& get() const { return handle_; }
    bool open() const { return open_; }
    // The close was sent by the caller: nothing is sent when dropped.
    void close_sent() { open_ = false; }
    // Sends the close and waits for its answer.
    asio::awaitable<SftpAnswer> close() {
        open_ = false;
        Encode req = [h = handle_](std::uint32_t id) {
            return sftp::encode_path_request(sftp::kClose, id, h);
        };
        co_return co_await ask(client_, req);
    }

private:
    Client client_;
    std::string handle_;
    bool open_ = true;
};

class LocalFd {
public:
    explicit LocalFd(int fd) : fd_(fd) {}
    LocalFd(const LocalFd&) = delete;
    LocalFd& operator=(const LocalFd&) = delete;
    ~LocalFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io(last_os_error_text());
        }
        if (n == 0) fail_io("write took no bytes");
        done += static_cast<std::size_t>(n);
    }
}

struct PieceAnswer {
    std::uint64_t offset;
    std::uint32_t len;
    InFlightLimit::Duration took;  // from the request to its answer
    SftpAnswer answer;
};

// The completion of one piece's request: hands the answer, with the time it took, to the copy.
std::function<void(SftpAnswer)> piece_done(const Sender<PieceAnswer>& tx, std::uint64_t at, std::uint32_t len) {
    return [tx, at, len, sent = std::chrono::steady_clock::now()](SftpAnswer a) {
        tx.try_send(PieceAnswer{at, len, std::chrono::steady_clock::now() - sent, std::move(a)});
    };
}

// Bytes read from a local file at a time for an upload.
constexpr std::size_t kUploadChunk = std::size_t{kSftpPiece} * 64;

// The most requests a copy keeps in flight. Writes: 2 MiB, the receive window OpenSSH's server
// gives a session channel, and what OpenSSH's own client keeps in flight; more would only wait in
// the channel. Reads: 4 MiB, half of the receive window this side keeps for the channel.
constexpr unsigned kUploadInFlightMax = 256;
constexpr unsigned kDownloadInFlightMax = 512;

// The size an answer to STAT gives, if any.
std::optional<std::uint64_t> size_of(const SftpAnswer& a) {
    auto* attrs = a.ok ? std::get_if<sftp::AttrsMsg>(&a.body) : nullptr;
    return attrs != nullptr ? attrs->attrs.size : std::nullopt;
}

// The answer to a file's OPEN: its handle, or the answer that brought none.
struct OpenAnswer {
    SftpAnswer answer;
    std::unique_ptr<RemoteHandle> handle;  // closed when dropped, unless the copy closes it
};

// The completion of an OPEN sent ahead of its copy. The handle is taken into its closing owner as
// soon as it arrives: should nobody wait for it any more, dropping it sends the close. While the
// copy still waits for it, `first` may put the handle to use at once, on the client's thread.
std::function<void(SftpAnswer)> open_answer_to(const Sender<OpenAnswer>& tx, const Client& client,
                                               std::function<void(RemoteHandle&)> first = {}) {
    return [tx, weak = std::weak_ptr<SftpClient>(client), first = std::move(first)](SftpAnswer a) {
        OpenAnswer got;
        auto* h = a.ok ? std::get_if<sftp::HandleMsg>(&a.body) : nullptr;
        auto owner = h != nullptr ? weak.lock() : nullptr;
        if (owner) got.handle = std::make_unique<RemoteHandle>(std::move(owner), std::move(h->handle));
        else got.answer = std::move(a);
        if (got.handle && first && tx.is_open()) first(*got.handle);
        tx.try_send(std::move(got));
    };
}

// A download whose size is below this has all its reads (and the one that sees its end) sent the
// moment its handle arrives, so a small file's data is on its way before its copy begins.
constexpr std::uint64_t kReadAtOpenBelow = std::uint64_t{kSftpPiece} * kRefill;

// The reads of a download sent by its OPEN's completion, with the size that its STAT answered.
struct ReadsAtOpen {
    std::mutex mu;
    std::optional<std::uint64_t> size;
    unsigned sent = 0;       // reads sent
    std::uint64_t next = 0;  // the offset after the last one
};

// Runs `then` once the server has confirmed every request of an upload (its writes, then its
// close), on the thread that delivers the last confirmation and before that answer reaches the
// copy, or at arm() when all was confirmed before; never after a failed answer or once disarmed.
// `then` runs under the lock, so a disarm returns only when it is not running.
class Confirmations {
public:
    void arm(std::function<void()> then) {
        std::lock_guard lk(mu_);
        if (failed_) return;
        then_ = std::move(then);
        fire_locked();
    }
    void sent(bool last) {
        std::lock_guard lk(mu_);
        ++waiting_;
        all_sent_ = last;
    }
    void answered(bool ok) {
        std::lock_guard lk(mu_);
        --waiting_;
        if (!ok) failed_ = true;
        fire_locked();
    }
    void disarm() {
        std::lock_guard lk(mu_);
        failed_ = true;
        then_ = nullptr;
    }

private:
    void fire_locked() {
        if (failed_ || !all_sent_ || waiting_ != 0 || !then_) return;
        auto then = std::move(then_);
        then_ = nullptr;
        then();
    }

    std::mutex mu_;
    std::function<void()> then_;
    unsigned waiting_ = 0;
    bool all_sent_ = false;
    bool failed_ = false;
};

// What an upload's LSTAT of its target said; filled in by its answer, which comes before the
// OPEN's (the server answers in order).
struct TargetAtOpen {
    std::mutex mu;
    bool answered = false;
    bool exists = false;  // false only when the server said there is no such file
    bool is_dir = false;
    std::optional<std::uint32_t> regular_file_permissions;  // a regular file's permission bits
};

// The permission bits of a new file of this user: 0666 trimmed by the process's mask (read from
// /proc, as umask() cannot be read without changing it for every thread; 022 when unreadable).
std::uint32_t new_file_permissions() {
    static const std::uint32_t bits = [] {
        std::uint32_t mask = 022;
        if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f) != nullptr)
                if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<std::uint32_t>(std::strtoul(line + 6, nullptr, 8));
            std::fclose(f);
        }
        return 0666u & ~mask;
    }();
    return bits;
}

// The writes and the close of one upload and where their answers go. The writes may be sent by the
// copy or, for a file read whole ahead of its turn, by its OPEN's completion the moment the handle
// arrives; the close follows the last write in the same batch: the server takes a handle's
// requests in order, so it closes once every write is done, and a short file costs one round trip
// less.
struct UploadRequests {
    UploadRequests(Client c, std::string target_path)
        : client(std::move(c)), target(std::move(target_path)), temp(temp_name_beside(target)),
          posix_rename(client->has_extension(sftp::kPosixRename, "1")) {
        std::tie(pieces_tx, pieces) = make_chan<PieceAnswer>(kUnbounded);
        std::tie(close_tx, close) = make_chan<SftpAnswer>(1);
        std::tie(rename_tx, renamed) = make_chan<SftpAnswer>(1);
    }
    void write(const RemoteHandle& handle, std::uint64_t at, std::string_view piece) {
        confirmations.sent(false);
        client->request(
            [&handle, at, piece](std::uint32_t id) { return sftp::encode_write(id, handle.get(), at, piece); },
            [this_confirmed = confirmed(), done = piece_done(pieces_tx, at, static_cast<std::uint32_t>(piece.size()))](
                SftpAnswer a) {
                this_confirmed(is_status(a, sftp::kOk));
                done(std::move(a));
            });
    }
    void close_handle(RemoteHandle& handle) {
        // The file was made private (0600) so that nobody could open it before it had its final
        // bits: those of the regular file it replaces, as that file would have kept them had it
        // been written in place, or a new file's, 0666 trimmed by the user's mask.
        Attrs attrs;
        {
            std::lock_guard lk(at_open->mu);
            attrs.permissions = at_open->regular_file_permissions.value_or(new_file_permissions());
        }
        if (!in_place) client->send_and_forget([&handle, &attrs](std::uint32_t id) {
            return sftp::Writer(sftp::kFsetstat).u32(id).str(handle.get()).attrs(attrs).finish();
        });
        handle.close_sent();
        confirmations.sent(true);
        client->request([&handle](std::uint32_t id) {
            return sftp::encode_path_request(sftp::kClose, id, handle.get());
        }, [this_confirmed = confirmed(), tx = close_tx](SftpAnswer a) {
            this_confirmed(is_status(a, sftp::kOk));
            tx.try_send(std::move(a));
        });
    }
    // Writes all of `data` and closes; what the copy then waits for.
    void write_whole(RemoteHandle& handle, std::string_view data) {
        SftpClient::Batch batch(*client);
        for (std::size_t at = 0; at < data.size(); at += kSftpPiece) {
            write(handle, at, data.substr(at, kSftpPiece));
            ++early_writes;
        }
        early_bytes = data.size();
        close_handle(handle);
        sent_early = true;
    }

    // Once the server has confirmed every write and the close: moves the whole file over the
    // target in one request where one does it (the server's posix-rename, or a plain rename when
    // there was no target); otherwise the copy does it in steps. Runs on the thread of the last
    // confirmation, before the copy sees it.
    void send_rename() {
        if (in_place) return;
        bool target_absent;
        {
            std::lock_guard lk(at_open->mu);
            target_absent = at_open->answered && !at_open->exists;
        }
        if (!posix_rename && !target_absent) return;
        rename_sent = true;
        client->request(
            [this](std::uint32_t id) {
                return posix_rename ? sftp::encode_posix_rename(id, temp, target) : sftp::encode_rename(id, temp, target);
            },
            [tx = rename_tx](SftpAnswer a) { tx.try_send(std::move(a)); });
    }

    Client client;
    std::string target;
    std::string temp;  // the name the file is written under until it is whole
    bool posix_rename;
    std::shared_ptr<TargetAtOpen> at_open = std::make_shared<TargetAtOpen>();
    bool rename_sent = false;
    bool in_place = false;  // the target itself is written: no new file could be made beside it
    Sender<SftpAnswer> rename_tx;
    Receiver<SftpAnswer> renamed;
    Confirmations confirmations;
    Sender<PieceAnswer> pieces_tx;
    Receiver<PieceAnswer> pieces;
    Sender<SftpAnswer> close_tx;
    Receiver<SftpAnswer> close;
    std::weak_ptr<UploadRequests> self;
    bool sent_early = false;  // by the OPEN's completion, before the copy took the handle
    unsigned early_writes = 0;
    std::uint64_t early_bytes = 0;

private:
    // A completion's share of the confirmations: keeps them alive until its answer.
    std::function<void(bool)> confirmed() {
        return [keep = self.lock()](bool ok) { keep->confirmations.answered(ok); };
    }
};

}  // namespace

std::optional<FileEntry> sftp_file_entry(const sftp::NameEntry& entry) {
    if (entry.filename == "." || entry.filename == "..") return std::nullopt;
    FileEntry e;
    e.name = entry.filename;
    e.size = entry.attrs.size.value_or(0);
    e.file_type = entry.attrs.permissions.value_or(0) & 0170000u;
    e.is_dir = e.file_type == 0040000u;
    return e;
}

std::string remote_join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (folder.empty() || folder.back() != '/') out += '/';
    out += name;
    return out;
}

std::string folder_too_deep_text(std::string_view path) {
    return "folder tree is deeper than " + std::to_string(kFolderWalkMaxDepth) + " levels: " + valid_utf8(path);
}

bool is_plain_remote_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

asio::awaitable<std::string> remote_home(Client client) {
    Encode req = [](std::uint32_t id) { return sftp::encode_path_request(sftp::kRealpath, id, "."); };
    auto a = co_await ask(client, req);
    auto* n = a.ok ? std::get_if<sftp::NameMsg>(&a.body) : nullptr;
    if (n == nullptr) fail_sftp(describe(a));
    if (n->names.empty()) fail_sftp("the server's real path answer holds no name");
    co_return n->names.front().filename;
}

asio::awaitable<std::vector<FileEntry>> remote_list(Client client, std::string path) {
    Encode req = [&path](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kOpendir, id, path);
    };
    auto opened = co_await ask(client, req);
    RemoteHandle handle(client, expect_handle(opened));
    // Each answer's entries go in front of those gathered so far. Only what is kept is gathered and
    // counted against the bounds: the entries (long names dropped), not "." and "..".
    std::deque<std::vector<FileEntry>> answers;
    const SftpOptions& limits = client->options();
    std::size_t names = 0, bytes = 0;
    for (;;) {
        Encode req = [&handle](std::uint32_t id) {
            return sftp::encode_path_request(sftp::kReaddir, id, handle.get());
        };
        auto a = co_await ask(client, req);
        if (is_status(a, sftp::kEof)) break;
        auto* n = a.ok ? std::get_if<sftp::NameMsg>(&a.body) : nullptr;
        if (n == nullptr) fail_sftp(describe(a));
        std::vector<FileEntry> kept;
        kept.reserve(n->names.size());
        for (const auto& name : n->names)
            if (auto e = sftp_file_entry(name)) {
                bytes += sizeof(FileEntry) + e->name.size();
                kept.push_back(std::move(*e));
            }
        // An answer that keeps nothing still counts as one name, so a server that answers nothing
        // (or only "." and "..") forever is stopped too.
        names += std::max<std::size_t>(kept.size(), 1);
        if (names > limits.listing_max_names)
            fail_sftp("the server's folder listing did not end within " + std::to_string(limits.listing_max_names) +
                      " names");
        if (bytes > limits.listing_max_bytes)
            fail_sftp("the server's folder listing did not end within " +
                      std::to_string(limits.listing_max_bytes >> 20) + " MiB");
        if (!kept.empty()) answers.push_front(std::move(kept));
    }
    expect_ok(co_await handle.close());
    std::vector<FileEntry> entries;
    entries.reserve(std::min(names, limits.listing_max_names));
    for (auto& kept : answers)
        for (auto& e : kept) entries.push_back(std::move(e));
    sort_listing(entries);
    co_return entries;
}

asio::awaitable<void> remote_mkdir(Client client, std::string path) {
    Encode req = [&path](std::uint32_t id) { return sftp::encode_mkdir(id, path, Attrs{}); };
    expect_ok(co_await ask(client, req));
}

asio::awaitable<void> remote_rename(Client client, std::string from, std::string to) {
    Encode req = [&](std::uint32_t id) { return sftp::encode_rename(id, from, to); };
    expect_ok(co_await ask(client, req));
}

asio::awaitable<void> remote_remove_file(Client client, std::string path) {
    Encode req = [&path](std::uint32_t id) {
        return sftp::encode_path_request(sftp::kRemove, id, path);
    };
    expect_ok(co_await ask(client, req));
}

asio::awaitable<void> remote_remove_dir(Client client, std::string path) {
    // First the whole tree is walked and its bounds checked, removing nothing: every folder found
    // is held (removed at the end, last found first); the work stack holds indexes into it with
    // their depth, so each path is held once.
    std::vector<std::string> folders{path};
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 1}};
    const std::size_t max_bytes = client->options().tree_max_path_bytes;
    std::size_t held = sizeof(std::string) + path.size();
    while (!stack.empty()) {
        auto [index, depth] = stack.back();
        stack.pop_back();
        std::string current = folders[index];
        auto entries = co_await remote_list(client, current);
        for (const auto& e : entries) {
            if (!e.is_dir) continue;
            std::string child = remote_join(current, e.name);
            if (depth >= kFolderWalkMaxDepth) fail_sftp(folder_too_deep_text(child));
            held += sizeof(std::string) + sizeof stack.front() + child.size();
            if (held > max_bytes)
                fail_sftp("the folder tree holds more than " + std::to_string(max_bytes >> 20) +
                          " MiB of folder paths");
            folders.push_back(std::move(child));
            stack.emplace_back(folders.size() - 1, depth + 1);
        }
    }
    // Then each folder's files go, folder by folder in the order found (each listed again, so the
    // walk above holds no file names), and the folders last found first.
    for (const std::string& folder : folders) {
        auto entries = co_await remote_list(client, folder);
        for (const auto& e : entries)
            if (!e.is_dir) co_await remote_remove_file(client, remote_join(folder, e.name));
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        Encode req = [&p = *it](std::uint32_t id) {
            return sftp::encode_path_request(sftp::kRmdir, id, p);
        };
        expect_ok(co_await ask(client, req));
    }
}

namespace {

// The remote temporary file of an upload: removed, without waiting, unless the copy has moved it
// over its target (a failed, cancelled or abandoned copy leaves the target as it was).
class RemoteTemp {
public:
    RemoteTemp(Client c, std::string path) : client_(std::move(c)), path_(std::move(path)) {}
    RemoteTemp(const RemoteTemp&) = delete;
    RemoteTemp& operator=(const RemoteTemp&) = delete;
    ~RemoteTemp() {
        if (live_) client_->send_and_forget([&p = path_](std::uint32_t id) {
            return sftp::encode_path_request(sftp::kRemove, id, p);
        });
    }
    void moved() { live_ = false; }

private:
    Client client_;
    std::string path_;
    bool live_ = true;
};

// Moves the written file over an existing target on a server without posix-rename, whose plain
// rename does not replace: the old file steps aside under a temporary name first, and comes back
// when the new one cannot take its place.
asio::awaitable<void> replace_in_steps(const Client& client, const std::string& temp, const std::string& target) {
    const std::string aside = temp_name_beside(target);
    auto rename = [&client](const std::string& from, const std::string& to) -> asio::awaitable<SftpAnswer> {
        Encode req = [&](std::uint32_t id) { return sftp::encode_rename(id, from, to); };
        co_return co_await ask(client, req);
    };
    expect_ok(co_await rename(target, aside));
    SftpAnswer placed = co_await rename(temp, target);
    if (!is_status(placed, sftp::kOk)) {
        co_await rename(aside, target);
        fail_sftp(describe(placed));
    }
    client->send_and_forget([&aside](std::uint32_t id) { return sftp::encode_path_request(sftp::kRemove, id, aside); });
}

}  // namespace

struct UploadOpen::State {
    // Non-blocking, so a FIFO cannot hold the thread; only a regular file is copied.
    explicit State(const std::string& local_path)
        : path(local_path), fd(::open(local_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {}
    std::string path;
    LocalFd fd;
    struct stat st {};
    std::optional<std::string> local_error;
    std::shared_ptr<const std::string> whole;  // the contents of a file smaller than a chunk
    std::shared_ptr<UploadRequests> requests;   // once the OPEN has gone out
    std::optional<Receiver<OpenAnswer>> open;
    CopyProgress progress;
    std::optional<TargetClaim> claim;  // the remote target, from the OPEN on
    std::optional<RemoteTemp> temp;    // once the OPEN has gone out
};

void UploadOpen::count_into(CopyProgress progress) { state_->progress = std::move(progress); }

UploadOpen::UploadOpen(const std::string& local_path) : state_(std::make_unique<State>(local_path)) {
    auto& s = *state_;
    if (s.fd.get() < 0 || ::fstat(s.fd.get(), &s.st) != 0) s.local_error = last_os_error_text();
    else if (S_ISDIR(s.st.st_mode)) s.local_error = os_error_text(EISDIR);
    else if (!S_ISREG(s.st.st_mode)) s.local_error = "not a regular file";
    if (s.local_error || s.st.st_size < 0 || static_cast<std::uint64_t>(s.st.st_size) >= kUploadChunk) return;
    // A file smaller than a chunk is read whole now, at its own size and one byte more, which sees
    // its end. A read that fails or fills the buffer (the file grew) leaves the copy to read it.
    std::string data(static_cast<std::size_t>(s.st.st_size) + 1, '\0');
    ssize_t n;
    do {
        n = ::pread(s.fd.get(), data.data(), data.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<std::size_t>(n) == data.size()) return;
    if (static_cast<std::uint64_t>(n) < static_cast<std::uint64_t>(s.st.st_size)) {
        s.local_error = short_text(local_path, static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(s.st.st_size));
        return;
    }
    data.resize(static_cast<std::size_t>(n));
    s.whole = std::make_shared<const std::string>(std::move(data));
}

UploadOpen::~UploadOpen() = default;
UploadOpen::UploadOpen(UploadOpen&&) noexcept = default;
UploadOpen& UploadOpen::operator=(UploadOpen&&) noexcept = default;

void UploadOpen::send_open(const Client& client, const std::string& remote_path) {
    auto& s = *state_;
    if (s.local_error || s.requests) return;
    s.claim = TargetClaim::remote(*client, remote_path);
    if (!s.claim) {
        s.local_error = TargetClaim::busy_text(remote_path);
        return;
    }
    s.requests = std::make_shared<UploadRequests>(client, remote_path);
    s.requests->self = s.requests;
    auto [tx, rx] = make_chan<OpenAnswer>(1);
    // A file read whole is written the moment its handle arrives, unless nobody waits for it then.
    std::function<void(RemoteHandle&)> first;
    if (s.whole)
        first = [requests = s.requests, whole = s.whole](RemoteHandle& handle) { requests->write_whole(handle, *whole); };
    // The target is looked at (never through a link) in the same round trip as the OPEN of the
    // new file under its temporary name; the OPEN makes a new file or fails, so it never writes
    // through a link or into someone else's file.
    SftpClient::Batch batch(*client);
    client->request([&remote_path](std::uint32_t id) { return sftp::encode_path_request(sftp::kLstat, id, remote_path); },
                    [at_open = s.requests->at_open](SftpAnswer a) {
                        std::lock_guard lk(at_open->mu);
                        at_open->answered = true;
                        at_open->exists = !is_status(a, sftp::kNoSuchFile);
                        auto* attrs = a.ok ? std::get_if<sftp::AttrsMsg>(&a.body) : nullptr;
                        if (attrs == nullptr || !attrs->attrs.permissions) return;
                        const std::uint32_t mode = *attrs->attrs.permissions;
                        at_open->is_dir = (mode & 0170000u) == 0040000u;
                        if ((mode & 0170000u) == 0100000u) at_open->regular_file_permissions = mode & 0777u;
                    });
    client->request(
        [&temp = s.requests->temp](std::uint32_t id) {
            Attrs private_file;
            private_file.permissions = 0600;
            return sftp::encode_open(id, temp, sftp::kFxfWrite | sftp::kFxfCreat | sftp::kFxfExcl, private_file);
        },
        open_answer_to(tx, client, std::move(first)));
    s.temp.emplace(client, s.requests->temp);
    s.open.emplace(std::move(rx));
}

asio::awaitable<std::uint64_t> upload_file(Client client, std::string local_path, std::string remote_path) {
    UploadOpen open(local_path);
    open.send_open(client, remote_path);
    const std::function<void()> nothing_after;
    co_return co_await upload_opened(std::move(open), nothing_after, nothing_after);
}

asio::awaitable<std::uint64_t> upload_opened(UploadOpen open, const std::function<void()>& after_last_reads,
                                             const std::function<void()>& when_done) {
    auto& s = *open.state_;
    if (s.local_error) fail_io(*s.local_error);
    if (!s.requests) fail_sftp("the remote file was not opened");
    UploadRequests& r = *s.requests;
    Client client = r.client;
    if (s.progress) s.progress->store(0);
    struct Disarm {
        Confirmations& c;
        ~Disarm() { c.disarm(); }
    } disarm{r.confirmations};
    // Tells that the local file has been read to its end, then lets `when_done` run: whatever it
    // relies on from `after_last_reads` is in place by then.
    bool reads_told = false;
    // Once every write and the close are confirmed, the whole file goes over its target (its
    // rename sent with the next file's OPEN, if any).
    auto last_reads_done = [&] {
        if (reads_told) return;
        reads_told = true;
        if (after_last_reads) after_last_reads();
        r.confirmations.arm([requests = &r, when_done] {
            requests->send_rename();
            if (when_done) when_done();
        });
    };
    if (s.whole) last_reads_done();
    auto opened = co_await s.open->async_recv(asio::use_awaitable);
    if (!opened) fail_sftp("the open got no answer");
    bool target_is_file = false;
    {
        std::lock_guard lk(r.at_open->mu);
        if (r.at_open->is_dir) fail_sftp(valid_utf8(r.target) + " is a folder");
        target_is_file = r.at_open->regular_file_permissions.has_value();
    }
    if (!opened->handle && is_status(opened->answer, sftp::kPermissionDenied) && target_is_file) {
        // A folder that takes no new file may still hold a file that may be written (a shared
        // file in someone else's folder): that file, never a link, is written in place, as before.
        r.in_place = true;
        s.temp->moved();  // no new file was made
        auto [tx, rx] = make_chan<OpenAnswer>(1);
        client->request([&target = r.target](std::uint32_t id) {
            return sftp::encode_open(id, target, sftp::kFxfWrite | sftp::kFxfTrunc, Attrs{});
        }, open_answer_to(tx, client));
        opened = co_await rx.async_recv(asio::use_awaitable);
        if (!opened) fail_sftp("the open got no answer");
    }
    if (!opened->handle) fail_sftp(describe(opened->answer));
    RemoteHandle& handle = *opened->handle;
    const LocalFd& fd = s.fd;
    const auto size_at_open = static_cast<std::uint64_t>(std::max<off_t>(s.st.st_size, 0));

    // A file smaller than a chunk was read whole when it was opened; what is read here (a larger
    // file, or one that grew or failed to read then) goes in whole chunks. What the OPEN's
    // completion has sent already is in flight.
    UploadWindow window(kSftpPiece, kUploadChunk, kUploadInFlightMax,
                        {r.early_writes, r.early_bytes, r.sent_early});
    // Takes one answer; a failed write ends the copy.
    auto take = [&](PieceAnswer& got) {
        if (!is_status(got.answer, sftp::kOk)) return window.on_failure(describe(got.answer), got.took);
        window.on_written(got.len, got.took);
        if (s.progress) s.progress->fetch_add(got.len);
    };
    for (;;) {
        if (window.may_send()) {
            SftpClient::Batch batch(*client);
            for (;;) {
                if (window.wants_chunk()) {
                    std::span<char> room = window.room_for_chunk();
                    ssize_t n;
                    do {
                        n = ::read(fd.get(), room.data(), room.size());
                    } while (n < 0 && errno == EINTR);
                    if (n < 0) fail_io(last_os_error_text());
                    window.chunk_read(static_cast<std::size_t>(n));
                    if (window.file_ended()) {
                        if (window.sent() < size_at_open) fail_short(s.path, window.sent(), size_at_open);
                        last_reads_done();
                        break;
                    }
                }
                auto write = window.next_write();
                if (!write) break;
                r.write(handle, write->offset, write->bytes);
            }
            if (window.file_ended()) r.close_handle(handle);
        }
        if (window.in_flight() == 0) break;
        auto got = co_await r.pieces.async_recv(asio::use_awaitable);
        if (!got) fail_io("copy ended early");
        take(*got);
        while (!window.failure() && window.in_flight() > 0 && (got = r.pieces.try_recv())) take(*got);
        if (window.failure()) fail_io(*window.failure());
    }
    auto closed = co_await r.close.async_recv(asio::use_awaitable);
    if (!closed) fail_io("copy ended early");
    if (!is_status(*closed, sftp::kOk)) fail_io(describe(*closed));
    if (r.rename_sent) {
        auto renamed = co_await r.renamed.async_recv(asio::use_awaitable);
        if (!renamed) fail_sftp("the rename got no answer");
        expect_ok(*renamed);
    } else if (!r.in_place) {
        co_await replace_in_steps(client, r.temp, r.target);
    }
    s.temp->moved();
    co_return window.sent();
}

struct DownloadOpen::Answers {
    Receiver<SftpAnswer> stat;
    Receiver<OpenAnswer> open;
    Sender<PieceAnswer> pieces_tx;
    Receiver<PieceAnswer> pieces;
    std::shared_ptr<ReadsAtOpen> at_open;
    CopyProgress progress;
};

void DownloadOpen::count_into(CopyProgress progress) { answers_->progress = std::move(progress); }

DownloadOpen::DownloadOpen(const Client& client, std::string remote_path) : client_(client), remote_path_(remote_path) {
    // The file's attributes are asked for just before the open, so both answers come in one round
    // trip; with its size known, no more reads go out than the file needs.
    auto [stat_tx, stat_rx] = make_chan<SftpAnswer>(1);
    auto [open_tx, open_rx] = make_chan<OpenAnswer>(1);
    auto [pieces_tx, pieces_rx] = make_chan<PieceAnswer>(kUnbounded);
    auto at_open = std::make_shared<ReadsAtOpen>();
    SftpClient::Batch batch(*client);
    client->request([&remote_path](std::uint32_t id) { return sftp::encode_path_request(sftp::kStat, id, remote_path); },
                    [tx = stat_tx, at_open](SftpAnswer a) {
                        {
                            std::lock_guard lk(at_open->mu);
                            at_open->size = size_of(a);
                        }
                        tx.try_send(std::move(a));
                    });
    // A small file's reads go out with the handle, when its size has come first.
    auto read_small = [client = std::weak_ptr<SftpClient>(client), tx = pieces_tx, at_open](RemoteHandle& handle) {
        auto c = client.lock();
        std::lock_guard lk(at_open->mu);
        if (!c || !at_open->size || *at_open->size >= kReadAtOpenBelow) return;
        ReadBound bound(at_open->size);
        SftpClient::Batch batch(*c);
        while (bound.may_ask(at_open->next)) {
            const std::uint64_t at = at_open->next;
            const std::uint32_t len = bound.length_at(at, kSftpPiece);
            c->request([&handle, at, len](std::uint32_t id) { return sftp::encode_read(id, handle.get(), at, len); },
                       piece_done(tx, at, len));
            ++at_open->sent;
            at_open->next += len;
        }
    };
    client->request(
        [&remote_path](std::uint32_t id) { return sftp::encode_open(id, remote_path, sftp::kFxfRead, Attrs{}); },
        open_answer_to(open_tx, client, std::move(read_small)));
    answers_ = std::make_unique<Answers>(
        Answers{std::move(stat_rx), std::move(open_rx), std::move(pieces_tx), std::move(pieces_rx), std::move(at_open), nullptr});
}

DownloadOpen::~DownloadOpen() = default;
DownloadOpen::DownloadOpen(DownloadOpen&&) noexcept = default;
DownloadOpen& DownloadOpen::operator=(DownloadOpen&&) noexcept = default;

asio::awaitable<std::uint64_t> download_file(Client client, std::string remote_path, std::string local_path,
                                             unsigned mode) {
    DownloadOpen open(client, std::move(remote_path));
    const std::function<void()> nothing_after;
    co_return co_await download_opened(std::move(open), std::move(local_path), nothing_after, mode);
}

asio::awaitable<std::uint64_t> download_opened(DownloadOpen open, std::string local_path,
                                               const std::function<void()>& after_last_reads, unsigned mode) {
    Client client = open.client_;
    const CopyProgress progress = open.answers_->progress;
    if (progress) progress->store(0);
    // One writer per target: a second copy to a target that one is writing is refused.
    const std::optional<TargetClaim> claim = TargetClaim::local(local_path);
    if (!claim) fail_io(TargetClaim::busy_text(local_path));
    auto opened = co_await open.answers_->open.async_recv(asio::use_awaitable);
    if (!opened) fail_sftp("the open got no answer");
    if (!opened->handle) fail_sftp(describe(opened->answer));
    RemoteHandle& handle = *opened->handle;
    auto stat = co_await open.answers_->stat.async_recv(asio::use_awaitable);
    const std::optional<std::uint64_t> size_at_open = stat ? size_of(*stat) : std::nullopt;
    // The file is written under a temporary name and takes the target's place only once whole.
    LocalReplacement out(local_path, mode);

    auto& tx = open.answers_->pieces_tx;
    auto& rx = open.answers_->pieces;
    unsigned sent_ahead = 0;
    std::uint64_t next_ahead = 0;
    {
        // The reads that went out with the handle, if any.
        auto& at_open = *open.answers_->at_open;
        std::lock_guard lk(at_open.mu);
        sent_ahead = at_open.sent;
        next_ahead = at_open.next;
    }
    DownloadWindow window(size_at_open, kSftpPiece, kDownloadInFlightMax, sent_ahead, next_ahead);
    std::string pending_out;

    // Takes one answer: its bytes wait in the window until they follow on from what is written.
    auto take = [&](PieceAnswer& got) {
        auto& a = got.answer;
        const ReadRequest asked{got.offset, got.len};
        if (is_status(a, sftp::kEof)) window.on_end(asked, got.took);
        else if (auto* d = a.ok ? std::get_if<sftp::DataMsg>(&a.body) : nullptr)
            window.on_data(asked, std::move(d->data), got.took);
        else window.on_failure(describe(a), got.took);
    };

    for (;;) {
        if (auto sends = window.next_batch()) {
            SftpClient::Batch batch(*client);
            for (const ReadRequest& read : sends->reads)
                client->request([&handle, read](std::uint32_t id) {
                    return sftp::encode_read(id, handle.get(), read.offset, read.len);
                }, piece_done(tx, read.offset, read.len));
            // Every read the size at open needs has gone out (or the end is known): what comes next
            // (a folder's next file) may go out with them.
            if (sends->last_reads_out && after_last_reads) after_last_reads();
        }
        const DownloadWindow::Next next = window.after_batch();
        if (next == DownloadWindow::Next::Done) break;
        if (next == DownloadWindow::Next::ReadOn) continue;
        auto got = co_await rx.async_recv(asio::use_awaitable);
        if (!got) fail_io("copy ended early");
        take(*got);
        while (!window.failure() && window.in_flight() > 0 && (got = rx.try_recv())) take(*got);
        if (window.failure()) fail_io(*window.failure());
        // Write what now follows on without a gap, gathered into one write.
        window.take_writable(pending_out);
        if (!pending_out.empty()) {
            write_all(out.fd(), pending_out);
            if (progress) progress->store(window.written());
        }
    }
    if (size_at_open && window.written() < *size_at_open) fail_short(open.remote_path_, window.written(), *size_at_open);
    out.commit();
    co_return window.written();
}

}  // namespace ostrel::ssh
