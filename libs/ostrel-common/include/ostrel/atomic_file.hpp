#pragma once
// Whole-file replacement that never leaves a half-written target behind.
//
// write_file_atomic(target, temp, bytes):
//   1. creates the target's missing parent folders (0700; an empty parent means nothing to do);
//   2. removes a stale `temp`, then creates it anew, 0600, O_CREAT|O_EXCL|O_NOFOLLOW;
//   3. writes every byte, fsyncs it, renames it over `target`, and fsyncs the folder.
// On failure the target is untouched, the temporary file is removed, and the OS error text
// ("Permission denied (os error 13)") is returned. The caller names the temporary sibling.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Nothing on success, else the OS error text.
using FileResult = std::optional<std::string>;

// Creates `dir` and every missing folder above it with mode 0700; folders that exist are fine.
FileResult create_private_dirs(const std::filesystem::path& dir);

FileResult write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& temp,
                             std::string_view bytes);

// The store convention for the temporary sibling: the extension replaced by "json.tmp"
// (connections.json -> connections.json.tmp).
std::filesystem::path json_temp_path(const std::filesystem::path& target);

}  // namespace ostrel
