/*
 * Takes the first line, ended by a line feed, of what a later start sent and returns its startup
 * id; anything after that line feed is ignored.
 */
#include "host/present_request.hpp"

namespace ostrel::host {

std::optional<std::string> parse_present_request(std::string_view received) {
    const auto end = received.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = received.substr(0, end);
    if (line.substr(0, kPresentRequest.size()) != kPresentRequest) return std::nullopt;
    const std::string_view rest = line.substr(kPresentRequest.size());
    if (rest.empty()) return std::string();
    // So "presentX" and "present " are refused, while "present a b" gives "a b".
    if (rest.size() < 2 || rest[0] != ' ') return std::nullopt;
    return std::string(rest.substr(1));
}

}  // namespace ostrel::host
