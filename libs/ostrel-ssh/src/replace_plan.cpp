/*
 * Judges a regular target's replace from the server's answers about the target, the write probe,
 * the new file and the folder: a refusal, or the group and mode changes the new file needs. Also
 * reads the probe's answer and names a path's folder.
 */
#include "replace_plan.hpp"

#include <cstdio>

namespace ostrel::ssh::detail {

namespace {

constexpr std::uint32_t kStickyBit = 01000u;
// "Leave as it is" for an owner in SETSTAT (OpenSSH's server hands it to fchown, where -1 does that).
constexpr std::uint32_t kSameOwner = 0xFFFFFFFFu;

bool others_in_sticky_folder(const sftp::Attrs& target, const std::optional<sftp::Attrs>& made,
                             const std::optional<sftp::Attrs>& folder) {
    // Only a folder whose STAT shows the sticky bit can refuse. Any owner the server does not give
    // means no refusal.
    if (!folder || !folder->permissions || (*folder->permissions & kStickyBit) == 0) return false;
    // The new file is the server's user's own: its owner is that user.
    if (!made || !made->uid || !target.uid || !folder->uid) return false;
    const std::uint32_t user = *made->uid;
    // Root (uid 0) is never refused. Otherwise the user must own neither the target nor the
    // folder: user 1000, target 1001 and folder 0 refuses.
    return user != 0 && *target.uid != user && *folder->uid != user;
}

}  // namespace

WriteProbe write_probe_of(const SftpAnswer& answer) {
    if (!answer.ok) return WriteProbe::Unknown;
    if (std::holds_alternative<sftp::HandleMsg>(answer.body)) return WriteProbe::Writable;
    auto* s = std::get_if<sftp::StatusMsg>(&answer.body);
    return s != nullptr && s->code == sftp::kPermissionDenied ? WriteProbe::Denied : WriteProbe::Unknown;
}

ReplacePlan plan_replace(const sftp::Attrs& target, WriteProbe probe, const std::optional<sftp::Attrs>& made,
                         const std::optional<sftp::Attrs>& folder) {
    ReplacePlan plan;
    // Only the nine permission bits are kept, so set-id and sticky bits are dropped: 04755 gives
    // 0755.
    const std::uint32_t bits = target.permissions.value_or(0) & 0777u;
    if ((bits & 0222u) == 0 || probe == WriteProbe::Denied) {
        plan.refusal = ReplacePlan::Refusal::ReadOnly;
        return plan;
    }
    if (others_in_sticky_folder(target, made, folder)) {
        plan.refusal = ReplacePlan::Refusal::OthersInStickyFolder;
        return plan;
    }
    // The owner is left as it is. A new file whose group is not given counts as differing.
    if (target.gid && !(made && made->gid == target.gid)) {
        sftp::Attrs group;
        group.uid = kSameOwner;
        group.gid = target.gid;
        plan.changes.push_back({"its group (" + std::to_string(*target.gid) + ")", group});
    }
    // All twelve mode bits are compared, so a new file with 02640 against the target's 0640 gets a
    // change.
    if (!(made && made->permissions && (*made->permissions & 07777u) == bits)) {
        sftp::Attrs mode;
        mode.permissions = bits;
        char text[8];
        // At most 0777, so four octal digits and the terminator fit.
        std::snprintf(text, sizeof text, "%04o", bits);
        plan.changes.push_back({std::string("its permissions (") + text + ")", mode});
    }
    return plan;
}

std::string remote_parent(const std::string& path) {
    // A trailing slash is cut off alone: "a/b/" gives "a/b".
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace ostrel::ssh::detail
