// The SFTP client and its file operations against a scripted hostile server.
//
// Input: a byte that picks the operation (home, list, make folder, rename, remove a file, remove
// a folder tree, download, upload), then the script: one answer per request the client sends, in
// order, the version answer first. Each answer starts with a byte that picks its kind:
//   0 status (code byte, message piece)   1 handle (piece)        2 data (length u16, bytes)
//   3 names (count byte; per name: kind byte, name piece, size u32)  4 attributes (kind, size)
//   5 raw bytes (piece) put on the stream as they are                6 the channel ends
//   7 names as in 3, given to this and every later READDIR: a listing that never ends
//   8 from this request on, folders that nest without end: every folder lists one folder "a" and
//     one file "f", and every other request is answered with success
// Answer 1 to the version request is the plain version answer, offering posix-rename when the low
// bit of its byte is set.
// A request after the script's end, or past its first kMaxScriptAnswers answers, ends the channel.
// Checks: every operation ends, only with SftpError; no listing grows without bound; no tree walk
// goes past its depth bound; "." and ".." never appear in a listing; a download reports the size of
// the local file it wrote; a copy leaves no temporary file behind.

#include "fuzz_support.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/ssh/sftp_ops.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>

using namespace ostrel;
using namespace ostrel::ssh;

namespace {

// The listing bounds are lowered so that a never-ending listing is stopped within milliseconds;
// READDIR answers past twice the bound on names mean a listing that the client never ends.
constexpr std::size_t kListingMaxNames = 1000;
constexpr std::size_t kMaxListingAnswers = 2 * kListingMaxNames;
// A script answers at most this many requests; longer ones find nothing new, only take time.
constexpr std::size_t kMaxScriptAnswers = 256;
// A request that gets no answer (a script whose raw bytes leave a message unfinished) fails this
// soon, so such inputs cost little.
constexpr std::chrono::milliseconds kRequestTimeout{20};

sftp::Attrs attrs_of(std::uint8_t kind, std::uint32_t size) {
    sftp::Attrs a;
    if (kind & 1) a.size = size;
    if (kind & 2) a.permissions = (kind & 4) ? 040755 : (kind & 8) ? 0120777 : 0100644;
    if (kind & 16) a.atime = a.mtime = size;
    return a;
}

class HostileServer : public SftpTransport {
public:
    explicit HostileServer(fuzz::Input script) : script_(script) {}

    std::shared_ptr<SftpSink> sink;
    std::size_t listing_answers = 0;
    std::size_t folders_opened = 0;  // by the server whose folders nest without end

    // Runs fn at once, unless a posted closure is running on this thread: then, like an owner
    // thread, after it (an answer's completion may send the next request).
    bool post(std::function<void()> fn) override {
        std::unique_lock lk(mu_);
        if (ended_) return false;
        queued_.push_back(std::move(fn));
        if (running_) return true;
        running_ = true;
        while (!queued_.empty()) {
            auto next = std::move(queued_.front());
            queued_.pop_front();
            if (!ended_) next();
            flush_locked();
        }
        running_ = false;
        return true;
    }

    void write(std::string bytes) override {
        std::string_view b(bytes);
        while (b.size() >= 5 && !ended_) {
            const std::uint32_t len = u32_at(b, 0);
            const auto type = static_cast<std::uint8_t>(b[4]);
            const std::uint32_t id = type == sftp::kInit || b.size() < 9 ? 0 : u32_at(b, 5);
            answer(type, id);
            b.remove_prefix(std::min<std::size_t>(b.size(), 4 + std::size_t{len}));
        }
    }

    void close() override { ended_ = true; }

    void flush() {
        std::lock_guard lk(mu_);
        flush_locked();
    }

private:
    static std::uint32_t u32_at(std::string_view b, std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
        return v;
    }

    std::string names(fuzz::Input& in, std::uint32_t id) {
        sftp::Writer w(sftp::kName);
        const std::uint8_t count = in.u8();
        w.u32(id).u32(count);
        for (unsigned i = 0; i < count; ++i) {
            const std::uint8_t kind = in.u8();
            const std::string_view name = in.piece();
            w.str(name).str("").attrs(attrs_of(kind, in.u32()));
        }
        return w.finish();
    }

