#pragma once
// The hash of a file's contents: BLAKE2b with 32 bytes of output, as 64 lower-case hex digits.
// Remote edit keeps the hash of what the server last got of a file, and compares the server's
// file with it before a save replaces it.

#include <string>

namespace ostrel {

// Reads the whole file at `path` (a link followed); throws CommandError with the system's text
// when it cannot be read or is no regular file (a pipe or a device may never end).
std::string file_content_hash(const std::string& path);

}  // namespace ostrel
