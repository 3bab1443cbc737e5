/*
 * Builds the TargetNotReplaced errors for a target that was left in place. Each factory passes
 * SftpError a full description that names the target, and keeps in why_ a shorter reason beginning
 * with "it" for a reader that already knows the path.
 */
#include "ostrel/ssh/file_entry.hpp"
#include "ostrel/ssh/sftp_ops.hpp"

namespace ostrel::ssh {

TargetNotReplaced::TargetNotReplaced(Kind kind, std::string description, std::string why)
    : SftpError(kind, std::move(description)), why_(std::move(why)) {}

TargetNotReplaced TargetNotReplaced::read_only(Kind kind, const std::string& target) {
    return {kind, valid_utf8(target) + " is read-only: it was not replaced", "it is read-only: it was not replaced"};
}

TargetNotReplaced TargetNotReplaced::others_in_sticky_folder(Kind kind, const std::string& target) {
    // Shared by both texts, so the full and short forms give the same reason.
    const std::string why = "another user's, in a folder where only a file's owner may replace it: it was left as it was";
    return {kind, valid_utf8(target) + " is " + why, "it is " + why};
}

TargetNotReplaced TargetNotReplaced::attributes_refused(Kind kind, const std::string& target,
                                                        const std::string& failures) {
    return {kind,
            "the new file could not keep what the old one had, so " + valid_utf8(target) + " was left as it was: " +
                failures,
            "the new file could not keep what the old one had, so it was left as it was: " + failures};
}

}  // namespace ostrel::ssh
