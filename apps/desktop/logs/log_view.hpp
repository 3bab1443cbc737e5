#pragma once
// What the log view is given of one log file: the whole text when it fits the bound; otherwise
// its end, the most recent output, from the first line start within the last `bound` bytes,
// after a first line that says how much of how much is shown. The file is read in pieces, so a
// log of any size costs no more memory than the bound; a file that is not valid UTF-8 anywhere
// is refused as a whole, as a whole read would be.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace ostrel {

// The view's bound: 4 MiB of text. The whole answer crosses the bridge to the page as one JSON
// text, at some 50 to 200 ms per MiB of the window's and the page's time, so the bound keeps that
// under a few hundred milliseconds.
inline constexpr std::size_t kLogViewBytes = std::size_t{4} << 20;

// "=== last 4.0 MiB of 300.2 MiB shown (the most recent output); Open folder for the whole log ===\r\n"
std::string log_view_note(std::uint64_t shown, std::uint64_t total);

// Throws CommandError with the read's OS error text, or "stream did not contain valid UTF-8".
std::string read_log_view(const std::filesystem::path& file, std::size_t bound = kLogViewBytes);

}  // namespace ostrel
