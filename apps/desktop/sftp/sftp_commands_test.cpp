/*
 * Tests the SFTP commands through a headless host against a real SFTP server session over
 * temporary folders. They check argument checks made before the session is looked up, single-file
 * commands, folder copies both ways, renames that never replace, and content hashes. HeadlessHost
 * and SftpSession give the command calls; TempDir, write_file and make_tree set up the files on
 * both sides, which are the same local file system.
 */
#include "files/private_temp_dir.hpp"
#include "sftp/sftp_test_session.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;

namespace {
// A folder's size as stat gives it, so the expected listing matches what the server reports for
// "sub".
std::uint64_t dir_size(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}
}  // namespace

// Every case names the unknown session "nope", so an error other than "no such session" shows the
// arguments were refused before the session lookup.
TEST(SftpCommands, NamesAreCheckedBeforeTheSession) {
    HeadlessHost host;
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // Cases that end in "/", ".." or are empty have no file name, while plain names with "\\" or
    // ":" pass on to the lookup.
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
    // The session runs in this process's folder, so the remote home is the current path.
    EXPECT_EQ(host.call("sftp_home", {{"id", s.id}}).value, fs::current_path().string());

    write_file(dir / "local.txt", "hello");
    fs::create_directory(dir / "r");
    // The target folder is given once with a trailing "/" and once without; both uploads have to
    // succeed.
    auto up = host.call("sftp_upload", {{"id", s.id}, {"localPath", dir / "local.txt"}, {"remoteDir", dir / "r/"}});
    ASSERT_TRUE(up.ok) << up.value;
    EXPECT_EQ(to_compact(up.value), R"({"name":"local.txt","bytes":5})");
    EXPECT_EQ(read_file(dir / "r/local.txt"), "hello");
    EXPECT_TRUE(host.call("sftp_upload", {{"id", s.id}, {"localPath", dir / "local.txt"}, {"remoteDir", dir / "r"}}).ok);

    // The local read fails before any remote write, and the error is the OS text with errno 2.
    EXPECT_EQ(host.call("sftp_upload", {{"id", s.id}, {"localPath", dir / "missing"}, {"remoteDir", dir / "r"}}).error(),
              "io: No such file or directory (os error 2)");

    // A name is taken by anything there, a link that leads nowhere too.
    fs::create_symlink(dir / "gone", dir / "r/dangling");
    // A dangling link counts as taken, because sftp_exists looks without following the last name.
    for (auto [name, taken] : {std::pair{"local.txt", true}, {"dangling", true}, {"none", false}})
        EXPECT_EQ(host.call("sftp_exists", {{"id", s.id}, {"path", dir / "r" / name}}).value, taken) << name;
    fs::remove(dir / "r/dangling");

    EXPECT_TRUE(host.call("sftp_mkdir", {{"id", s.id}, {"path", dir / "r/sub"}}).ok);
    EXPECT_TRUE(host.call("sftp_rename", {{"id", s.id}, {"oldPath", dir / "r/local.txt"}, {"newPath", dir / "r/B.txt"}}).ok);
    auto list = host.call("sftp_list", {{"id", s.id}, {"path", dir / "r"}});
    // The listing is compared in full, in the order the server gave, with the folder's size from
    // dir_size.
    EXPECT_EQ(to_compact(list.value), R"([{"name":"sub","isDir":true,"size":)" +
                                          std::to_string(dir_size(dir / "r/sub")) +
                                          R"(},{"name":"B.txt","isDir":false,"size":5}])");

    fs::create_directory(dir / "down");
    auto down = host.call("sftp_download", {{"id", s.id}, {"remotePath", dir / "r/B.txt"}, {"localDir", dir / "down/"}});
    EXPECT_EQ(to_compact(down.value), R"({"name":"B.txt","bytes":5})");
    EXPECT_EQ(read_file(dir / "down/B.txt"), "hello");
    // The error is the SFTP status text, and no local file is left behind.
    EXPECT_EQ(host.call("sftp_download", {{"id", s.id}, {"remotePath", dir / "r/none"}, {"localDir", dir / "down"}}).error(),
              "sftp: no such file: No such file");
    EXPECT_FALSE(fs::exists(dir / "down/none"));

    // Deleting a folder as a file has to fail; only the "isDir" delete removes it, and only once
    // it is empty.
    EXPECT_NE(host.call("sftp_delete", {{"id", s.id}, {"path", dir / "r/sub"}, {"isDir", false}}).error(), "");
    EXPECT_TRUE(host.call("sftp_delete", {{"id", s.id}, {"path", dir / "r/B.txt"}, {"isDir", false}}).ok);
    EXPECT_TRUE(host.call("sftp_delete", {{"id", s.id}, {"path", dir / "r"}, {"isDir", true}}).ok);
    EXPECT_FALSE(fs::exists(dir / "r"));
}

TEST(SftpCommands, FolderCopiesBothWays) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    // The tree holds 3 files of 3, 4 and 5 bytes (12 in all) and an empty folder "empty/".
    make_tree(dir.path, {{"tree/f1", "one"}, {"tree/a/f2", "two!"}, {"tree/a/deep/f3", "three"}, {"tree/empty/", ""},
                         {"remote/", ""}});
    auto up = host.call("sftp_upload_dir", {{"id", s.id}, {"localPath", dir / "tree"}, {"remoteDir", dir / "remote"}});
    EXPECT_EQ(to_compact(up.value), R"({"name":"tree","files":3,"bytes":12,"skipped":[]})");
    EXPECT_EQ(read_file(dir / "remote/tree/a/deep/f3"), "three");
    EXPECT_TRUE(fs::is_directory(dir / "remote/tree/empty"));
    // Again into the existing folder: the folder-creation failures are ignored.
    EXPECT_TRUE(host.call("sftp_upload_dir", {{"id", s.id}, {"localPath", dir / "tree"}, {"remoteDir", dir / "remote"}}).ok);

    fs::create_directory(dir / "back");
    // back/x/y does not exist yet: the download makes the missing folders above its target.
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
    // Only "tree" is in back2: the odd name made no file outside its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "back2"), fs::directory_iterator()), 1);
}

