#pragma once
// Reads a whole regular file into memory. The file is opened without blocking and its type is
// checked on the opened descriptor, so a FIFO, a socket or a device in a file's place is refused
// at once instead of holding the calling thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct FileReadError {
    int err = 0;       // the errno of the failed call; 0 for a file that is not a regular file
    std::string text;  // the operating system's text ("... (os error N)") or "not a regular file"
};

// The file's bytes, or nothing with the failure in `error`. A folder fails with EISDIR.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, FileReadError& error);

// The same file read in pieces of at most 1 MiB, without holding it whole: `on_size` first gets
// the file's size at opening, then `on_piece` every piece in order, up to that size (what is
// appended later is not read). False, with the failure in `error`, when the file cannot be read.
bool read_file_pieces(const std::filesystem::path& path, FileReadError& error,
                      const std::function<void(std::uint64_t size)>& on_size,
                      const std::function<void(std::string_view piece)>& on_piece);

}  // namespace ostrel
