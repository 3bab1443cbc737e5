/*
 * Keeps, for each running copy, a small JSON record of the names it may leave beside its target,
 * so that a later run can find them if the copy is cut off. Each record is a file in the folder
 * given to keep_copy_records_in, held open under an exclusive flock for as long as its CopyRecord
 * lives. take_left gathers the records whose lock nobody holds, and the destructor removes a
 * record's file once nothing is left, still under its lock. Until a folder is given, write and
 * take_left act as if there were none.
 */
#include "ostrel/ssh/copy_record.hpp"

#include "ostrel/atomic_file.hpp"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

namespace ostrel::ssh {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kWritingSuffix = ".new";  // "." + id + this while it is written
// A record file larger than this counts as unreadable, and take_left deletes it as it deletes one
// that does not decode.
constexpr std::size_t kRecordMax = 64 * 1024;

struct Folder {
    std::mutex mu;
    std::function<fs::path()> folder;
};

Folder& kept_folder() {
    static Folder* f = new Folder();  // never destroyed: copies may end during exit
    return *f;
}

// The folder function is copied under the lock and called outside it, so a slow or reentrant
// function never holds the mutex; the result is an empty path when none is set.
fs::path records_folder() {
    std::function<fs::path()> folder;
    {
        auto& k = kept_folder();
        std::lock_guard lk(k.mu);
        folder = k.folder;
    }
    return folder ? folder() : fs::path();
}

// Paths are bytes, not always valid UTF-8: the record holds each as hex digits.
std::string hex(std::string_view s) {
    // Each byte becomes two lower-case digits, high half first: "/a" (0x2f, 0x61) becomes "2f61".
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

std::optional<std::string> unhex(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    // Only what hex writes is accepted: an even count of digits 0-9 and a-f, so "2F" or "2f6"
    // gives nothing.
    if (s.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string encode(const CopyRecord::Names& n) {
    nlohmann::json j;
    j["remote"] = n.remote;
    j["server"] = hex(n.server);
    j["target"] = hex(n.target);
    j["temp"] = hex(n.temp);
    j["aside"] = hex(n.aside);
    return j.dump() + "\n";
}

std::optional<CopyRecord::Names> decode(const std::string& text) {
    // Parsing with exceptions off yields a discarded value on bad text, which is not an object and
    // so is refused just below.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("remote") || !j["remote"].is_boolean()) return std::nullopt;
    CopyRecord::Names n;
    n.remote = j["remote"].get<bool>();
    const std::pair<const char*, std::string*> fields[] = {
        {"server", &n.server}, {"target", &n.target}, {"temp", &n.temp}, {"aside", &n.aside}};
    for (const auto& [key, field] : fields) {
        if (!j.contains(key)) return std::nullopt;
        auto v = unhex(j[key]);
        if (!v) return std::nullopt;
        *field = std::move(*v);
    }
    // `server` and `aside` may be empty, but a record without a target or a temporary name names
    // nothing to act on.
    if (n.target.empty() || n.temp.empty()) return std::nullopt;
    return n;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is taken as a failure rather than retried, so the loop cannot
        // spin.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
        // The check runs after each read, so at most one 4096-byte block past the cap is read
        // before giving up.
        if (out.size() > kRecordMax) return std::nullopt;
    }
}

// Opens a file of the folder and takes its lock, when no running copy holds it and it is still
// in the folder (a copy that ended removes its record before it lets go of the lock).
int take(const fs::path& path) {
    // O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps the open from waiting on a special file
    // such as a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // The lock fails while a copy holds the record; a link count of 0 means the file was removed
    // after this open, by a copy that ended.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void keep_copy_records_in(std::function<fs::path()> folder) {
    auto& k = kept_folder();
    std::lock_guard lk(k.mu);
    k.folder = std::move(folder);
}

std::shared_ptr<CopyRecord> CopyRecord::write(const std::string& id, Names names) {
    // A record without a file (fd -1) is handed out on any failure, so the copy goes on and the
    // destructor does nothing for it.
    auto none = [&] { return std::shared_ptr<CopyRecord>(new CopyRecord(-1, {}, std::move(names), 0)); };
    if (names.remote && names.server.empty()) return none();
    const fs::path folder = records_folder();
    if (folder.empty() || create_private_dirs(folder)) return none();
    const fs::path writing = folder / ("." + id + std::string(kWritingSuffix));
    const fs::path path = folder / (id + std::string(kRecordSuffix));
    // O_EXCL fails on a name that already exists rather than writing into it.
    const int fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return none();
    // The lock is taken before the rename, so the file appears under its ".json" name already
    // locked and take() cannot take a running copy's record.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_all(fd, encode(names)) ||
        ::rename(writing.c_str(), path.c_str()) != 0) {
        ::unlink(writing.c_str());
        ::close(fd);
        return none();
    }
    return std::shared_ptr<CopyRecord>(new CopyRecord(fd, path, std::move(names), 0));
}

std::vector<std::shared_ptr<CopyRecord>> CopyRecord::take_left(bool remote, const std::string& server) {
    std::vector<std::shared_ptr<CopyRecord>> out;
    const fs::path folder = records_folder();
    if (folder.empty()) return out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const fs::path path = folder / name;
        // A record that a copy killed while it wrote it left under its hidden name: nothing it
        // would have named was made yet.
        if (name.starts_with('.') && name.ends_with(kWritingSuffix)) {
            // A hidden file whose lock can be taken has no live writer, and it is removed.
            if (const int fd = take(path); fd >= 0) {
                ::unlink(path.c_str());
                ::close(fd);
            }
            continue;
        }
        if (name.starts_with('.') || !name.ends_with(kRecordSuffix)) continue;
        const int fd = take(path);
        if (fd < 0) continue;
        const std::optional<std::string> text = read_all(fd);
        std::optional<Names> n = text ? decode(*text) : std::nullopt;
        // A record that cannot be read or decoded is removed, since nothing in it can be acted on.
        if (!n) {
            ::unlink(path.c_str());
            ::close(fd);
            continue;
        }
        // A record for the other side, or for another server, is released unread and kept for the
        // run that matches it.
        if (n->remote != remote || (remote && n->server != server)) {
            ::close(fd);
            continue;
        }
        // A left-behind copy may still have its temporary file, and it has an aside file only if
        // one was named.
        const unsigned left = kTemp | (n->aside.empty() ? 0u : static_cast<unsigned>(kAside));
        out.push_back(std::shared_ptr<CopyRecord>(new CopyRecord(fd, path, std::move(*n), left)));
    }
    return out;
}

CopyRecord::~CopyRecord() {
    if (fd_ < 0) return;
    // Removed while its lock is held: whoever takes the lock after sees it gone.
    if (leaves_nothing()) ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace ostrel::ssh
