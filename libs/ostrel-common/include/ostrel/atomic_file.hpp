#pragma once
// Whole-file replacement that never leaves a half-written target behind.
//
// write_file_atomic(target, temp, bytes):
//   1. creates the target's missing parent folders (0700; an empty parent means nothing to do);
//   2. creates a temporary file of its own beside the target, named `temp` plus "." and six
//      random characters (vault.tmp.Xq3b9Z), 0600, exclusively: writers that save the same
//      target at the same time, in this process or another, never touch each other's file;
//   3. writes every byte, fsyncs it, renames it over `target`, and fsyncs the folder.
// The last rename wins, and every save that succeeds has put a whole file in place. On failure
// the target is untouched, the temporary file is removed, and the OS error text ("Permission
// denied (os error 13)") is returned. The caller names the temporary sibling's prefix.
// A target that is a symbolic link is written through: the file at the end of the links is
// replaced, the link stays, and the temporary file goes beside that file (save_place); no
// folder is made where a link points.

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

// Where a save of `target` with the temporary prefix `temp` writes: the file at the end of the
// target's chain of symbolic links (the target itself when it is no link, missing, or the chain
// is longer than 40 links), and the temporary prefix's name beside that file.
struct SavePlace {
    std::filesystem::path target;
    std::filesystem::path temp;
};
SavePlace save_place(const std::filesystem::path& target, const std::filesystem::path& temp);

// Removes what saves through `temp` may have left behind when they were killed: `temp` itself
// (the name older versions used) and every `temp` plus "." and six characters. Links are removed,
// not followed. Nothing on success (also when there was nothing), else the first OS error text.
FileResult remove_temp_leftovers(const std::filesystem::path& temp);

// The store convention for the temporary sibling: the extension replaced by "json.tmp"
// (connections.json -> connections.json.tmp).
std::filesystem::path json_temp_path(const std::filesystem::path& target);

}  // namespace ostrel
