#pragma once
// The texts of a session log: its file name, its header line and its close line, and the two
// UTC stamps they carry.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

struct LogStamps {
    std::string file;     // 20240309-070503
    std::string display;  // 2024-03-09 07:05:03 UTC
};

// Both stamps from one reading of the clock; a time before 1970 counts as 1970-01-01 00:00:00.
LogStamps log_timestamps(std::chrono::system_clock::time_point now);
LogStamps log_timestamps();

// Every character that is not alphanumeric in the Unicode sense (Alphabetic, or general category
// Nd, Nl, No), "-" or "." becomes one "_"; so does each ill-formed UTF-8 sequence.
std::string sanitize_log_name(std::string_view text);

// The longest file name that log_file_name makes: a file name may have 255 bytes, and the number
// that tells apart names taken within one second ("-1000" at most) must still fit.
inline constexpr std::size_t kMaxLogFileName = 250;

// "{file stamp}-{user}@{host}.log" with both names sanitised and, where the whole would be longer
// than kMaxLogFileName bytes, cut at a character boundary: the longer name first, neither below
// half of the room unless the other leaves it more.
std::string log_file_name(std::string_view file_stamp, std::string_view user, std::string_view host);

// "=== Ostrel session log — {user}@{host}:{port} — started {display} ===\r\n"
std::string log_header(std::string_view user, std::string_view host, std::uint16_t port,
                       std::string_view display_stamp);

// "\r\n=== session closed ({reason}) — {display} ===\r\n"
std::string log_close_line(std::string_view reason, std::string_view display_stamp);

}  // namespace ostrel
