/*
 * Builds the texts of a session log from a clock reading and the user and host names. Both stamps
 * come from one floored, clamped reading; names are sanitised with ICU character properties, then
 * log_file_name fits them into kMaxLogFileName bytes using cut, which backs a byte limit up to a
 * character boundary. The header and close line keep the raw names.
 */
#include "logs/log_format.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace ostrel {

LogStamps log_timestamps(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto secs = floor<seconds>(now);
    // Flooring to whole seconds drops the fraction; any instant before the epoch, even one
    // millisecond, is clamped to the epoch itself.
    if (secs.time_since_epoch().count() < 0) secs = sys_seconds{};
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss hms{secs - day};
    int y = static_cast<int>(ymd.year());
    unsigned mo = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    long h = hms.hours().count(), mi = hms.minutes().count();
    long long s = hms.seconds().count();
    char file[64], display[64];
    std::snprintf(file, sizeof file, "%04d%02u%02u-%02ld%02ld%02lld", y, mo, d, h, mi, s);
    std::snprintf(display, sizeof display, "%04d-%02u-%02u %02ld:%02ld:%02lld UTC", y, mo, d, h, mi, s);
    return {file, display};
}

LogStamps log_timestamps() { return log_timestamps(std::chrono::system_clock::now()); }

std::string sanitize_log_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        // U8_NEXT advances i past one character, or past an ill-formed sequence while setting c
        // negative, so each bad sequence yields one underscore.
        U8_NEXT(s, i, length, c);
        bool keep = c == '-' || c == '.';
        if (!keep && c >= 0) {
            auto category = u_charType(c);
            keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || category == U_DECIMAL_DIGIT_NUMBER ||
                   category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
        }
        // A kept character is copied as its original bytes, so multibyte letters stay intact.
        if (keep) out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else out.push_back('_');
    }
    return out;
}

namespace {

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary (the
// text is well-formed UTF-8).
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string log_file_name(std::string_view file_stamp, std::string_view user, std::string_view host) {
    const std::string u = sanitize_log_name(user);
    const std::string h = sanitize_log_name(host);
    // Room left for the two names; when they do not fit, neither is cut below half of it unless
    // the other is shorter than its half.
    const std::size_t fixed = file_stamp.size() + std::string_view("-@.log").size();
    // With a 15-byte file stamp, fixed is 21 bytes and room is 229 bytes for both names.
    const std::size_t room = kMaxLogFileName > fixed ? kMaxLogFileName - fixed : 0;
    std::string_view user_part = u;
    std::string_view host_part = h;
    // Example with room 229: a 240-byte user and a 7-byte host overflow, the host is within half,
    // so the user is cut to 222; names of 480 and 300 bytes are both over half and get 114 and
    // 115.
    if (u.size() + h.size() > room) {
        if (h.size() <= room / 2) user_part = cut(u, room - h.size());
        else if (u.size() <= room / 2) host_part = cut(h, room - u.size());
        else {
            user_part = cut(u, room / 2);
            host_part = cut(h, room - user_part.size());
        }
    }
    return std::string(file_stamp) + "-" + std::string(user_part) + "@" + std::string(host_part) + ".log";
}

std::string log_header(std::string_view user, std::string_view host, std::uint16_t port,
                       std::string_view display_stamp) {
    return "=== Ostrel session log \u2014 " + std::string(user) + "@" + std::string(host) + ":" +
           std::to_string(port) + " \u2014 started " + std::string(display_stamp) + " ===\r\n";
}

std::string log_close_line(std::string_view reason, std::string_view display_stamp) {
    return "\r\n=== session closed (" + std::string(reason) + ") \u2014 " + std::string(display_stamp) + " ===\r\n";
}

}  // namespace ostrel
