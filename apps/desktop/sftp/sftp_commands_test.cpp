#include "sftp/sftp_test_session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;

namespace {
std::uint64_t dir_size(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}
}  // namespace

TEST(SftpCommands, NamesAreCheckedBeforeTheSession) {
    HeadlessHost host;
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"sftp_list", {{"id", "nope"}, {"path", "/"}}, "no such session: nope"},
        {"sftp_home", {{"id", "nope"}}, "no such session: nope"},
        {"sftp_upload", {{"id", "nope"}, {"localPath", "/"}, {"remoteDir", "/tmp"}}, "path has no file name"},
        {"sftp_upload", {{"id", "nope"}, {"localPath", "/etc/hosts"}, {"remoteDir", "/tmp"}}, "no such session: nope"},
        {"sftp_download", {{"id", "nope"}, {"remotePath", "/a/"}, {"localDir", "/tmp"}}, "remote path has no file name"},
        // "\\" and ":" are ordinary characters of a Linux name: the name passes, the session is looked up.
        {"sftp_download", {{"id", "nope"}, {"remotePath", "/a/b\\c"}, {"localDir", "/tmp"}}, "no such session: nope"},
        {"sftp_download", {{"id", "nope"}, {"remotePath", "c:d"}, {"localDir", "/tmp"}}, "no such session: nope"},
        {"sftp_download", {{"id", "nope"}, {"remotePath", "/a/.."}, {"localDir", "/tmp"}}, "remote path has no file name"},
        {"sftp_download", {{"id", "nope"}, {"remotePath", "name"}, {"localDir", "/tmp"}}, "no such session: nope"},
        {"sftp_upload_dir", {{"id", "nope"}, {"localPath", "a/.."}, {"remoteDir", "/"}}, "path has no file name"},
        {"sftp_download_dir", {{"id", "nope"}, {"remotePath", ""}, {"localDir", "/tmp"}}, "remote path has no file name"},
        {"sftp_delete", {{"id", "nope"}, {"path", "/x"}, {"isDir", true}}, "no such session: nope"},
    };
    for (const auto& c : cases) EXPECT_EQ(host.call(c.command, c.args).error(), c.error) << c.command << " " << c.args;
}

TEST(SftpCommands, RemoteFileCommands) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    EXPECT_EQ(host.call("sftp_home", {{"id", s.id}}).value, fs::current_path().string());

    write_file(dir / "local.txt", "hello");
    fs::create_directory(dir / "r");
    auto up = host.call("sftp_upload", {{"id", s.id}, {"localPath", dir / "local.txt"}, {"remoteDir", dir / "r/"}});
    ASSERT_TRUE(up.ok) << up.value;
    EXPECT_EQ(to_compact(up.value), R"({"name":"local.txt","bytes":5})");
    EXPECT_EQ(read_file(dir / "r/local.txt"), "hello");
    EXPECT_TRUE(host.call("sftp_upload", {{"id", s.id}, {"localPath", dir / "local.txt"}, {"remoteDir", dir / "r"}}).ok);

    EXPECT_EQ(host.call("sftp_upload", {{"id", s.id}, {"localPath", dir / "missing"}, {"remoteDir", dir / "r"}}).error(),
              "io: No such file or directory (os error 2)");

    // A name is taken by anything there, a link that leads nowhere too.
    fs::create_symlink(dir / "gone", dir / "r/dangling");
    for (auto [name, taken] : {std::pair{"local.txt", true}, {"dangling", true}, {"none", false}})
        EXPECT_EQ(host.call("sftp_exists", {{"id", s.id}, {"path", dir / "r" / name}}).value, taken) << name;
    fs::remove(dir / "r/dangling");

    EXPECT_TRUE(host.call("sftp_mkdir", {{"id", s.id}, {"path", dir / "r/sub"}}).ok);
    EXPECT_TRUE(host.call("sftp_rename", {{"id", s.id}, {"oldPath", dir / "r/local.txt"}, {"newPath", dir / "r/B.txt"}}).ok);
    auto list = host.call("sftp_list", {{"id", s.id}, {"path", dir / "r"}});
    EXPECT_EQ(to_compact(list.value), R"([{"name":"sub","isDir":true,"size":)" +
                                          std::to_string(dir_size(dir / "r/sub")) +
                                          R"(},{"name":"B.txt","isDir":false,"size":5}])");

    fs::create_directory(dir / "down");
    auto down = host.call("sftp_download", {{"id", s.id}, {"remotePath", dir / "r/B.txt"}, {"localDir", dir / "down/"}});
    EXPECT_EQ(to_compact(down.value), R"({"name":"B.txt","bytes":5})");
    EXPECT_EQ(read_file(dir / "down/B.txt"), "hello");
    EXPECT_EQ(host.call("sftp_download", {{"id", s.id}, {"remotePath", dir / "r/none"}, {"localDir", dir / "down"}}).error(),
              "sftp: no such file: No such file");
    EXPECT_FALSE(fs::exists(dir / "down/none"));

    EXPECT_NE(host.call("sftp_delete", {{"id", s.id}, {"path", dir / "r/sub"}, {"isDir", false}}).error(), "");
    EXPECT_TRUE(host.call("sftp_delete", {{"id", s.id}, {"path", dir / "r/B.txt"}, {"isDir", false}}).ok);
    EXPECT_TRUE(host.call("sftp_delete", {{"id", s.id}, {"path", dir / "r"}, {"isDir", true}}).ok);
    EXPECT_FALSE(fs::exists(dir / "r"));
}

