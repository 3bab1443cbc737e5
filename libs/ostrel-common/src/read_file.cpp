/*
 * Reads a regular file, either in pieces handed to callbacks or whole into one string. Both paths
 * open without blocking on a FIFO and check the open descriptor with fstat. A directory is refused
 * with EISDIR, and any other non-regular file with code 0 and fixed text. Errors land in a
 * FileReadError that holds the errno and its os_error_text. A scoped Closer closes the descriptor
 * on every return.
 */
#include "ostrel/read_file.hpp"

#include "ostrel/os_error.hpp"

#include <cerrno>
#include <algorithm>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

// Returns nullopt so that read_whole_file can write `return fail(...)`. read_file_pieces drops the
// value through a comma expression and returns false instead.
std::nullopt_t fail(FileReadError& error, int err) {
    error = {err, os_error_text(err)};
    return std::nullopt;
}

// Closes on destruction, so each early return after a successful open still releases the
// descriptor.
struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

}  // namespace

bool read_file_pieces(const std::filesystem::path& path, FileReadError& error,
                      const std::function<void(std::uint64_t size)>& on_size,
                      const std::function<void(std::string_view piece)>& on_piece) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return (fail(error, errno), false);
    Closer closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return (fail(error, errno), false);
    if (S_ISDIR(st.st_mode)) return (fail(error, EISDIR), false);
    // FIFOs, devices and sockets get code 0, because no single errno describes them.
    if (!S_ISREG(st.st_mode)) {
        error = {0, "not a regular file"};
        return false;
    }
    // Only the size seen at open is read. Bytes appended later are never handed over, and a file
    // that shrinks ends at the n == 0 break with fewer bytes than on_size announced.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    on_size(size);
    constexpr std::size_t kPiece = 1 << 20;
    auto buf = std::make_unique<char[]>(kPiece);
    std::uint64_t left = size;
    while (left > 0) {
        // Each read asks for at most 1 MiB or what is left. A 2.5 MiB file comes as pieces of 1
        // MiB, 1 MiB and 0.5 MiB.
        const ssize_t n = ::read(fd, buf.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left)));
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return (fail(error, errno), false);
        }
        if (n == 0) break;
        on_piece(std::string_view(buf.get(), static_cast<std::size_t>(n)));
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Reads until end of file instead of trusting st_size, so the string holds everything read even if
// the size changed after fstat.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, FileReadError& error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(error, errno);
    Closer closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(error, errno);
    if (S_ISDIR(st.st_mode)) return fail(error, EISDIR);
    if (!S_ISREG(st.st_mode)) {
        error = {0, "not a regular file"};
        return std::nullopt;
    }
    std::string out;
    // The size is only a reservation hint. A size of 0 still reads until end of file.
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
