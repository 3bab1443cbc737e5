#pragma once
// The program's own temporary folder, where copies of remote files are kept for editing:
// "ostrel" in $XDG_RUNTIME_DIR when that is an absolute path, else "ostrel-<uid>" under $TMPDIR
// (when absolute) or /tmp. It is created 0700 when missing; the folder above it is never
// changed. A folder at that place that is a link, not a folder, not the user's own, or that
// others (the group or everyone) can write is refused.
// Everything the program creates inside it is private too (folders 0700, files 0600), whatever
// the user's mask.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <variant>

namespace ostrel {

// The folder, or the text of the refusal.
std::variant<std::filesystem::path, std::string> private_temp_dir();

// True when `path` names something below the program's temporary folder (by its text: the paths
// that the page builds from what local_temp_dir answered).
bool inside_private_temp_dir(const std::filesystem::path& path);

// The mode a new file (or folder) at `path` is created with: private inside the program's
// temporary folder, else 0666 (0777) for the user's mask to trim.
mode_t creation_mode(const std::filesystem::path& path, bool folder);

}  // namespace ostrel
