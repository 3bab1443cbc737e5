#pragma once
// What a folder copy does with one entry of its source, given what stands at the entry's target:
// copy it, walk into it, meet a file that exists already, or leave it out as a name clash. Links
// are never followed into: a link that leads to a folder, on either side, is a clash, so nothing
// outside the copy's target is ever written and no folder outside its source is read.

#include <string>
#include <string_view>

namespace ostrel {

// What stands at a path, the path's last name not followed; a link is told by where it leads.
enum class EntryKind {
    Missing,
    File,
    Folder,
    Other,  // a pipe, a socket, a device
    LinkToFile,
    LinkToFolder,
    LinkToOther,
    BrokenLink,  // leads nowhere (or round in a loop)
};

// The kind of a link whose target has `target` (Missing: leads nowhere).
EntryKind link_to(EntryKind target);

enum class CopyStep {
    Copy,      // a file whose target is free
    Existing,  // a file whose target holds a file (or a link to one) already
    Make,      // a folder whose target is free: made, then walked
    Walk,      // a folder whose target is a folder already: walked
    Clash,     // left out, with why()
};

struct CopyVerdict {
    CopyStep step;
    std::string_view why;  // for a clash: what is wrong, as said after the entry's path
};

// `source` is the source entry's kind (never Missing), `target` what stands at its target.
CopyVerdict judge_copy(EntryKind source, EntryKind target);

// "{path}: {why}": how a clash, or a source folder that cannot be read, is named to the user.
std::string clash_text(std::string_view path, std::string_view why);

// The path of an entry below the copied folder, as named to the user: the copied folder's name,
// then the names down to the entry, "/" between them.
std::string entry_path(std::string_view folder_path, std::string_view name);

}  // namespace ostrel
