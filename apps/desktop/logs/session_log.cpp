/*
 * Opens one session log file and appends to it through a raw descriptor. open_session_log prepares
 * the folder, names the file from one clock reading and tries numbered names until an exclusive
 * create succeeds; the SessionLog then writes the header, output and close line, and fd_ set to -1
 * after close turns later writes into no-ops.
 */
#include "logs/session_log.hpp"

#include "lib/data_dir.hpp"
#include "logs/log_format.hpp"
#include "ostrel/atomic_file.hpp"
#include "ostrel/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel {

namespace {

// Enough for any burst of sessions within one second; past it the clash is reported.
constexpr int kMaxNameTries = 1000;

// Try 1 is the plain name; later tries swap the ".log" suffix for "-n.log", so n = 3 turns "x.log"
// into "x-3.log".
std::string numbered(const std::string& name, int n) {
    if (n == 1) return name;
    return name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".log";
}

}  // namespace

SessionLog::SessionLog(int fd, std::filesystem::path path, LogClock clock)
    : fd_(fd), path_(std::move(path)), clock_(std::move(clock)) {}

SessionLog::~SessionLog() {
    if (fd_ >= 0) ::close(fd_);
}

void SessionLog::write_all(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            // Partial writes loop and EINTR retries; any other error drops the rest of the chunk
            // silently.
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SessionLog::append(std::string_view bytes) { write_all(bytes); }

void SessionLog::close(std::string_view reason) {
    if (fd_ < 0) return;
    write_all(log_close_line(reason, log_timestamps(clock_()).display));
    ::close(fd_);
    fd_ = -1;
}

OpenedLog open_session_log(std::string_view user, std::string_view host, std::uint16_t port) {
    return open_session_log(user, host, port, logs_path(), [] { return std::chrono::system_clock::now(); });
}

OpenedLog open_session_log(std::string_view user, std::string_view host, std::uint16_t port,
                           const std::filesystem::path& folder, LogClock clock) {
    if (auto why = hold_data_dir_for_write(folder)) return {nullptr, "log dir: " + *why};
    if (auto err = create_private_dirs(folder)) return {nullptr, "log dir: " + *err};
    LogStamps stamps = log_timestamps(clock());
    const std::string name = log_file_name(stamps.file, user, host);
    // Starting at EEXIST makes the error text after 1000 taken names report the clash.
    int err = EEXIST;
    for (int n = 1; n <= kMaxNameTries; ++n) {
        std::filesystem::path path = folder / numbered(name, n);
        // O_EXCL refuses any existing entry, including a directory or a dangling symlink, with
        // EEXIST, which moves on to the next number; O_NOFOLLOW keeps a link from being followed.
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            auto log = std::make_unique<SessionLog>(fd, std::move(path), std::move(clock));
            log->append(log_header(user, host, port, stamps.display));
            return {std::move(log), {}};
        }
        err = errno;
        if (err != EEXIST) break;
    }
    return {nullptr, "log file: " + folder.string() + ": " + os_error_text(err)};
}

}  // namespace ostrel
