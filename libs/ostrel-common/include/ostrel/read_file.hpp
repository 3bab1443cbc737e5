#pragma once
// Reads a whole regular file into memory. The file is opened without blocking and its type is
// checked on the opened descriptor, so a FIFO, a socket or a device in a file's place is refused
// at once instead of holding the calling thread.

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

struct FileReadError {
    int err = 0;       // the errno of the failed call; 0 for a file that is not a regular file
    std::string text;  // the operating system's text ("... (os error N)") or "not a regular file"
};

// The file's bytes, or nothing with the failure in `error`. A folder fails with EISDIR.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, FileReadError& error);

}  // namespace ostrel
