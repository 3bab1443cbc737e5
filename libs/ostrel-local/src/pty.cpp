/*
 * Opens a pseudo terminal and shares its non-blocking master through one PtyShared among the
 * owner, the reader and the writer. The reader and the writer block in poll on the master and on
 * the read end of a release pipe. When the owner closes the write end, that read end reports end
 * of file and both return as ended. The master descriptor closes only when the last shared_ptr to
 * PtyShared is dropped.
 */
#include "ostrel/local/pty.hpp"

#include "ostrel/local/pty_error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::local {

namespace detail {
struct PtyShared {
    UniqueFd master;        // non-blocking
    UniqueFd release_read;  // readable (end of file) once the owner has let go
};
}  // namespace detail

namespace {

enum class Ready { Master, Released };

// Waits until the master is ready for `events` or the owner has let go.
Ready wait_ready(const detail::PtyShared& s, short events) {
    for (;;) {
        // The release pipe is checked first, so when both descriptors are ready the release wins
        // and no more bytes move.
        pollfd fds[2] = {{s.release_read.get(), POLLIN, 0}, {s.master.get(), events, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Ready::Released;  // cannot wait: treat as the end
        }
        if (fds[0].revents != 0) return Ready::Released;
        // POLLHUP or POLLERR on the master also counts as ready; the read or write that follows
        // then reports the error.
        if (fds[1].revents != 0) return Ready::Master;
    }
}

}  // namespace

std::uint16_t clamp_pty_dimension(std::uint32_t n) noexcept {
    if (n < 1) return 1;
    if (n > 65535) return 65535;
    return static_cast<std::uint16_t>(n);
}

std::size_t PtyReader::read(std::span<std::byte> buf) {
    // An empty buffer returns 0 at once, the same value that signals the end.
    if (buf.empty()) return 0;
    for (;;) {
        if (wait_ready(*shared_, POLLIN) == Ready::Released) return 0;
        ssize_t n = ::read(shared_->master.get(), buf.data(), buf.size());
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) return 0;
        // The master is non-blocking, so EAGAIN only means poll again.
        if (errno == EINTR || errno == EAGAIN) continue;
        return 0;  // EIO once the terminal's other side is closed; any other error ends it too
    }
}

bool PtyWriter::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        // Writes first and polls only on EAGAIN, so a terminal that has room costs no poll call.
        ssize_t n = ::write(shared_->master.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (wait_ready(*shared_, POLLOUT) == Ready::Released) return false;
            continue;
        }
        // Also reached when write returns 0.
        return false;
    }
    return true;
}

bool PtyMaster::resize(std::uint32_t cols, std::uint32_t rows) noexcept {
    // After release shared_ is null, so a resize then reports false.
    if (!shared_) return false;
    winsize ws{};
    ws.ws_col = clamp_pty_dimension(cols);
    ws.ws_row = clamp_pty_dimension(rows);
    return ::ioctl(shared_->master.get(), TIOCSWINSZ, &ws) == 0;
}

void PtyMaster::release() noexcept {
    // Closing the write end first wakes any poller before this handle drops its share of the
    // master.
    release_write_.reset();
    shared_.reset();
}

int PtyMaster::fd() const noexcept { return shared_ ? shared_->master.get() : -1; }

OpenedPty open_pty(std::uint32_t cols, std::uint32_t rows) {
    auto shared = std::make_shared<detail::PtyShared>();
    shared->master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!shared->master) throw_os_error("posix_openpt", errno);
    int m = shared->master.get();
    if (::grantpt(m) != 0) throw_os_error("grantpt", errno);
    if (::unlockpt(m) != 0) throw_os_error("unlockpt", errno);

    // TIOCGPTPEER opens the slave straight from the master, without looking up its path.
    UniqueFd slave(::ioctl(m, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) {
        // Kernels before 4.13: open the slave by its name.
        char name[128];
        if (::ptsname_r(m, name, sizeof name) != 0) throw_os_error("ptsname", errno);
        slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave) throw_os_error(name, errno);
    }

    winsize ws{};
    ws.ws_col = clamp_pty_dimension(cols);
    ws.ws_row = clamp_pty_dimension(rows);
    if (::ioctl(m, TIOCSWINSZ, &ws) != 0) throw_os_error("set terminal size", errno);

    // Non-blocking, so write_all sees EAGAIN and waits in poll, where a release can still wake it.
    int flags = ::fcntl(m, F_GETFL);
    if (flags < 0 || ::fcntl(m, F_SETFL, flags | O_NONBLOCK) != 0) throw_os_error("fcntl", errno);

    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw_os_error("pipe", errno);
    shared->release_read.reset(p[0]);
    // Only PtyMaster holds the write end; PtyShared never does.
    UniqueFd release_write(p[1]);

    return OpenedPty{PtyMaster(std::move(shared), std::move(release_write)), std::move(slave)};
}

}  // namespace ostrel::local
