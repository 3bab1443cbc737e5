/*
 * Maps entry kinds to the step a folder copy takes and builds the texts it names entries by.
 * link_to turns what a link leads to into the link's own kind, judge_copy pairs a source kind with
 * what stands at its target and picks a step, giving a reason only for a clash, and clash_text and
 * entry_path build the "{path}: {why}" text and the shown path. The reasons are string literals,
 * so the string_view in a CopyVerdict stays valid after the call.
 */
#include "sftp/copy_clash.hpp"

#include "ostrel/ssh/file_entry.hpp"

namespace ostrel {

// Any target kind other than File, Folder or Other, Missing included, gives BrokenLink.
EntryKind link_to(EntryKind target) {
    switch (target) {
    case EntryKind::File: return EntryKind::LinkToFile;
    case EntryKind::Folder: return EntryKind::LinkToFolder;
    case EntryKind::Other: return EntryKind::LinkToOther;
    default: return EntryKind::BrokenLink;
    }
}

// The source is judged first; only a folder, a file or a link to a file looks at the target at
// all.
CopyVerdict judge_copy(EntryKind source, EntryKind target) {
    switch (source) {
    case EntryKind::LinkToFolder: return {CopyStep::Clash, "it is a link to a folder, which is not followed"};
    case EntryKind::BrokenLink: return {CopyStep::Clash, "it is a link that leads nowhere"};
    case EntryKind::Other:
    case EntryKind::LinkToOther:
    case EntryKind::Missing: return {CopyStep::Clash, "it is neither a file nor a folder"};
    case EntryKind::Folder:
        switch (target) {
        case EntryKind::Missing: return {CopyStep::Make, {}};
        case EntryKind::Folder: return {CopyStep::Walk, {}};
        case EntryKind::LinkToFolder: return {CopyStep::Clash, "a link to a folder is there, which is not followed"};
        case EntryKind::LinkToFile:
        case EntryKind::LinkToOther:
        case EntryKind::BrokenLink: return {CopyStep::Clash, "a link is there, not a folder"};
        // Reached for a File or an Other at the target.
        default: return {CopyStep::Clash, "a file is there, not a folder"};
        }
    case EntryKind::File:
    case EntryKind::LinkToFile:
        switch (target) {
        case EntryKind::Missing: return {CopyStep::Copy, {}};
        case EntryKind::Folder: return {CopyStep::Clash, "a folder is there, not a file"};
        case EntryKind::LinkToFolder: return {CopyStep::Clash, "a link to a folder is there, not a file"};
        // File, LinkToFile, LinkToOther, BrokenLink and Other at the target all count as a file
        // that exists already.
        default: return {CopyStep::Existing, {}};
        }
    }
    // Reached only for a value outside the enumerators, since every named source kind returns
    // above.
    return {CopyStep::Clash, "it is neither a file nor a folder"};
}

std::string clash_text(std::string_view path, std::string_view why) {
    // The path goes through valid_utf8 before the reason is appended.
    return valid_utf8(path) + ": " + std::string(why);
}

// ("tree", "sub") gives "tree/sub"; the folder path is taken as it is, with no separator trimmed.
std::string entry_path(std::string_view folder_path, std::string_view name) {
    std::string out(folder_path);
    out += '/';
    out += name;
    return out;
}

}  // namespace ostrel