TEST(SftpCommands, FolderCopiesBothWays) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    make_tree(dir.path, {{"tree/f1", "one"}, {"tree/a/f2", "two!"}, {"tree/a/deep/f3", "three"}, {"tree/empty/", ""},
                         {"remote/", ""}});
    auto up = host.call("sftp_upload_dir", {{"id", s.id}, {"localPath", dir / "tree"}, {"remoteDir", dir / "remote"}});
    EXPECT_EQ(to_compact(up.value), R"({"name":"tree","files":3,"bytes":12,"skipped":[]})");
    EXPECT_EQ(read_file(dir / "remote/tree/a/deep/f3"), "three");
    EXPECT_TRUE(fs::is_directory(dir / "remote/tree/empty"));
    // Again into the existing folder: the folder-creation failures are ignored.
    EXPECT_TRUE(host.call("sftp_upload_dir", {{"id", s.id}, {"localPath", dir / "tree"}, {"remoteDir", dir / "remote"}}).ok);

    fs::create_directory(dir / "back");
    auto down = host.call("sftp_download_dir", {{"id", s.id}, {"remotePath", dir / "remote/tree"}, {"localDir", dir / "back/x/y"}});
    EXPECT_EQ(to_compact(down.value), R"({"name":"tree","files":3,"bytes":12,"skipped":[]})");
    EXPECT_EQ(read_file(dir / "back/x/y/tree/a/f2"), "two!");
    EXPECT_TRUE(fs::is_directory(dir / "back/x/y/tree/empty"));

    // Upload of a file as a folder: the remote folder is made, then reading it fails.
    EXPECT_EQ(host.call("sftp_upload_dir", {{"id", s.id}, {"localPath", dir / "tree/f1"}, {"remoteDir", dir / "remote"}}).error(),
              "Not a directory (os error 20)");
    EXPECT_TRUE(fs::is_directory(dir / "remote/f1"));
    // Backslashes and colons are part of a Linux name: the file lands as one file in its folder.
    write_file(dir / "remote/tree/a/x\\..\\..\\evil:1", "kept");
    auto odd = host.call("sftp_download_dir", {{"id", s.id}, {"remotePath", dir / "remote/tree"}, {"localDir", dir / "back2"}});
    EXPECT_TRUE(odd.ok) << odd.error();
    EXPECT_EQ(read_file(dir / "back2/tree/a/x\\..\\..\\evil:1"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "back2"), fs::directory_iterator()), 1);
}
