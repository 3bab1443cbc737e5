#include "host/single_instance.hpp"

#include "lib/data_dir.hpp"
#include "ostrel/atomic_file.hpp"
#include "ostrel/os_error.hpp"

#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace ostrel::host {

namespace fs = std::filesystem;
using local::UniqueFd;

namespace {

// A later start that found the claim held but no socket yet: the first start is between its
// claim and its listen.
constexpr auto kConnectRetry = std::chrono::seconds(2);
constexpr int kClaimAttempts = 8;
constexpr std::size_t kMaxPublished = 4096;
// What a holder that is ending adds to its claim file, and writes into its runtime lock file.
constexpr std::string_view kEndingLine = "ending\n";
// How often a start that waits for an ending holder looks again.
constexpr auto kEndingLook = std::chrono::milliseconds(50);

bool fill_address(sockaddr_un& address, const fs::path& path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// true: this process holds the lock; false: another one does; nullopt: the lock cannot be used.
std::optional<bool> try_lock(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    return std::nullopt;
}

UniqueFd listen_on(const fs::path& path) {
    sockaddr_un address{};
    if (!fill_address(address, path)) return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    // A socket left by an instance that ended: this process holds the claim now.
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 64) != 0) return {};
    return fd;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A plain file of this user's own, opened without following a link at its name.
UniqueFd open_own_file(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return {};
    return fd;
}

// The socket path that the holder of `claim` wrote into it: nothing while it has written none
// yet, an empty path when it listens nowhere.
std::optional<fs::path> published_socket(const fs::path& claim) {
    UniqueFd fd = open_own_file(claim, O_RDONLY);
    if (!fd) return fs::path();
    std::string text(kMaxPublished, '\0');
    ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    const auto end = text.find('\n');
    if (end == std::string::npos) return std::nullopt;
    return fs::path(text.substr(0, end));
}

// Whether the file at `path` (of the user's own) says that its holder is ending: the line
// "ending" after the first.
bool says_ending(const fs::path& path) {
    UniqueFd fd = open_own_file(path, O_RDONLY);
    if (!fd) return false;
    std::string text(kMaxPublished, '\0');
    const ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
    if (n <= 0) return false;
    text.resize(static_cast<std::size_t>(n));
    return text == kEndingLine || text.ends_with("\n" + std::string(kEndingLine));
}

bool is_ending(const RunningInstance& running) {
    return (!running.claim_path.empty() && says_ending(running.claim_path)) ||
           (!running.runtime_lock_path.empty() && says_ending(running.runtime_lock_path));
}

void publish_socket(int claim, const fs::path& socket) {
    const std::string text = socket.native() + "\n";
    if (::ftruncate(claim, 0) == 0) (void)!::pwrite(claim, text.data(), text.size(), 0);
}

std::string key_of(const fs::path& resolved) {
    const std::string& path = resolved.native();
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(path.data()),
                                                path.size());
    std::string key(digest, 16);
    g_free(digest);
    return key;
}

// The claim file's name in an earlier version, and what that version wrote into it: nothing, or
// the path of its socket and a line break.
bool is_earlier_claim_content(std::string_view text, const std::string& key) {
    if (text.empty()) return true;
    if (text.back() != '\n' || text.find('\n') != text.size() - 1 || text.front() != '/') return false;
    return text.substr(0, text.size() - 1).ends_with("/ostrel-" + key + ".sock");
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The claim files of this key that earlier versions made in the folders above the data
// directory: each one of the user's own with their content goes, unless such a version still
// holds it (then its path is given).
std::optional<fs::path> clear_earlier_claims(const fs::path& resolved, const std::string& key) {
    const std::string name = ".ostrel-" + key + ".lock";
    for (fs::path at = resolved.parent_path();; at = at.parent_path()) {
        UniqueFd folder(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder) {
            UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st {};
            if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                st.st_nlink == 1 && st.st_size <= static_cast<off_t>(kMaxPublished)) {
                std::string text(static_cast<std::size_t>(st.st_size), '\0');
                const ssize_t n = text.empty() ? 0 : ::pread(fd.get(), text.data(), text.size(), 0);
                if (n == static_cast<ssize_t>(text.size()) && is_earlier_claim_content(text, key)) {
                    auto held = try_lock(fd.get());
                    if (held && !*held) return at / name;
                    struct stat now {};
                    if (held && ::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                        same_file(st, now))
                        ::unlinkat(folder.get(), name.c_str(), 0);
                }
            }
        }
        if (!at.has_relative_path()) break;  // the root
    }
    return std::nullopt;
}

