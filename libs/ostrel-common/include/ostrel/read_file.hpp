#pragma once
// Reads a whole file into memory.

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

// The file's bytes, or nothing with the errno of the failed open or read in `error`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, int& error);

}  // namespace ostrel
