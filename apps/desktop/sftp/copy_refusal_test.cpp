// Copies onto files the user may not replace, over OpenSSH's sftp-server run as another user
// (nobody, also in group 4242) beside a colleague (uid 5556, in 4242 too): a single upload (the
// road a remote edit's save takes) is refused and leaves the file as it was, and a folder copy,
// either way, names each file it may not replace, leaves it out and copies the rest.
#include "sftp/sftp_test_session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kUser = 65534, kShared = 4242, kColleague = 5556;

std::vector<std::string> as_user(std::vector<std::string> flags = {}) {
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser),
                                  "--regid=" + std::to_string(kUser),
                                  "--groups=" + std::to_string(kUser) + "," + std::to_string(kShared),
                                  ssh::test::kSftpServer};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return argv;
}

void own(const fs::path& p, unsigned uid, unsigned gid, unsigned mode) {
    ASSERT_EQ(::chown(p.c_str(), uid, gid), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

struct Owned {
    unsigned uid, gid, mode;
    bool operator==(const Owned&) const = default;
};
Owned owned(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A colleague's 0644 file in a group folder, and the same in a sticky folder made writable to the
// group: the save is refused, and the file keeps its bytes, owner, group and bits; nothing is left.
TEST(CopyRefusal, ASingleUploadLeavesAColleaguesFileAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
    struct Case {
        const char* what;
        unsigned folder_mode, file_mode;
        std::vector<std::string> flags;
        const char* error;
    };
    const Case cases[] = {
        {"a 0644 file, a 0775 folder", 0775, 0644, {}, "is read-only: it was not replaced"},
        {"the same, posix-rename refused", 0775, 0644, {"-P", "posix-rename"}, "is read-only: it was not replaced"},
        {"a 0664 file, a sticky folder", 01775, 0664, {"-P", "posix-rename"},
         "is another user's, in a folder where only a file's owner may replace it: it was left as it was"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        own(dir.path, 0, 0, 0755);
        make_tree(dir.path, {{"notes.txt", "mine"}, {"shared/notes.txt", "theirs"}});
        own(dir / "notes.txt", kUser, kUser, 0644);
        own(dir / "shared", 0, kShared, c.folder_mode);
        own(dir / "shared/notes.txt", kColleague, kShared, c.file_mode);
        SftpSession s(as_user(c.flags));
        auto saved = s.host.call("sftp_upload", {{"id", s.id}, {"localPath", dir / "notes.txt"}, {"remoteDir", dir / "shared"}});
        EXPECT_EQ(saved.error(), "sftp: " + (dir / "shared/notes.txt").string() + " " + c.error) << c.what;
        EXPECT_EQ(read_file(dir / "shared/notes.txt"), "theirs") << c.what;
        EXPECT_EQ(owned(dir / "shared/notes.txt"), (Owned{kColleague, kShared, c.file_mode})) << c.what;
        s.host.call("sftp_home", {{"id", s.id}});
        EXPECT_EQ(names_in(dir / "shared"), std::vector<std::string>{"notes.txt"}) << c.what << ": nothing is left";
    }
}

// A folder upload with "overwrite" to a server that refuses attribute changes: the user's own file
// that needs none is replaced, a new file is copied, and a file of a group the new file would have
// to take and a colleague's file are named and left out. A folder download names a read-only
// local file and copies the rest.
TEST(CopyRefusal, AFolderCopyLeavesOutWhatItMayNotReplaceAndCopiesTheRest) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
    TempDir dir;
    own(dir.path, 0, 0, 0755);
    make_tree(dir.path, {{"src/tree/own.txt", "new own"}, {"src/tree/grouped.txt", "new grouped"},
                         {"src/tree/theirs.txt", "new theirs"}, {"src/tree/fresh.txt", "fresh"},
                         {"src/tree/sub/deep.txt", "deep"}, {"dst/tree/own.txt", "old own"},
                         {"dst/tree/grouped.txt", "old grouped"}, {"dst/tree/theirs.txt", "old theirs"}});
    for (const char* p : {"src", "src/tree", "src/tree/sub"}) own(dir / p, 0, 0, 0755);
    own(dir / "dst", kUser, kUser, 0755);
    own(dir / "dst/tree", 0, kShared, 0775);
    own(dir / "dst/tree/own.txt", kUser, kUser, 0644);
    own(dir / "dst/tree/grouped.txt", kUser, kShared, 0640);
    own(dir / "dst/tree/theirs.txt", kColleague, kShared, 0644);
    SftpSession s(as_user({"-u", "022", "-P", "setstat,fsetstat"}));
    auto up = s.host.call("sftp_upload_dir", {{"id", s.id}, {"localPath", dir / "src/tree"}, {"remoteDir", dir / "dst"},
                                              {"existing", "overwrite"}});
    ASSERT_TRUE(up.ok) << up.value;
    EXPECT_EQ(up.value["files"], 3) << up.value;
    std::vector<std::string> skipped = up.value["skipped"].get<std::vector<std::string>>();
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"tree/grouped.txt: the new file could not keep what the old one had, "
                                                 "so it was left as it was: its group (4242): permission denied: "
                                                 "Permission denied",
                                                 "tree/theirs.txt: it is read-only: it was not replaced"}));
    EXPECT_EQ(read_file(dir / "dst/tree/own.txt"), "new own");
    EXPECT_EQ(owned(dir / "dst/tree/own.txt"), (Owned{kUser, kUser, 0644}));
    EXPECT_EQ(read_file(dir / "dst/tree/fresh.txt"), "fresh");
    EXPECT_EQ(read_file(dir / "dst/tree/sub/deep.txt"), "deep");
    EXPECT_EQ(read_file(dir / "dst/tree/grouped.txt"), "old grouped");
    EXPECT_EQ(owned(dir / "dst/tree/grouped.txt"), (Owned{kUser, kShared, 0640}));
    EXPECT_EQ(read_file(dir / "dst/tree/theirs.txt"), "old theirs");
    EXPECT_EQ(owned(dir / "dst/tree/theirs.txt"), (Owned{kColleague, kShared, 0644}));
    s.host.call("sftp_home", {{"id", s.id}});
    EXPECT_EQ(names_in(dir / "dst/tree"),
              (std::vector<std::string>{"fresh.txt", "grouped.txt", "own.txt", "sub", "theirs.txt"}));

    // The local twin: a read-only file is named and left out, the rest copied.
    make_tree(dir.path, {{"back/tree/own.txt", "old"}});
    own(dir / "back/tree/own.txt", 0, 0, 0444);
    auto down = s.host.call("sftp_download_dir", {{"id", s.id}, {"remotePath", dir / "dst/tree"},
                                                  {"localDir", dir / "back"}, {"existing", "overwrite"}});
    ASSERT_TRUE(down.ok) << down.value;
    EXPECT_EQ(down.value["files"], 4) << down.value;
    EXPECT_EQ(down.value["skipped"], Json::array({"tree/own.txt: it is read-only: it was not replaced"})) << down.value;
    EXPECT_EQ(read_file(dir / "back/tree/own.txt"), "old");
    EXPECT_EQ(read_file(dir / "back/tree/theirs.txt"), "old theirs");
    EXPECT_EQ(read_file(dir / "back/tree/sub/deep.txt"), "deep");
}