// The claim folder, made when missing, as a descriptor; or why it cannot be used.
std::variant<UniqueFd, std::string> open_claims_folder(const fs::path& folder) {
    const std::string cannot = "Ostrel cannot keep its claim on the data directory in " + folder.string() + ": ";
    if (folder.empty() || folder.is_relative()) return cannot + "no home folder is known";
    if (auto error = create_private_dirs(folder)) return cannot + *error;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return cannot + os_error_text(errno);
    if (st.st_uid != ::geteuid()) return cannot + "the folder belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return cannot + "others can write the folder";
    return fd;
}

}  // namespace

std::string instance_key(const fs::path& data_dir) { return key_of(resolve_data_dir(data_dir)); }

InstanceClaim claim_instance(const fs::path& data_dir, const fs::path& claims_dir,
                             const std::optional<fs::path>& runtime_dir) {
    const fs::path resolved = resolve_data_dir(data_dir);
    if (auto refusal = data_dir_refusal(data_dir, resolved)) return RefusedStart{*refusal};
    const std::string key = key_of(resolved);
    PrimaryInstance primary;
    primary.data_dir = resolved;
    if (runtime_dir) primary.socket_path = *runtime_dir / ("ostrel-" + key + ".sock");

    // The claim file in the program's own folder. A holder that ends removes it while it still
    // holds it: a lock taken on a file no longer at its name is tried again.
    auto folder = open_claims_folder(claims_dir);
    if (auto* why = std::get_if<std::string>(&folder)) return RefusedStart{*why};
    const int claims = std::get<UniqueFd>(folder).get();
    const std::string name = key + ".lock";
    primary.claim_path = claims_dir / name;
    for (int attempt = 0; !primary.claim; ++attempt) {
        const std::string cannot = "Ostrel cannot claim the data directory " + data_dir.string() + " with " +
                                   primary.claim_path.string() + ": ";
        if (attempt == kClaimAttempts) return RefusedStart{cannot + "it keeps being replaced"};
        UniqueFd fd(::openat(claims, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) return RefusedStart{cannot + os_error_text(errno)};
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return RefusedStart{cannot + "it is not a plain file of the user's own"};
        auto held = try_lock(fd.get());
        if (!held) return RefusedStart{cannot + os_error_text(errno)};
        if (!*held) return RunningInstance{primary.claim_path, {}, {}};
        struct stat now {};
        if (::fstatat(claims, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, now))
            primary.claim = std::move(fd);
    }
    // What an instance that ended wrote there is not true any more.
    (void)!::ftruncate(primary.claim.get(), 0);

    // Claim files that earlier versions left above the data directory.
    if (auto earlier = clear_earlier_claims(resolved, key)) return RunningInstance{*earlier, {}, {}};

    // The data directory itself, when it is there (a run that makes it later takes it then).
    const fs::path runtime_lock = runtime_dir ? *runtime_dir / ("ostrel-" + key + ".lock") : fs::path();
    UniqueFd dir(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir) {
        auto held = try_lock(dir.get());
        if (held && !*held) return RunningInstance{{}, primary.socket_path, runtime_lock};
        if (held) primary.dir_lock = std::move(dir);
    }

    if (runtime_dir) {
        UniqueFd lock = open_own_file(runtime_lock, O_RDWR | O_CREAT);
        if (lock) {
            auto held = try_lock(lock.get());
            if (held && !*held) return RunningInstance{{}, primary.socket_path, runtime_lock};
            if (held) {
                // What a holder that ended without its release wrote there is not true any more.
                (void)!::ftruncate(lock.get(), 0);
                primary.runtime_lock = std::move(lock);
            }
        }
    }
    if (primary.runtime_lock) primary.listener = listen_on(primary.socket_path);
    if (!primary.listener) primary.socket_path.clear();
    publish_socket(primary.claim.get(), primary.socket_path);
    return primary;
}

void announce_ending(PrimaryInstance& primary) {
    // The claim file keeps its first line (the socket) and gets the second: longer than before,
    // so one write puts it in place and no reader ever sees it empty.
    const std::string claim = primary.socket_path.native() + "\n" + std::string(kEndingLine);
    if (primary.claim) (void)!::pwrite(primary.claim.get(), claim.data(), claim.size(), 0);
    if (primary.runtime_lock) (void)!::pwrite(primary.runtime_lock.get(), kEndingLine.data(), kEndingLine.size(), 0);
    if (!primary.socket_path.empty()) ::unlink(primary.socket_path.c_str());
    primary.socket_path.clear();
}

void release_instance(PrimaryInstance& primary) {
    if (primary.runtime_lock) (void)!::ftruncate(primary.runtime_lock.get(), 0);
    if (!primary.socket_path.empty()) ::unlink(primary.socket_path.c_str());
    struct stat held {}, now {};
    if (primary.claim && ::fstat(primary.claim.get(), &held) == 0 &&
        ::lstat(primary.claim_path.c_str(), &now) == 0 && same_file(held, now))
        ::unlink(primary.claim_path.c_str());
}

namespace {

PresentOutcome ask(const RunningInstance& running, const std::string& startup_id, std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto give_up = start + timeout;
    const auto stop_connecting = start + std::min<clock::duration>(timeout, kConnectRetry);
    UniqueFd fd;
    for (;;) {
        if (is_ending(running)) return PresentOutcome::Ending;
        fs::path path = running.socket_path;
        if (!running.claim_path.empty()) {
            auto published = published_socket(running.claim_path);
            if (published && published->empty()) return PresentOutcome::Unreachable;
            path = published ? *published : fs::path();
        } else if (path.empty()) {
            return PresentOutcome::Unreachable;
        }
        sockaddr_un address{};
        if (!path.empty()) {
            if (!fill_address(address, path)) return PresentOutcome::Unreachable;
            fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (!fd) return PresentOutcome::Unreachable;
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
            // Not there yet, or its queue is full.
            if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) return PresentOutcome::Unreachable;
        }
        if (clock::now() > stop_connecting) return PresentOutcome::Unreachable;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Only a program of this user's own is asked, and believed.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
        return PresentOutcome::OtherUser;
    std::string line(kPresentRequest);
    if (!startup_id.empty() && startup_id.find('\n') == std::string::npos) line += " " + startup_id;
    line += "\n";
    if (!write_all(fd.get(), line)) return PresentOutcome::NoAnswer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return PresentOutcome::NoAnswer;
        char answer = 0;
        return ::recv(fd.get(), &answer, 1, 0) == 1 && answer == '1' ? PresentOutcome::Presented
                                                                      : PresentOutcome::NoAnswer;
    }
}

}  // namespace

