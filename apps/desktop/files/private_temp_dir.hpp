#pragma once
// The user's own private temporary folder, where copies of remote files are kept for editing:
// $XDG_RUNTIME_DIR when it is set to an absolute path, else "ostrel-<uid>" under $TMPDIR (or
// /tmp), created 0700 when missing. A folder at that place that is a link, not a folder, or not
// the user's own is refused; one of the user's own that others may enter is made 0700.

#include <filesystem>
#include <string>
#include <variant>

namespace ostrel {

// The folder, or the text of the refusal.
std::variant<std::filesystem::path, std::string> private_temp_dir();

}  // namespace ostrel