// Whatever the server's own rename does with an existing name (OpenSSH's refuses it; the scripted
// one replaces it, as some servers do), a rename onto a name that is taken is refused and both
// entries stay as they were; onto a free name it renames.
TEST(SftpCommands, ARenameNeverReplacesWhateverTheServer) {
    // Each case runs against OpenSSH's server and against one whose rename replaces the target.
    struct Server {
        const char* name;
        std::vector<std::string> program;
    };
    const Server servers[] = {
        {"OpenSSH", {ssh::test::kSftpServer}},
        {"a server whose rename replaces", {OSTREL_REPLACING_SFTP_SERVER}},
    };
    struct Taken {
        const char* name;
        std::function<void(const fs::path& at)> make;
    };
    const Taken taken[] = {
        {"a file", [](const fs::path& at) { write_file(at, "theirs"); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a link that leads nowhere", [](const fs::path& at) { fs::create_symlink("gone", at); }},
    };
    for (const auto& server : servers) {
        SftpSession s(server.program);
        for (const auto& t : taken) {
            SCOPED_TRACE(std::string(server.name) + ", onto " + t.name);
            TempDir dir;
            write_file(dir / "mine.txt", "mine");
            t.make(dir / "b");
            auto r = s.host.call("sftp_rename", {{"id", s.id}, {"oldPath", dir / "mine.txt"}, {"newPath", dir / "b"}});
            EXPECT_EQ(r.error(), "cannot rename: " + (dir / "b").string() + " already exists");
            EXPECT_EQ(read_file(dir / "mine.txt"), "mine");
            // symlink_status, so a dangling link at "b" still counts as there.
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "b")));
            if (fs::is_regular_file(fs::symlink_status(dir / "b"))) EXPECT_EQ(read_file(dir / "b"), "theirs");
            // The same file then renames onto the free name "c".
            auto free = s.host.call("sftp_rename", {{"id", s.id}, {"oldPath", dir / "mine.txt"}, {"newPath", dir / "c"}});
            EXPECT_TRUE(free.ok) << free.error();
            EXPECT_EQ(read_file(dir / "c"), "mine");
        }
    }
}

namespace {
// Sets both the access and change times to the given second.
void set_mtime(const fs::path& p, std::time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// What the program's read-backs left in its temporary folder.
std::vector<std::string> read_backs_left() {
    // Nothing is listed when the private temporary folder cannot be had.
    std::vector<std::string> left;
    auto dir = private_temp_dir();
    if (auto* at = std::get_if<fs::path>(&dir))
        for (const auto& e : fs::directory_iterator(*at))
            if (e.path().filename().string().starts_with("read-back-")) left.push_back(e.path().string());
    return left;
}
}  // namespace

// The content hashes tell a file from another of the same size and time (what a colleague's change
// within the same second looks like over SFTP), agree between the local file and its remote
// read-back, and refuse what may never end.
TEST(SftpCommands, ContentHashesTellContentsApartWhateverTheTimeAndSize) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    const auto remote_hash = [&](const fs::path& p) { return host.call("sftp_file_hash", {{"id", s.id}, {"path", p}}); };
    const auto local_hash = [&](const fs::path& p) { return host.call("local_file_hash", {{"path", p}}); };

    write_file(dir / "notes.txt", "first version\n");
    // Any fixed second will do; the second version gets the same one.
    set_mtime(dir / "notes.txt", 1'700'000'000);
    const Json before = local_hash(dir / "notes.txt").value;
    ASSERT_TRUE(before.is_string()) << before;
    // A hash is 64 characters long.
    EXPECT_EQ(before.get<std::string>().size(), 64u);
    EXPECT_EQ(remote_hash(dir / "notes.txt").value, before);

    // "first version\n" and "other version\n" are both 14 bytes, so size and time cannot tell them
    // apart; only the contents can.
    write_file(dir / "notes.txt", "other version\n");  // the same size, set to the same second
    set_mtime(dir / "notes.txt", 1'700'000'000);
    const Json after = remote_hash(dir / "notes.txt").value;
    EXPECT_NE(after, before);
    EXPECT_EQ(local_hash(dir / "notes.txt").value, after);

    write_file(dir / "empty", "");
    EXPECT_EQ(remote_hash(dir / "empty").value, local_hash(dir / "empty").value);
    // A missing remote path gives null, while the local hash gives the OS error.
    EXPECT_TRUE(remote_hash(dir / "missing").value.is_null());
    EXPECT_EQ(local_hash(dir / "missing").error(), "No such file or directory (os error 2)");

    // A pipe is refused on both sides before anything is read from it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(local_hash(dir / "pipe").error(), (dir / "pipe").string() + " is not a regular file");
    EXPECT_EQ(remote_hash(dir / "pipe").error(), (dir / "pipe").string() + " is not a regular file");
    fs::create_directory(dir / "folder");
    EXPECT_EQ(remote_hash(dir / "folder").error(), (dir / "folder").string() + " is not a regular file");
    // Each read-back, finished or refused, has left no file in the temporary folder.
    EXPECT_EQ(read_backs_left(), std::vector<std::string>{});
}
