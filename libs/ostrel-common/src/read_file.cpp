#include "ostrel/read_file.hpp"

#include "ostrel/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

std::nullopt_t fail(FileReadError& error, int err) {
    error = {err, os_error_text(err)};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path, FileReadError& error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(error, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(error, errno);
    if (S_ISDIR(st.st_mode)) return fail(error, EISDIR);
    if (!S_ISREG(st.st_mode)) {
        error = {0, "not a regular file"};
        return std::nullopt;
    }
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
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
