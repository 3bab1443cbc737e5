#pragma once
// The line a later start sends to the running program: "present", or "present <startup id>",
// ended by a line feed.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::host {

inline constexpr std::string_view kPresentRequest = "present";

// The startup id of the request that `received` begins with (empty when none was given), or
// nothing when it holds no whole request line.
std::optional<std::string> parse_present_request(std::string_view received);

}  // namespace ostrel::host
