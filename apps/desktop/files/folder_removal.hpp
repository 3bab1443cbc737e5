#pragma once
// Removes a local folder with everything in it, never following a link: a link inside the tree
// is removed as itself. The removal stops at the first entry that cannot be removed and says
// which, from the folder's own name on, and how much of the tree is gone:
// "could not delete part/locked/inside: Permission denied (os error 13) — 3 of 6 entries were
// deleted" (the entries: the folder itself and everything in it).

#include <optional>
#include <string>

namespace ostrel {

// Nothing when the whole tree is gone, else the text above. `path` must name a real folder (the
// caller checks; a link at the top is refused by the removal as a folder that cannot be opened).
std::optional<std::string> remove_folder_tree(const std::string& path);

}  // namespace ostrel
