#include "ostrel/read_file.hpp"

#include "ostrel/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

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

private:
    int fd_;
};

std::nullopt_t fail(FileReadError& error, int err) {
    error = {err, os_error_text(err)};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, FileReadError& error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(error, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(error, errno);
    if (S_ISDIR(st.st_mode)) return fail(error, EISDIR);
    if (!S_ISREG(st.st_mode)) {
        error = {0, "not a regular file"};
        return std::nullopt;
    }
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error, errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace ostrel
