/*
 * Tests the replace helpers as pure functions. plan_replace takes the target's attributes, the
 * write probe's result, the new file's attributes and the folder's. It returns a refusal and the
 * ordered attribute changes the new file needs. write_probe_of and remote_parent are checked on
 * sample inputs.
 */
#include "../src/replace_plan.hpp"

#include <gtest/gtest.h>

using namespace ostrel::ssh;
using namespace ostrel::ssh::detail;

namespace {

// Holds only permissions, uid and gid. An empty optional stands for an owner or group the server
// did not report.
sftp::Attrs attrs(std::uint32_t mode, std::optional<std::uint32_t> uid, std::optional<std::uint32_t> gid) {
    sftp::Attrs a;
    a.permissions = mode;
    a.uid = uid;
    a.gid = gid;
    return a;
}

// An answer that arrived and holds only a status with this code and empty texts.
SftpAnswer status(std::uint32_t code) { return SftpAnswer{true, sftp::StatusMsg{code, "", ""}, {}}; }

}  // namespace

// The user is 1000 (the new file's owner), a colleague 2000, root 0.
TEST(ReplacePlan, RefusesWhatTheUserMayNotReplaceAndChangesOnlyWhatDiffers) {
    using R = ReplacePlan::Refusal;
    const auto own = attrs(0100644, 1000, 100);
    const auto made_0644 = attrs(0100644, 1000, 100);
    // Only the sticky folder has the 01000 bit. It makes the owner checks count: a colleague's
    // file is refused unless the new file's owner owns the folder or is root.
    const auto plain_folder = attrs(040775, 0, 50);
    const auto sticky_folder = attrs(041777, 0, 0);
    struct Case {
        const char* what;
        sftp::Attrs target;
        WriteProbe probe;
        std::optional<sftp::Attrs> made, folder;
        R refusal;
        std::vector<std::string> changes;
    };
    // Traced examples: 0640 with gid 50 against a new 0640 with gid 100 changes only the group.
    // 04755 against 0755 changes nothing, as set-id bits are left out. 0444 is refused even with a
    // Writable probe.
    const Case cases[] = {
        {"own file, nothing differs", own, WriteProbe::Writable, made_0644, plain_folder, R::None, {}},
        {"own file, a narrower mask", own, WriteProbe::Writable, attrs(0100600, 1000, 100), plain_folder, R::None,
         {"its permissions (0644)"}},
        {"a group-shared file", attrs(0100640, 1000, 50), WriteProbe::Writable, attrs(0100640, 1000, 100), plain_folder,
         R::None, {"its group (50)"}},
        {"both differ: group first", attrs(0100660, 1000, 50), WriteProbe::Writable, made_0644, plain_folder, R::None,
         {"its group (50)", "its permissions (0660)"}},
        {"set-id bits are never carried", attrs(0104755, 1000, 100), WriteProbe::Writable, attrs(0100755, 1000, 100),
         plain_folder, R::None, {}},
        {"the new file unknown: both set", attrs(0100640, 1000, 50), WriteProbe::Writable, std::nullopt, std::nullopt,
         R::None, {"its group (50)", "its permissions (0640)"}},
        {"no group told of the target", attrs(0100644, std::nullopt, std::nullopt), WriteProbe::Writable, made_0644,
         std::nullopt, R::None, {}},
        {"no write bit", attrs(0100444, 1000, 100), WriteProbe::Writable, made_0644, plain_folder, R::ReadOnly, {}},
        {"a colleague's 0644 file", attrs(0100644, 2000, 50), WriteProbe::Denied, made_0644, plain_folder, R::ReadOnly,
         {}},
        {"a colleague's group-writable file", attrs(0100664, 2000, 50), WriteProbe::Writable, made_0644, plain_folder,
         R::None, {"its group (50)", "its permissions (0664)"}},
        {"the probe not taken", own, WriteProbe::Unknown, made_0644, plain_folder, R::None, {}},
        {"a colleague's writable file, sticky folder", attrs(0100666, 2000, 50), WriteProbe::Writable, made_0644,
         sticky_folder, R::OthersInStickyFolder, {}},
        {"own file, sticky folder", own, WriteProbe::Writable, made_0644, sticky_folder, R::None, {}},
        {"the folder's owner, sticky folder", attrs(0100666, 2000, 100), WriteProbe::Writable, made_0644,
         attrs(041777, 1000, 100), R::None, {"its permissions (0666)"}},
        {"root, sticky folder", attrs(0100666, 2000, 0), WriteProbe::Writable, attrs(0100666, 0, 0), sticky_folder,
         R::None, {}},
        {"sticky folder, owners untold", attrs(0100666, std::nullopt, std::nullopt), WriteProbe::Writable, made_0644,
         sticky_folder, R::None, {"its permissions (0666)"}},
    };
    for (const auto& c : cases) {
        const ReplacePlan plan = plan_replace(c.target, c.probe, c.made, c.folder);
        EXPECT_EQ(plan.refusal, c.refusal) << c.what;
        std::vector<std::string> changes;
        // Only each change's text is compared, so order counts: the group comes before the
        // permissions.
        for (const auto& change : plan.changes) changes.push_back(change.what);
        EXPECT_EQ(changes, c.changes) << c.what;
    }
}

// A handle counts as Writable, a permission-denied status as Denied, and any other status or an
// answer that never came as Unknown. A path with no slash has "." as its parent, one right under
// the root has "/", and any other has the part before its last slash.
TEST(ReplacePlan, TheProbesAnswerAndTheFolderOfAPath) {
    EXPECT_EQ(write_probe_of(SftpAnswer{true, sftp::HandleMsg{"h"}, {}}), WriteProbe::Writable);
    EXPECT_EQ(write_probe_of(status(sftp::kPermissionDenied)), WriteProbe::Denied);
    EXPECT_EQ(write_probe_of(status(sftp::kFailure)), WriteProbe::Unknown);  // a program that runs, a folder
    EXPECT_EQ(write_probe_of(status(sftp::kNoSuchFile)), WriteProbe::Unknown);
    EXPECT_EQ(write_probe_of(SftpAnswer{false, {}, "request timed out"}), WriteProbe::Unknown);
    EXPECT_EQ(remote_parent("page"), ".");
    EXPECT_EQ(remote_parent("/page"), "/");
    EXPECT_EQ(remote_parent("/d/page"), "/d");
    EXPECT_EQ(remote_parent("d/e/page"), "d/e");
}