PresentOutcome ask_to_present(const RunningInstance& running, const std::string& startup_id,
                              std::chrono::milliseconds timeout) {
    const PresentOutcome outcome = ask(running, startup_id, timeout);
    // A request that came as the holder began to end is never answered.
    if ((outcome == PresentOutcome::NoAnswer || outcome == PresentOutcome::Unreachable) && is_ending(running))
        return PresentOutcome::Ending;
    return outcome;
}

StartOutcome start_instance(const fs::path& data_dir, const fs::path& claims_dir,
                            const std::optional<fs::path>& runtime_dir, const std::string& startup_id,
                            std::chrono::milliseconds ending_wait) {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + ending_wait;
    bool waited = false;
    for (;; std::this_thread::sleep_for(kEndingLook)) {
        InstanceClaim claim = claim_instance(data_dir, claims_dir, runtime_dir);
        if (auto* primary = std::get_if<PrimaryInstance>(&claim)) return std::move(*primary);
        if (auto* refused = std::get_if<RefusedStart>(&claim)) return std::move(*refused);
        PresentOutcome outcome = ask_to_present(std::get<RunningInstance>(claim), startup_id);
        if (outcome == PresentOutcome::NoAnswer || outcome == PresentOutcome::Unreachable) {
            // The holder may have ended meanwhile (a request that came as it began to end is never
            // answered), or be on its last steps: its socket and its claim file go before its locks.
            InstanceClaim again = claim_instance(data_dir, claims_dir, runtime_dir);
            if (auto* primary = std::get_if<PrimaryInstance>(&again)) return std::move(*primary);
            if (auto* refused = std::get_if<RefusedStart>(&again)) return std::move(*refused);
            if (is_ending(std::get<RunningInstance>(again)) || (waited && outcome == PresentOutcome::Unreachable))
                outcome = PresentOutcome::Ending;
        }
        if (outcome != PresentOutcome::Ending) return outcome;
        waited = true;
        if (clock::now() >= give_up) return PresentOutcome::Ending;
    }
}

void answer_present_request(int connection) { (void)write_all(connection, "1"); }

}  // namespace ostrel::host
