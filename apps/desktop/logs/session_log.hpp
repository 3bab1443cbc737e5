#pragma once
// One session's log file, open for appending. open_session_log makes a new file in the logs
// folder (never an existing one: a name taken within the same second gets a "-2", "-3", ...
// before ".log"), writes the header, and hands the file to the session's reader task, its only
// writer. Write failures of the header, the output and the close line are ignored.
//
//   auto opened = open_session_log(user, host, port);
//   if (!opened.log) fail(opened.error);              // "log dir: …" or "log file: …"
//   reply["logFile"] = opened.log->path_text();
//   ... opened.log->append(bytes); ... opened.log->close(reason);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

using LogClock = std::function<std::chrono::system_clock::time_point()>;

class SessionLog {
public:
    SessionLog(int fd, std::filesystem::path path, LogClock clock);
    ~SessionLog();  // closes the file; no close line
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path as the page gets it (`logFile`).
    std::string path_text() const { return path_.string(); }

    // Appends a chunk of raw output as it is.
    void append(std::string_view bytes);
    // Writes the close line with a fresh stamp and closes the file; later calls do nothing.
    void close(std::string_view reason);

private:
    void write_all(std::string_view bytes);
    int fd_;
    std::filesystem::path path_;
    LogClock clock_;
};

struct OpenedLog {
    std::unique_ptr<SessionLog> log;  // null on failure
    std::string error;                // "log dir: {os text}" or "log file: {os text}"
};

// In logs_path(), with the system clock.
OpenedLog open_session_log(std::string_view user, std::string_view host, std::uint16_t port);
// In the given folder, with the given clock.
OpenedLog open_session_log(std::string_view user, std::string_view host, std::uint16_t port,
                           const std::filesystem::path& folder, LogClock clock);

}  // namespace ostrel