    void answer(std::uint8_t type, std::uint32_t id) {
        if (type == sftp::kReaddir && endless_) {
            fuzz::check(++listing_answers <= kMaxListingAnswers, "a listing that never ends was not stopped");
            std::string packet = *endless_;  // the same names under this request's id
            for (std::size_t i = 0; i < 4; ++i) packet[5 + i] = static_cast<char>(id >> (24 - 8 * i));
            out_ += packet;
            return;
        }
        if (nesting_) return nest(type, id);
        if (script_.empty()) return end("the script ended");
        if (++script_answers_ > kMaxScriptAnswers) return end("the script is too long");
        if (type == sftp::kReaddir) ++listing_answers;  // the script's own answers are bounded
        switch (script_.u8() % 9) {
            case 0: {
                const std::uint32_t code = script_.u8() % 10;
                const std::string_view message = script_.piece();
                out_ += sftp::Writer(type == sftp::kInit ? sftp::kVersion : sftp::kStatus)
                            .u32(type == sftp::kInit ? 3 : id)
                            .u32(code)
                            .str(message)
                            .str("")
                            .finish();
                return;
            }
            case 1:
                if (type == sftp::kInit) {
                    // The version answer, offering the server's replacing rename or not.
                    sftp::Writer w(sftp::kVersion);
                    w.u32(3);
                    if (script_.u8() & 1) w.str(sftp::kPosixRename).str("1");
                    out_ += w.finish();
                } else out_ += sftp::Writer(sftp::kHandle).u32(id).str(script_.piece()).finish();
                return;
            case 2: {
                const std::string_view data = script_.bytes(script_.u16() % 9000);
                out_ += sftp::Writer(sftp::kData).u32(id).str(data).finish();
                return;
            }
            case 3: out_ += names(script_, id); return;
            case 4: {
                const std::uint8_t kind = script_.u8();
                out_ += sftp::Writer(sftp::kAttrs).u32(id).attrs(attrs_of(kind, script_.u32())).finish();
                return;
            }
            case 5: out_ += script_.piece(); return;
            case 6: return end("the server ended the channel");
            case 7:
                endless_ = names(script_, id);
                out_ += *endless_;
                return;
            default:
                nesting_ = true;
                return nest(type, id);
        }
    }

    // A server whose every folder holds one folder "a" (and a file "f"), as deep as it is asked.
    void nest(std::uint8_t type, std::uint32_t id) {
        switch (type) {
            case sftp::kOpendir:
                fuzz::check(++folders_opened <= kFolderWalkMaxDepth, "a tree walk went past its depth bound");
                listed_ = false;
                out_ += sftp::Writer(sftp::kHandle).u32(id).str("n").finish();
                return;
            case sftp::kReaddir:
                if (!std::exchange(listed_, true)) {
                    sftp::Writer w(sftp::kName);
                    w.u32(id).u32(2);
                    w.str("a").str("").attrs(attrs_of(2 | 4, 0));
                    w.str("f").str("").attrs(attrs_of(2, 0));
                    out_ += w.finish();
                    return;
                }
                out_ += sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kEof).str("").str("").finish();
                return;
            default:
                out_ += sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kOk).str("").str("").finish();
                return;
        }
    }

    void end(std::string why) {
        ended_ = true;
        ending_ = std::move(why);
    }

    void flush_locked() {
        if (!sink) return;
        if (!out_.empty()) {
            std::string o;
            o.swap(out_);
            sink->on_data(fuzz::as_bytes(o));
        }
        if (ending_) {
            auto s = std::move(sink);
            s->on_closed(*std::exchange(ending_, std::nullopt));
        }
    }

    std::recursive_mutex mu_;
    std::deque<std::function<void()>> queued_;
    bool running_ = false;
    fuzz::Input script_;
    std::string out_;
    std::optional<std::string> endless_;
    std::optional<std::string> ending_;
    std::size_t script_answers_ = 0;
    bool nesting_ = false;
    bool listed_ = false;
    bool ended_ = false;
};

Runtime& runtime() {
    static Runtime* rt = new Runtime(2, 1);  // lives for the process
    return *rt;
}

template <class T>
T run(asio::awaitable<T> a) {
    return asio::co_spawn(runtime().executor(), std::move(a), asio::use_future).get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t op = in.u8() % 8;
    auto server = std::make_shared<HostileServer>(in);

    std::promise<Client> started;
    SftpOptions options;
    options.request_timeout = kRequestTimeout;
    options.listing_max_names = kListingMaxNames;
    options.listing_max_bytes = std::size_t{1} << 20;
    server->sink = SftpClient::start(server, runtime().executor(), options,
                                     [&started](Client c, std::string) { started.set_value(std::move(c)); });
    server->flush();
    Client client = started.get_future().get();
    if (!client) return 0;

    const auto dir = fuzz::scratch_dir();
    const std::string local = (dir / "local").string();
    try {
        switch (op) {
            case 0: run(remote_home(client)); break;
            case 1:
                for (const auto& e : run(remote_list(client, "/d")))
                    fuzz::check(e.name != "." && e.name != "..", "a listing holds . or ..");
                break;
            case 2: run(remote_mkdir(client, "/d/n")); break;
            case 3: run(remote_rename(client, "/d/a", "/d/b")); break;
            case 4: run(remote_remove_file(client, "/d/a")); break;
            case 5: run(remote_remove_dir(client, "/d")); break;
            case 6: {
                const std::uint64_t n = run(download_file(client, "/d/a", local));
                fuzz::check(n == std::filesystem::file_size(local), "a download's size is not the local file's");
                break;
            }
            default:
                fuzz::write_file(local, std::string(20000, 'u'));
                run(upload_file(client, local, "/d/a"));
                break;
        }
    } catch (const SftpError&) {
    }
    for (const auto& e : std::filesystem::directory_iterator(dir))
        fuzz::check(!e.path().filename().string().ends_with(".part"), "a copy left its temporary file");
    return 0;
}
