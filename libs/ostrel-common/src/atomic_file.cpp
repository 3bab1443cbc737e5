#include "ostrel/atomic_file.hpp"

#include "ostrel/os_error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports a failure of the close itself.
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

FileResult errno_text() { return os_error_text(errno); }

// What mkostemp fills in; a leftover's name is the prefix, ".", and six such characters.
constexpr char kTempSuffixTemplate[] = ".XXXXXX";

bool is_leftover_name(std::string_view name, std::string_view prefix) {
    if (name == prefix) return true;
    if (name.size() != prefix.size() + std::strlen(kTempSuffixTemplate) || name.substr(0, prefix.size()) != prefix ||
        name[prefix.size()] != '.')
        return false;
    for (char c : name.substr(prefix.size() + 1))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

FileResult create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return std::nullopt;
    // Walk up to the first folder that exists, then create downwards.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return os_error_text(ENOTDIR);
            break;
        }
        if (errno != ENOENT) return errno_text();
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno_text();
    }
    return std::nullopt;
}

SavePlace save_place(const fs::path& target, const fs::path& temp) {
    constexpr int kMaxLinks = 40;  // the kernel's own bound on a chain of links
    fs::path at = target;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            if (at == target) break;
            return {at, at.parent_path() / temp.filename()};
        }
        std::error_code ec;
        fs::path next = fs::read_symlink(at, ec);
        if (ec) break;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return {target, temp};
}

FileResult write_file_atomic(const fs::path& given_target, const fs::path& given_temp, std::string_view bytes) {
    // Missing folders are made for the file's own name only, never for where a link points.
    if (auto err = create_private_dirs(given_target.parent_path())) return err;
    const auto [target, temp] = save_place(given_target, given_temp);
    const fs::path parent = target.parent_path();

    // mkostemp creates the file 0600 with O_CREAT|O_EXCL (a link at the name is never followed)
    // and tries new names until one is free.
    std::string name = temp.string() + kTempSuffixTemplate;
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return errno_text();
    const fs::path own_temp = name;

    auto fail = [&](int err) -> FileResult {
        ::unlink(own_temp.c_str());
        return os_error_text(err);
    };

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close() != 0) return fail(errno);
    if (::rename(own_temp.c_str(), target.c_str()) != 0) return fail(errno);

    // Make the rename itself durable. The new content is in place whatever this says, so a
    // folder that cannot be synced (some file systems refuse) is not reported as a failure.
    Fd dirfd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirfd.get() >= 0) ::fsync(dirfd.get());
    return std::nullopt;
}

FileResult remove_temp_leftovers(const fs::path& temp) {
    const fs::path parent = temp.parent_path();
    const std::string prefix = temp.filename().string();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parent.empty() ? "." : parent.c_str()), &::closedir);
    if (!dir) return errno == ENOENT ? std::nullopt : errno_text();
    FileResult first;
    while (dirent* d = ::readdir(dir.get())) {
        if (!is_leftover_name(d->d_name, prefix)) continue;
        if (::unlinkat(::dirfd(dir.get()), d->d_name, 0) != 0 && errno != ENOENT && !first) first = errno_text();
    }
    return first;
}

fs::path json_temp_path(const fs::path& target) {
    fs::path temp = target;
    temp.replace_extension("json.tmp");
    return temp;
}

}  // namespace ostrel
