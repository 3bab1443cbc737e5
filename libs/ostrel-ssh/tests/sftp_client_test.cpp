#include "ostrel/ssh/local_replacement.hpp"
#include "ostrel/ssh/sftp_client.hpp"
#include "ostrel/ssh/sftp_ops.hpp"
#include "ostrel/ssh/temp_name.hpp"
#include "ostrel/testing/copy_records.hpp"
#include "ostrel/testing/part_file.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "pipe_owner.hpp"
#include "run_copy.hpp"

#include "ostrel/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace ostrel;
using namespace ostrel::ssh;
namespace fs = std::filesystem;
using ostrel::test::temp_beside;

namespace {

using ssh::test::failure_of;
using ssh::test::run;

using ostrel::test::TempDir;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

void write_file(const std::string& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}


// Waits until the temporary file beside `target` holds at least `bytes`, or `done` is ready.
template <class Future>
void wait_for_temp(const fs::path& target, std::uintmax_t bytes, Future& done) {
    std::error_code ec;
    for (;;) {
        if (auto t = temp_beside(target); t && fs::file_size(*t, ec) >= bytes && !ec) return;
        if (done.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return;
    }
}

class SftpServerTest : public ::testing::Test {
protected:
    Runtime rt{2, 1};
    TempDir dir;
    std::unique_ptr<ssh::test::PipeOwner> owner = std::make_unique<ssh::test::PipeOwner>();
    Client client;
    void SetUp() override {
        auto [c, why] = owner->open(rt.executor());
        ASSERT_TRUE(c) << why;
        client = c;
    }
};

}  // namespace

TEST_F(SftpServerTest, HomeAndListingOfRealFolder) {
    auto home = run(rt, remote_home(client));
    EXPECT_EQ(home, fs::current_path().string());

    fs::create_directory(dir / "b");
    fs::create_directory(dir / "A");
    write_file(dir / "a", "xyz");
    write_file(dir / "file10", "");
    write_file(dir / "file2", "");
    write_file(dir / "_x", "");
    write_file(dir / "\xC3\x89t\xC3\xA9", "");
    fs::create_directory_symlink(dir / "A", dir / "link-to-dir");
    {
        int fd = ::open((dir / "sparse").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
        ::close(fd);
    }
    auto list = run(rt, remote_list(client, dir.path.string()));
    std::vector<std::string> names;
    for (auto& e : list) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "_x", "a", "file10", "file2", "link-to-dir", "sparse",
                                               "\xC3\x89t\xC3\xA9"}));
    EXPECT_TRUE(list[0].is_dir);
    EXPECT_EQ(list[3].size, 3u);
    EXPECT_FALSE(list[6].is_dir) << "a link to a folder is not a folder";
    EXPECT_EQ(list[7].size, 5ull << 30);

    fs::create_directory(dir / "empty");
    EXPECT_TRUE(run(rt, remote_list(client, dir / "empty")).empty());
}

TEST_F(SftpServerTest, ListingOfManyEntriesAcrossAnswers) {
    for (int i = 0; i < 250; ++i) write_file(dir / ("f" + std::to_string(1000 + i)), "");
    auto list = run(rt, remote_list(client, dir.path.string()));
    ASSERT_EQ(list.size(), 250u);
    for (int i = 0; i < 250; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)].name, "f" + std::to_string(1000 + i));
}

TEST_F(SftpServerTest, RoundTripsKeepEveryByte) {
    const std::size_t sizes[] = {0, 1, 8191, 8192, 8193, (1 << 20) + 1, 64u << 20};
    unsigned seed = 1;
    for (std::size_t n : sizes) {
        std::string data = random_bytes(n, seed++);
        write_file(dir / "src", data);
        EXPECT_EQ(run(rt, upload_file(client, dir / "src", dir / "remote")), n);
        EXPECT_EQ(read_file(dir / "remote"), data) << n;
        EXPECT_EQ(run(rt, download_file(client, dir / "remote", dir / "back")), n);
        EXPECT_TRUE(read_file(dir / "back") == data) << n;
    }
}

TEST_F(SftpServerTest, UploadReadsPastTheSizeSeenAtOpen) {
    // A file in /proc says it holds 0 bytes and reads as more, as a file that grows after it was
    // opened does: every byte is copied all the same.
    const std::string expected = read_file("/proc/version");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(run(rt, upload_file(client, "/proc/version", dir / "remote")), expected.size());
    EXPECT_EQ(read_file(dir / "remote"), expected);
}

TEST_F(SftpServerTest, ReplacesLongerFilesOnBothSides) {
    write_file(dir / "src", "short");
    write_file(dir / "remote", std::string(100000, 'x'));
    write_file(dir / "back", std::string(100000, 'y'));
    run(rt, upload_file(client, dir / "src", dir / "remote"));
    run(rt, download_file(client, dir / "remote", dir / "back"));
    EXPECT_EQ(read_file(dir / "remote"), "short");
    EXPECT_EQ(read_file(dir / "back"), "short");
}

TEST_F(SftpServerTest, FailuresInOpenOrder) {
    write_file(dir / "remote", "keep");
    EXPECT_EQ(failure_of(rt, upload_file(client, dir / "missing", dir / "remote")),
              "io: No such file or directory (os error 2)");
    EXPECT_EQ(read_file(dir / "remote"), "keep") << "the remote file is untouched";

    EXPECT_EQ(failure_of(rt, download_file(client, dir / "nothing", dir / "local")), "sftp: no such file: No such file");
    EXPECT_FALSE(fs::exists(dir / "local")) << "no local file is created";

    // Not a regular file: refused before anything remote happens, and a FIFO does not hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(failure_of(rt, upload_file(client, dir / "fifo", dir / "r1")), "io: not a regular file");
    fs::create_directory(dir / "folder");
    EXPECT_EQ(failure_of(rt, upload_file(client, dir / "folder", dir / "r2")), "io: Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(dir / "r1"));
    EXPECT_FALSE(fs::exists(dir / "r2"));

    EXPECT_EQ(failure_of(rt, download_file(client, dir / "remote", dir / "no-such-dir/x")),
              "io: No such file or directory (os error 2)");
}

TEST_F(SftpServerTest, FolderOperations) {
    run(rt, remote_mkdir(client, dir / "d"));
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    EXPECT_NE(failure_of(rt, remote_mkdir(client, dir / "d")), "");
    write_file(dir / "d/x", "1");
    run(rt, remote_rename(client, dir / "d/x", dir / "d/y"));
    EXPECT_TRUE(fs::exists(dir / "d/y"));
    run(rt, remote_remove_file(client, dir / "d/y"));
    EXPECT_FALSE(fs::exists(dir / "d/y"));

    fs::create_directories(dir / "t/a/b");
    fs::create_directories(dir / "t/c");
    write_file(dir / "t/f", "");
    write_file(dir / "t/a/b/g", "");
    fs::create_directory_symlink(dir / "keep", dir / "t/link");
    fs::create_directory(dir / "keep");
    write_file(dir / "keep/k", "");
    run(rt, remote_remove_dir(client, dir / "t/"));
    EXPECT_FALSE(fs::exists(dir / "t"));
    EXPECT_TRUE(fs::exists(dir / "keep/k")) << "a link's target is not touched";
}

// A folder removal that the real server refuses part-way (an entry in a folder its user cannot
// change) names that entry and says how much of the tree went. Run as root, the server runs as
// nobody, so the refusal is the kernel's own.
TEST(SftpServerAsUser, FolderRemovalStoppedPartWayNamesTheEntryAndTheDeletedPart) {
    TempDir dir;
    const bool root = ::geteuid() == 0;
    const uid_t nobody = 65534;
    std::vector<std::string> argv{ssh::test::kSftpServer};
    if (root) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ssh::test::kSftpServer};
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    fs::create_directories(dir / "part/locked");
    for (const char* name : {"part/a", "part/b", "part/c", "part/locked/inside"}) write_file(dir / name, "x");
    if (root) {
        for (const char* name : {"part", "part/a", "part/b", "part/c", "part/locked", "part/locked/inside"})
            ASSERT_EQ(::chown((dir / name).c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod((dir / "part/locked").c_str(), 0555), 0);

    Runtime rt{2, 1};
    ssh::test::PipeOwner owner(argv);
    auto [client, why] = owner.open(rt.executor());
    ASSERT_TRUE(client) << why;
    EXPECT_EQ(failure_of(rt, remote_remove_dir(client, dir / "part")),
              "sftp: could not delete part/locked/inside: permission denied: Permission denied — 3 of 6 entries "
              "were deleted");
    EXPECT_FALSE(fs::exists(dir / "part/a"));
    EXPECT_TRUE(fs::exists(dir / "part/locked/inside"));

    // A folder the server cannot read stops the walk before anything is deleted, and is named.
    ASSERT_EQ(::chmod((dir / "part/locked").c_str(), 0), 0);
    EXPECT_EQ(failure_of(rt, remote_remove_dir(client, dir / "part")),
              "sftp: could not read part/locked: permission denied: Permission denied — nothing was deleted");
    EXPECT_TRUE(fs::exists(dir / "part/locked"));
    ::chmod((dir / "part/locked").c_str(), 0755);
}

TEST_F(SftpServerTest, ManyOperationsAtOnceOnOneClient) {
    std::string data = random_bytes(3 << 20, 9);
    write_file(dir / "src", data);
    for (int i = 0; i < 20; ++i) write_file(dir / ("n" + std::to_string(i)), "");
    using namespace asio::experimental::awaitable_operators;
    std::string src = dir / "src", d1 = dir / "d1", d2 = dir / "d2", u1 = dir / "u1", folder = dir.path.string();
    auto both = [&]() -> asio::awaitable<std::size_t> {
        auto [a, b, c, d] = co_await (download_file(client, src, d1) && download_file(client, src, d2) &&
                                      upload_file(client, src, u1) && remote_list(client, folder));
        EXPECT_GE(d.size(), 21u);
        co_return a + b + c;
    };
    EXPECT_EQ(run(rt, both()), 3 * data.size());
    EXPECT_TRUE(read_file(dir / "d1") == data && read_file(dir / "d2") == data && read_file(dir / "u1") == data);
}

TEST_F(SftpServerTest, DeadServerFailsInsteadOfHanging) {
    // A server that never answers: the request's time limit ends it.
    auto slow = std::make_unique<ssh::test::PipeOwner>();
    auto [c, why] = slow->open(rt.executor(), SftpOptions{std::chrono::milliseconds(300)});
    ASSERT_TRUE(c) << why;
    slow->pause_server();
    EXPECT_EQ(failure_of(rt, remote_home(c)), "sftp: request timed out");

    // A connection that ends in the middle of a copy that replaces a file: the copy fails, the old
    // file is kept byte for byte and the new one's temporary file is gone; later requests fail at once.
    std::string data = random_bytes(32 << 20, 3);
    write_file(dir / "big", data);
    const std::string old = random_bytes(18000, 4);
    write_file(dir / "part", old);
    auto copy = asio::co_spawn(rt.executor(), download_file(client, dir / "big", dir / "part"), asio::use_future);
    wait_for_temp(dir / "part", 1, copy);
    owner->kill_server();
    try {
        copy.get();
        ADD_FAILURE() << "the copy should fail";
    } catch (const SftpError& e) {
        EXPECT_EQ(e.kind(), SftpError::Kind::Io);
        EXPECT_NE(e.display().find("channel closed"), std::string::npos) << e.display();
    }
    EXPECT_TRUE(read_file(dir / "part") == old) << "the old file stays whole";
    EXPECT_FALSE(temp_beside(dir / "part")) << "the new file's temporary file is removed";
    EXPECT_TRUE(client->closed());
    EXPECT_NE(failure_of(rt, remote_home(client)).find("sftp: channel closed"), std::string::npos);
    owner.reset();  // the owner thread is gone; the client object still answers
    EXPECT_NE(failure_of(rt, remote_list(client, "/")), "");
}

// A copy over an existing target writes a new file beside it and takes the target's place only
// when whole: a link at the target is replaced itself (the file it points to is not touched), a
// replaced file's permission bits stay, and a folder at the target is refused and left alone.
TEST_F(SftpServerTest, AReplaceTakesTheLinksPlaceAndKeepsTheFilesMode) {
    write_file(dir / "src", "new contents");
    fs::create_directory(dir / "elsewhere");
    for (bool upload : {false, true}) {
        const fs::path side = dir / (upload ? "up" : "down");
        const std::string what = upload ? "upload" : "download";
        fs::create_directory(side);
        write_file(dir / "elsewhere/precious", "precious");
        fs::create_symlink(dir / "elsewhere/precious", side / "link");
        fs::create_symlink(dir / "elsewhere/nothing", side / "dangling");
        write_file(side / "script", "old");
        fs::permissions(side / "script", fs::perms(0750));
        fs::create_directory(side / "folder");
        write_file(side / "folder/x", "x");
        auto copy = [&](const fs::path& target) {
            return upload ? upload_file(client, dir / "src", target) : download_file(client, dir / "src", target);
        };
        for (const char* name : {"link", "dangling", "script"}) {
            EXPECT_EQ(run(rt, copy(side / name)), 12u) << what << " " << name;
            EXPECT_EQ(fs::symlink_status(side / name).type(), fs::file_type::regular) << what << " " << name;
            EXPECT_EQ(read_file(side / name), "new contents") << what << " " << name;
        }
        EXPECT_EQ(read_file(dir / "elsewhere/precious"), "precious") << what;
        EXPECT_FALSE(fs::exists(dir / "elsewhere/nothing")) << what;
        EXPECT_EQ(fs::status(side / "script").permissions(), fs::perms(0750)) << what;
        EXPECT_EQ(failure_of(rt, copy(side / "folder")),
                  upload ? "sftp: " + (side / "folder").string() + " is a folder" : "io: Is a directory (os error 21)")
            << what;
        EXPECT_EQ(read_file(side / "folder/x"), "x") << what;
        run(rt, remote_home(client));  // the server has handled every request sent before
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(side)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"dangling", "folder", "link", "script"})) << what << ": no temporary file left";
    }
}

// A download over a local file keeps its group and bits; a read-only file is not replaced; a kept
// target is never replaced, not even one made while the copy ran (the last step does not replace).
TEST_F(SftpServerTest, ADownloadKeepsTheLocalFilesGroupAndNeverReplacesAKeptOne) {
    const std::string big = random_bytes(8 << 20, 11);
    write_file(dir / "src", "new contents");
    write_file(dir / "big", big);
    struct Case {
        const char* what;
        std::optional<unsigned> old_mode;
        IfTargetExists if_exists;
        std::string error;  // "" when it is copied
        unsigned mode;
        bool made_meanwhile = false;
    } const cases[] = {
        {"a group-shared 0640 file", 0640, IfTargetExists::Replace, "", 0640},
        {"a read-only file", 0444, IfTargetExists::Replace, "is read-only: it was not replaced", 0444},
        {"kept", 0640, IfTargetExists::Keep, "exists already: skipped, left as it is", 0640},
        {"kept, none there", std::nullopt, IfTargetExists::Keep, "", 0644},
        {"kept, made meanwhile", std::nullopt, IfTargetExists::Keep, "exists already: skipped, left as it is", 0640, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        const fs::path target = dir / ("t" + std::to_string(row++));
        if (c.old_mode) {
            write_file(target, "old");
            ASSERT_EQ(::chown(target.c_str(), ::geteuid(), 4242), 0);
            ASSERT_EQ(::chmod(target.c_str(), *c.old_mode), 0);
        }
        std::string failure;
        if (c.made_meanwhile) {
            auto copy = asio::co_spawn(rt.executor(), download_file(client, dir / "big", target, 0644, c.if_exists),
                                       asio::use_future);
            wait_for_temp(target, 1, copy);
            write_file(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            try {
                copy.get();
            } catch (const SftpError& e) {
                failure = e.display();
            }
        } else {
            failure = failure_of(rt, download_file(client, dir / "src", target, 0644, c.if_exists));
        }
        if (c.error.empty()) {
            EXPECT_EQ(failure, "") << c.what;
        } else {
            EXPECT_NE(failure.find(c.error), std::string::npos) << c.what << ": " << failure;
        }
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0) << c.what;
        EXPECT_EQ(read_file(target), c.error.empty() ? "new contents" : "old") << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
        if (c.old_mode) {
            EXPECT_EQ(st.st_gid, 4242u) << c.what;
        }
        EXPECT_FALSE(temp_beside(target)) << c.what;
    }
}

// An upload told its target was seen absent opens its new file without a look; a target there
// after all (made after the folder was listed) is met at the commit as the look would have met it:
// a file keeps its group and bits, a read-only file or a folder is refused, a kept one is kept.
TEST_F(SftpServerTest, AnUploadToATargetSeenAbsentMeetsOneMadeMeanwhile) {
    write_file(dir / "src", "new contents");
    const std::function<void()> nothing;
    auto upload_seen_absent = [&](const fs::path& target, IfTargetExists if_exists) -> asio::awaitable<std::uint64_t> {
        UploadOpen open((dir / "src").string());
        open.send_open(client, target.string(), if_exists, TargetSeen::Absent);
        co_return co_await upload_opened(std::move(open), nothing, nothing);
    };
    struct Case {
        const char* what;
        std::optional<unsigned> old_mode;  // a file there, with these bits; none: nothing there
        bool folder;
        IfTargetExists if_exists;
        std::string error;  // "" when it is copied
        unsigned mode;  // 0: a new file's, as the server makes one
    } const cases[] = {
        {"nothing there", std::nullopt, false, IfTargetExists::Replace, "", 0},
        {"a group-shared 0640 file", 0640, false, IfTargetExists::Replace, "", 0640},
        {"a read-only file", 0444, false, IfTargetExists::Replace, "is read-only: it was not replaced", 0444},
        {"a folder", std::nullopt, true, IfTargetExists::Replace, "is a folder", 0755},
        {"kept", 0640, false, IfTargetExists::Keep, "exists already: skipped, left as it is", 0640},
        {"kept, nothing there", std::nullopt, false, IfTargetExists::Keep, "", 0},
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);  // the server's, inherited
    int row = 0;
    for (const auto& c : cases) {
        const fs::path target = dir / ("s" + std::to_string(row++));
        if (c.folder) {
            fs::create_directory(target);
            ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
        } else if (c.old_mode) {
            write_file(target, "old");
            ASSERT_EQ(::chown(target.c_str(), ::geteuid(), 4242), 0);
            ASSERT_EQ(::chmod(target.c_str(), *c.old_mode), 0);
        }
        const std::string failure = failure_of(rt, upload_seen_absent(target, c.if_exists));
        if (c.error.empty()) {
            EXPECT_EQ(failure, "") << c.what;
        } else {
            EXPECT_NE(failure.find(c.error), std::string::npos) << c.what << ": " << failure;
        }
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.mode != 0 ? c.mode : 0666 & ~mask) << c.what;
        if (!c.folder) {
            EXPECT_EQ(read_file(target), c.error.empty() ? "new contents" : "old") << c.what;
        }
        if (c.old_mode) {
            EXPECT_EQ(st.st_gid, 4242u) << c.what;
        }
        run(rt, remote_home(client));  // the server has handled every request sent before
        EXPECT_FALSE(temp_beside(target)) << c.what;
        EXPECT_FALSE(ostrel::test::aside_beside(target)) << c.what;
    }
}

// One writer per target: while a copy writes a target, a second copy to it (however the path is
// spelled) is refused and the first ends whole; once it has ended, the target takes copies again.
TEST_F(SftpServerTest, TwoCopiesToOneTargetNeverInterleave) {
    const std::string big = random_bytes(8 << 20, 5), other = random_bytes(100000, 6);
    write_file(dir / "big", big);
    write_file(dir / "other", other);
    for (bool upload : {false, true}) {
        const fs::path target = dir / (upload ? "remote-target" : "local-target");
        const std::string spelled = upload ? dir.path.string() + "//remote-target" : dir.path.string() + "/./local-target";
        auto copy = [&](const fs::path& from, const std::string& to) {
            return upload ? upload_file(client, from, to) : download_file(client, from, to);
        };
        auto first = asio::co_spawn(rt.executor(), copy(dir / "big", target), asio::use_future);
        wait_for_temp(target, 1, first);
        owner->pause_server();  // the first copy surely runs while the second starts
        ASSERT_NE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the first copy ended too soon";
        EXPECT_EQ(failure_of(rt, copy(dir / "other", spelled)), "io: another copy is writing " + spelled);
        owner->resume_server();
        EXPECT_EQ(first.get(), big.size());
        EXPECT_TRUE(read_file(target) == big) << "the target is the first copy's, whole";
        EXPECT_EQ(run(rt, copy(dir / "other", spelled)), other.size());
        EXPECT_TRUE(read_file(target) == other);
    }
}

// A local file cut short while it is uploaded fails the upload naming it; the remote file it was
// to replace stays as it was, and the temporary file is removed.
TEST_F(SftpServerTest, AnUploadWhoseSourceShrankFails) {
    {
        int fd = ::open((dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(::ftruncate(fd, 128 << 20), 0);
        ::close(fd);
    }
    write_file(dir / "remote", "old");
    auto up = asio::co_spawn(rt.executor(), upload_file(client, dir / "big", dir / "remote"), asio::use_future);
    wait_for_temp(dir / "remote", 1 << 20, up);
    ASSERT_EQ(::truncate((dir / "big").c_str(), 1 << 20), 0);
    try {
        up.get();
        ADD_FAILURE() << "the upload should fail";
    } catch (const SftpError& e) {
        EXPECT_TRUE(e.display().starts_with("io: " + (dir / "big").string() + " ended after ")) << e.display();
        EXPECT_TRUE(e.display().ends_with(" of the 134217728 bytes it held when the copy began")) << e.display();
    }
    run(rt, remote_home(client));
    EXPECT_EQ(read_file(dir / "remote"), "old");
    EXPECT_FALSE(temp_beside(dir / "remote"));
}

// A replace against OpenSSH's own server, run as another user (nobody, also in group 4242) with
// its options, beside a colleague (uid 5556, in group 4242 too): a new file gets the mode the
// server gives one; a replaced file of the user's keeps its group and bits, changed only where the
// new file's differ, or is left as it was where the server refuses a change it needs; a read-only
// file, a colleague's file the user may not write, a colleague's file in a sticky folder and a
// folder that takes no new file are refused, never written in place; a refused posix-rename falls
// back to the steps; a kept target is kept. Nothing hidden or aside is left behind, and a refused
// file keeps its owner, group, bits and bytes.
TEST(SftpOtherUser, AReplaceKeepsWhatMadeTheFileTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
    constexpr unsigned kUser = 65534, kShared = 4242, kOther = 5555, kColleague = 5556;
    struct Folder {
        unsigned owner, group, mode;
    };
    const Folder users{kUser, kUser, 0755}, roots{0, 0, 0755}, group_shared{0, kShared, 0775},
        sticky{0, kShared, 01775};
    struct Case {
        const char* what;
        std::vector<std::string> flags;
        std::optional<unsigned> old_mode;  // the target there before, with this mode
        unsigned old_group = 0;
        std::string error;  // a part of the error; "" when it is copied
        unsigned mode;      // the target's mode afterwards
        unsigned group;     // and its group
        Folder folder = {kUser, kUser, 0755};
        unsigned old_owner = kUser;
        IfTargetExists if_exists = IfTargetExists::Replace;
    };
    const std::string left = "was left as it was", read_only = "is read-only: it was not replaced",
                      sticky_refusal = "is another user's, in a folder where only a file's owner may replace it";
    const std::string no_group = "could not keep what the old one had, so", setstat = "setstat,fsetstat";
    const Case cases[] = {
        {"-u 077, a new file", {"-u", "077"}, std::nullopt, 0, "", 0600, kUser},
        {"-u 022, a new file", {"-u", "022"}, std::nullopt, 0, "", 0644, kUser},
        {"-u 077 over a 0644 file", {"-u", "077"}, 0644, kUser, "", 0644, kUser},
        {"a group-shared 0640 page", {}, 0640, kShared, "", 0640, kShared},
        {"a group the user is not in", {}, 0660, kOther, "its group (5555): permission denied", 0660, kOther},
        {"setstat refused, a new file", {"-u", "022", "-P", setstat}, std::nullopt, 0, "", 0644, kUser},
        {"setstat refused over a file that needs none", {"-u", "022", "-P", setstat}, 0644, kUser, "", 0644, kUser},
        {"setstat refused over a group-shared file", {"-u", "022", "-P", setstat}, 0640, kShared, no_group, 0640,
         kShared},
        {"setstat refused, -u 077 over a 0644 file", {"-u", "077", "-P", setstat}, 0644, kUser, no_group, 0644, kUser},
        {"a read-only file", {}, 0444, kUser, read_only, 0444, kUser},
        {"posix-rename refused over a file", {"-P", "posix-rename"}, 0640, kShared, "", 0640, kShared},
        {"posix-rename refused, a new file", {"-u", "022", "-P", "posix-rename"}, std::nullopt, 0, "", 0644, kUser},
        {"a folder that takes no new file", {}, 0666, kUser, "never written in place, so it " + left, 0666, kUser,
         roots},
        {"kept", {}, 0644, kUser, "exists already: skipped, left as it is", 0644, kUser, users, kUser,
         IfTargetExists::Keep},
        {"a colleague's 0644 file in a group folder", {}, 0644, kShared, read_only, 0644, kShared, group_shared,
         kColleague},
        {"the same, posix-rename refused", {"-P", "posix-rename"}, 0644, kShared, read_only, 0644, kShared,
         group_shared, kColleague},
        {"a colleague's 0664 file in a group folder", {"-u", "022"}, 0664, kShared, "", 0664, kShared, group_shared,
         kColleague},
        {"a colleague's 0664 file in a sticky folder", {}, 0664, kShared, sticky_refusal, 0664, kShared, sticky,
         kColleague},
        {"the same, posix-rename refused", {"-P", "posix-rename"}, 0664, kShared, sticky_refusal, 0664, kShared,
         sticky, kColleague},
        {"the user's own file in a sticky folder", {"-u", "022"}, 0644, kUser, "", 0644, kUser, sticky},
    };
    Runtime rt{2, 1};
    TempDir top;
    ASSERT_EQ(::chmod(top.path.c_str(), 0755), 0);
    write_file(top / "src", "new contents");
    ASSERT_EQ(::chmod((top / "src").c_str(), 0644), 0);
    int row = 0;
    for (const auto& c : cases) {
        const fs::path folder = top / ("f" + std::to_string(row++)), target = folder / "page";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.folder.owner, c.folder.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder.mode), 0);
        if (c.old_mode) {
            write_file(target, "old");
            ASSERT_EQ(::chown(target.c_str(), c.old_owner, c.old_group), 0);
            ASSERT_EQ(::chmod(target.c_str(), *c.old_mode), 0);
        }
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(kUser),
                                      "--regid=" + std::to_string(kUser),
                                      "--groups=" + std::to_string(kUser) + "," + std::to_string(kShared),
                                      ssh::test::kSftpServer};
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        ssh::test::PipeOwner owner(argv);
        auto [client, why] = owner.open(rt.executor());
        ASSERT_TRUE(client) << c.what << ": " << why;
        std::string failure;
        bool not_replaced = false;
        try {
            run(rt, upload_file(client, top / "src", target, c.if_exists));
        } catch (const TargetNotReplaced& e) {
            failure = e.display();
            not_replaced = true;
        } catch (const SftpError& e) {
            failure = e.display();
        }
        if (c.error.empty()) {
            EXPECT_EQ(failure, "") << c.what;
        } else {
            EXPECT_NE(failure.find(c.error), std::string::npos) << c.what << ": " << failure;
            const bool refusal = c.error == read_only || c.error == sticky_refusal || c.error == no_group ||
                                 c.error.starts_with("its group");
            EXPECT_EQ(not_replaced, refusal) << c.what << ": a file that may not be replaced is told apart";
        }
        run(rt, remote_home(client));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0) << c.what;
        EXPECT_EQ(read_file(target), c.error.empty() ? "new contents" : "old") << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
        EXPECT_EQ(st.st_gid, c.group) << c.what;
        if (!c.error.empty() && c.old_mode) {
            EXPECT_EQ(st.st_uid, c.old_owner) << c.what;
        }
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"page"}) << c.what << ": nothing hidden or aside is left";
    }
}

// The local twin, as another user (nobody, also in group 4242) beside a colleague (uid 5556): a
// download refuses a colleague's file the user may not write and a colleague's writable file in a
// sticky folder before it makes anything, and takes the user's own file there.
TEST(SftpOtherUser, ALocalReplaceRefusesWhatTheUserMayNotReplace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr unsigned kUser = 65534, kShared = 4242, kColleague = 5556;
    struct Case {
        const char* what;
        unsigned folder_mode, owner, mode;
        const char* error;  // "" when it may be replaced
    };
    const Case cases[] = {
        {"a colleague's 0644 file, a 0775 folder", 0775, kColleague, 0644, "is read-only: it was not replaced"},
        {"a colleague's 0664 file, a sticky folder", 01775, kColleague, 0664,
         "is another user's, in a folder where only a file's owner may replace it: it was left as it was"},
        {"the user's own file, a sticky folder", 01775, kUser, 0644, ""},
        {"a colleague's 0664 file, a 0775 folder", 0775, kColleague, 0664, ""},
    };
    TempDir top;
    ASSERT_EQ(::chmod(top.path.c_str(), 0755), 0);
    int row = 0;
    for (const auto& c : cases) {
        const fs::path folder = top / ("f" + std::to_string(row++)), target = folder / "page";
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, kShared), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        write_file(target, "old");
        ASSERT_EQ(::chown(target.c_str(), c.owner, kShared), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            const gid_t groups[] = {kUser, kShared};
            std::string said = "could not become the user";
            if (::setgroups(2, groups) == 0 && ::setresgid(kUser, kUser, kUser) == 0 &&
                ::setresuid(kUser, kUser, kUser) == 0) {
                try {
                    LocalReplacement made(target.string(), 0666);
                    said = "";
                } catch (const TargetNotReplaced& e) {
                    said = e.why();
                } catch (const SftpError& e) {
                    said = "other: " + e.display();
                }
            }
            (void)!::write(pipe_fds[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        std::string said;
        char buf[512];
        for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(said, *c.error ? std::string("it ") + c.error : "") << c.what;
        EXPECT_EQ(read_file(target), "old") << c.what;
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{"page"}) << c.what << ": nothing is left";
    }
}

TEST(SftpStart, ProgramThatIsNoServer) {
    Runtime rt{1, 1};
    ssh::test::PipeOwner owner({"/bin/true"});
    auto [c, why] = owner.open(rt.executor(), SftpOptions{std::chrono::milliseconds(2000)});
    EXPECT_FALSE(c);
    EXPECT_NE(why.find("channel closed"), std::string::npos) << why;

    ssh::test::PipeOwner silent({"/bin/sleep", "30"});
    auto [c2, why2] = silent.open(rt.executor(), SftpOptions{std::chrono::milliseconds(200)});
    EXPECT_FALSE(c2);
    EXPECT_EQ(why2, "no version answer from the server");
}

// --- a scripted server, for orders that a real server does not make visible -------------------

namespace {

// Answers requests from a small in-memory tree and records every request as "TYPE path".
class ScriptedServer : public SftpTransport {
public:
    std::shared_ptr<SftpSink> sink;
    std::vector<std::string> log;
    std::map<std::string, std::vector<sftp::NameEntry>> folders;  // path -> entries per READDIR answer
    std::map<std::string, std::vector<std::vector<sftp::NameEntry>>> answers;  // optional split answers
    std::set<std::string> failing_removes;
    bool realpath_empty = false;
    std::map<std::string, std::string> files;             // path -> contents, read through OPEN/READ
    std::map<std::string, std::uint64_t> stated_sizes;     // path -> size STAT reports (else no STAT)
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;  // every READ's offset and length
    std::size_t endless_pages = 0;  // READDIR answers of 100 names before the EOF, for every folder
    std::size_t endless_name_size = 0;  // their names padded to this many bytes
    std::optional<std::vector<sftp::NameEntry>> every_folder;  // what a folder not in `folders` lists
    std::size_t readdirs = 0;
    bool offer_posix_rename = false;  // named in the version answer, and then taken
    bool deny_new_files = false;      // a folder where no file may be made
    bool refuse_posix_rename = false;  // offered, then refused (as a server told to refuse it)
    bool refuse_setstat = false;
    bool hold_fsetstat_answers = false;  // answered only at release_held(), after the close's answer
    std::atomic<bool> close_answered{false};
    std::set<std::string> unwritable;  // files the server's user may not write
    std::map<std::string, std::uint32_t> modes;   // path -> LSTAT permissions (else 0100644)
    std::map<std::string, std::uint32_t> groups;  // path -> LSTAT gid (else none given)
    std::map<std::string, std::uint32_t> owners;  // path -> LSTAT uid where a gid is given (else 1000)
    std::uint32_t umask = 022;                    // what a new file's mode loses
    std::optional<std::uint32_t> new_file_group;  // the group a new file gets (else none given)
    std::map<std::string, sftp::Attrs> stat_attrs;  // path -> what STAT says
    std::map<std::string, std::string> made_at_open;  // a file someone makes when an OPEN arrives
    int cut_after_renames = -1;  // the connection ends right after this many renames were done
    std::function<void()> on_rename;  // runs as a rename arrives
    std::function<void()> on_create;  // runs as an OPEN that may make a file arrives
    std::vector<std::string> file_log;  // what an upload asks of `files`, in order

    // Runs fn at once, unless a posted closure is running: then, like an owner thread, after it
    // (an answer's completion may send the next request).
    bool post(std::function<void()> fn) override {
        {
            std::lock_guard lk(queue_mu_);
            queued_.push_back(std::move(fn));
            if (running_) return true;
            running_ = true;
        }
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lk(queue_mu_);
                if (queued_.empty()) {
                    running_ = false;
                    return true;
                }
                next = std::move(queued_.front());
                queued_.pop_front();
            }
            std::lock_guard lk(mu_);
            next();
            flush_locked();
            if (cut_ && !closed_) {
                closed_ = true;
                sink->on_closed("cut");
            }
        }
    }
    void write(std::string bytes) override {
        if (cut_) return;
        // A batch of requests arrives in one write.
        for (std::string_view all(bytes); all.size() >= 4;) {
            std::size_t len = 4 + ((std::size_t{static_cast<std::uint8_t>(all[0])} << 24) |
                                   (std::size_t{static_cast<std::uint8_t>(all[1])} << 16) |
                                   (std::size_t{static_cast<std::uint8_t>(all[2])} << 8) |
                                   static_cast<std::uint8_t>(all[3]));
            handle(all.substr(0, len));
            all.remove_prefix(std::min(len, all.size()));
        }
    }
    void handle(std::string_view b) {
        auto u32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
            return v;
        };
        auto type = static_cast<std::uint8_t>(b[4]);
        if (type == sftp::kInit) {
            sftp::Writer w(sftp::kVersion);
            w.u32(3);
            if (offer_posix_rename) w.str(sftp::kPosixRename).str("1");
            return reply(w.finish());
        }
        std::uint32_t id = u32(5);
        std::string arg(b.substr(13, u32(9)));
        // The string that follows the first one.
        auto second = [&](std::size_t at) { return std::string(b.substr(at + 4, u32(at))); };
        auto ok = [&] { reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kOk).str("").str("").finish()); };
        auto failure = [&] { reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kFailure).str("").str("").finish()); };
        auto move = [&](const std::string& from, const std::string& to) {
            if (on_rename) on_rename();
            if (!files.count(from)) return failure();
            files[to] = std::move(files[from]);
            files.erase(from);
            for (auto* m : {&modes, &groups})
                if (m->count(from)) {
                    (*m)[to] = (*m)[from];
                    m->erase(from);
                }
            if (cut_after_renames >= 0 && --cut_after_renames < 0) {
                cut_ = true;  // done, and no answer comes
                return;
            }
            ok();
        };
        switch (type) {
            case sftp::kLstat: {
                file_log.push_back("lstat " + arg);
                if (!files.count(arg))
                    return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kNoSuchFile).str("").str("").finish());
                sftp::Attrs a;
                a.size = files[arg].size();
                a.permissions = modes.count(arg) ? modes[arg] : 0100644;
                if (groups.count(arg)) {
                    a.uid = owners.count(arg) ? owners[arg] : 1000;
                    a.gid = groups[arg];
                }
                return reply(sftp::Writer(sftp::kAttrs).u32(id).attrs(a).finish());
            }
            case sftp::kWrite: {
                const std::size_t at = 13 + arg.size();
                const std::uint64_t off = (std::uint64_t{u32(at)} << 32) | u32(at + 4);
                const std::string data = second(at + 8);
                std::string& f = files[arg];
                if (f.size() < off + data.size()) f.resize(off + data.size());
                f.replace(off, data.size(), data);
                return ok();
            }
            case sftp::kFsetstat: {
                const std::size_t at = 13 + arg.size();
                const std::uint32_t flags = u32(at);
                char text[64];
                if (flags & sftp::kAttrUidGid) std::snprintf(text, sizeof text, "fsetstat group %u", u32(at + 8));
                else std::snprintf(text, sizeof text, "fsetstat %04o", u32(at + 4));
                file_log.push_back(text);
                std::string answer =
                    sftp::Writer(sftp::kStatus).u32(id).u32(refuse_setstat ? sftp::kPermissionDenied : sftp::kOk).str("").str("").finish();
                if (hold_fsetstat_answers) held_ += answer;
                else reply(std::move(answer));
                return;
            }
            case sftp::kRename: {
                const std::string to = second(13 + arg.size());
                file_log.push_back("rename " + arg + " " + to);
                if (files.count(to)) return failure();  // a plain rename does not replace
                return move(arg, to);
            }
            case sftp::kExtended: {
                if (!offer_posix_rename || arg != sftp::kPosixRename) break;
                const std::size_t at = 13 + arg.size();
                const std::string from = second(at), to = second(at + 4 + from.size());
                file_log.push_back("posix-rename " + from + " " + to);
                if (refuse_posix_rename)
                    return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kPermissionDenied).str("").str("").finish());
                return move(from, to);
            }
            case sftp::kRealpath: {
                sftp::Writer w(sftp::kName);
                w.u32(id).u32(realpath_empty ? 0 : 1);
                if (!realpath_empty) w.str("/home/u").str("").attrs({});
                return reply(w.finish());
            }
            case sftp::kOpendir:
                log.push_back("list " + arg);
                pages_[arg] = answers.count(arg)                      ? answers[arg]
                              : folders.count(arg) || !every_folder ? std::vector<std::vector<sftp::NameEntry>>{folders[arg]}
                                                                    : std::vector<std::vector<sftp::NameEntry>>{*every_folder};
                return reply(sftp::Writer(sftp::kHandle).u32(id).str(arg).finish());
            case sftp::kReaddir: {
                ++readdirs;
                if (endless_pages > 0) {
                    if (readdirs > endless_pages)
                        return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kEof).str("").str("").finish());
                    sftp::Writer w(sftp::kName);
                    w.u32(id).u32(100);
                    for (int i = 0; i < 100; ++i) {
                        std::string name = "f" + std::to_string(readdirs) + "-" + std::to_string(i);
                        name.resize(std::max(name.size(), endless_name_size), 'n');
                        w.str(name).str(std::string(900, 'l')).attrs({});
                    }
                    return reply(w.finish());
                }
                auto& pages = pages_[arg];
                if (pages.empty()) return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kEof).str("").str("").finish());
                sftp::Writer w(sftp::kName);
                w.u32(id).u32(static_cast<std::uint32_t>(pages.front().size()));
                for (auto& e : pages.front()) w.str(e.filename).str(e.longname).attrs(e.attrs);
                pages.erase(pages.begin());
                return reply(w.finish());
            }
            case sftp::kClose:
                ok();
                close_answered = true;
                return;
            case sftp::kStat: {
                file_log.push_back("stat " + arg);
                if (auto at = stat_attrs.find(arg); at != stat_attrs.end())
                    return reply(sftp::Writer(sftp::kAttrs).u32(id).attrs(at->second).finish());
                auto it = stated_sizes.find(arg);
                if (it == stated_sizes.end()) break;
                sftp::Attrs a;
                a.size = it->second;
                return reply(sftp::Writer(sftp::kAttrs).u32(id).attrs(a).finish());
            }
            case sftp::kOpen: {
                const std::uint32_t pflags = u32(13 + arg.size());
                if ((pflags & sftp::kFxfWrite) && !(pflags & sftp::kFxfCreat)) {
                    // Written as it stands: never made, never cut.
                    file_log.push_back("open-write " + arg);
                    if (!files.count(arg))
                        return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kNoSuchFile).str("").str("").finish());
                    if (unwritable.count(arg))
                        return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kPermissionDenied).str("").str("").finish());
                } else if (pflags & sftp::kFxfWrite) {
                    const std::uint32_t attr_flags = u32(13 + arg.size() + 4);
                    char mode[8] = "";
                    std::uint32_t asked = 0666;
                    if (attr_flags & sftp::kAttrPermissions) {
                        asked = u32(13 + arg.size() + 8);
                        std::snprintf(mode, sizeof mode, " %04o", asked);
                    }
                    file_log.push_back("open " + arg + mode);
                    if (on_create) on_create();
                    for (auto& [path, contents] : made_at_open) files[path] = contents;
                    made_at_open.clear();
                    if ((pflags & sftp::kFxfExcl) && files.count(arg)) return failure();
                    if ((pflags & sftp::kFxfCreat) && deny_new_files)
                        return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kPermissionDenied).str("").str("").finish());
                    if (pflags & sftp::kFxfTrunc) files[arg].clear();
                    if (!files.count(arg)) {
                        modes[arg] = 0100000 | (asked & 0777 & ~umask);
                        if (new_file_group) groups[arg] = *new_file_group;
                    }
                    files[arg];
                }
                return reply(sftp::Writer(sftp::kHandle).u32(id).str(arg).finish());
            }
            case sftp::kRead: {
                std::size_t at = 13 + arg.size();
                std::uint64_t off = (std::uint64_t{u32(at)} << 32) | u32(at + 4);
                std::uint32_t len = u32(at + 8);
                reads.emplace_back(off, len);
                const std::string& data = files[arg];
                if (off >= data.size())
                    return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kEof).str("").str("").finish());
                return reply(sftp::Writer(sftp::kData).u32(id).str(std::string_view(data).substr(off, len)).finish());
            }
            case sftp::kRemove:
                log.push_back("remove " + arg);
                file_log.push_back("remove " + arg);
                files.erase(arg);
                if (failing_removes.count(arg))
                    return reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kPermissionDenied).str("denied").str("").finish());
                return ok();
            case sftp::kRmdir: log.push_back("rmdir " + arg); return ok();
            default: break;
        }
        reply(sftp::Writer(sftp::kStatus).u32(id).u32(sftp::kOpUnsupported).str("").str("").finish());
    }
    void close() override {}

    void flush() {
        std::lock_guard lk(mu_);
        flush_locked();
    }
    // Sends the answers held back (hold_fsetstat_answers), as a server's own thread would.
    void release_held() {
        post([this] {
            out_ += held_;
            held_.clear();
        });
    }

private:
    void reply(std::string p) { out_ += p; }
    void flush_locked() {
        if (!sink || out_.empty()) return;
        std::string o;
        o.swap(out_);
        sink->on_data(std::span(reinterpret_cast<const std::uint8_t*>(o.data()), o.size()));
    }
    std::mutex mu_;
    std::mutex queue_mu_;
    std::deque<std::function<void()>> queued_;
    bool running_ = false;
    std::string out_;
    std::string held_;
    std::map<std::string, std::vector<std::vector<sftp::NameEntry>>> pages_;
    bool cut_ = false;
    bool closed_ = false;
};

sftp::NameEntry file(std::string n) {
    sftp::NameEntry e;
    e.filename = std::move(n);
    e.attrs.permissions = 0100644;
    return e;
}
sftp::NameEntry folder(std::string n) {
    sftp::NameEntry e;
    e.filename = std::move(n);
    e.attrs.permissions = 040755;
    return e;
}

struct Scripted {
    Runtime rt{1, 1};
    std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
    Client client;
    explicit Scripted(SftpOptions options = {}, bool offer_posix_rename = false) {
        server->offer_posix_rename = offer_posix_rename;
        std::promise<Client> p;
        server->sink = SftpClient::start(server, rt.executor(), options, [&p](Client c, std::string) { p.set_value(c); });
        server->flush();
        client = p.get_future().get();
    }
};

}  // namespace

TEST(SftpScripted, ListingGathersLaterAnswersFirst) {
    Scripted s;
    s.server->answers["/d"] = {{file("B.txt"), file("x"), file(".")}, {file("b.txt"), folder("z"), file("..")}, {}};
    auto list = run(s.rt, remote_list(s.client, "/d"));
    std::vector<std::string> names;
    for (auto& e : list) names.push_back(e.name);
    // Gathered: b.txt z B.txt x; the folder first, then the equal keys in gathered order.
    EXPECT_EQ(names, (std::vector<std::string>{"z", "b.txt", "B.txt", "x"}));
}

TEST(SftpScripted, ListingBoundsStopOnlyAListingThatDoesNotEnd) {
    // Answers of 100 names, each with a long name of 900 bytes that the listing does not keep; the
    // end comes after `pages` answers. Only the entries kept count against the bounds, and the
    // error names the bound that was hit.
    struct Case {
        const char* what;
        std::size_t max_names, max_bytes;
        std::size_t pages, name_size;
        std::string error;  // "" when it lists
    };
    const std::size_t MiB = std::size_t{1} << 20;
    const Case cases[] = {
        {"past the names", 1'000, 256 * MiB, 200, 0, "sftp: the server's folder listing did not end within 1000 names"},
        {"past the bytes", 1'000'000, MiB, 200, 0, "sftp: the server's folder listing did not end within 1 MiB"},
        {"long names not kept", 1'000'000, MiB, 150, 0, ""},
        {"a finished folder of 400,000 long names", 1'000'000, 256 * MiB, 4'000, 237, ""},
    };
    for (const auto& c : cases) {
        SftpOptions bounded;
        bounded.listing_max_names = c.max_names;
        bounded.listing_max_bytes = c.max_bytes;
        Scripted s(bounded);
        s.server->endless_pages = c.pages;
        s.server->endless_name_size = c.name_size;
        if (c.error.empty()) {
            auto list = run(s.rt, remote_list(s.client, "/d"));
            EXPECT_EQ(list.size(), c.pages * 100) << c.what;
            if (c.name_size > 0) {
                EXPECT_EQ(list.front().name.size(), c.name_size) << c.what;
            }
        } else {
            EXPECT_EQ(failure_of(s.rt, remote_list(s.client, "/d")), c.error) << c.what;
            EXPECT_LT(s.server->readdirs, c.pages) << c.what << ": stopped before the end";
        }
    }
}

TEST(SftpScripted, HomeWithoutNameFails) {
    Scripted s;
    EXPECT_EQ(run(s.rt, remote_home(s.client)), "/home/u");
    s.server->realpath_empty = true;
    EXPECT_EQ(failure_of(s.rt, remote_home(s.client)), "sftp: the server's real path answer holds no name");
}

TEST(SftpScripted, TreeRemovalOrderAndPartialFailure) {
    Scripted s;
    s.server->folders["a"] = {folder("b"), folder("c"), file("f")};
    s.server->folders["a/b"] = {file("x")};
    s.server->folders["a/c"] = {file("y"), file("z")};
    run(s.rt, remote_remove_dir(s.client, "a"));
    // The whole tree is walked before anything goes; then the files folder by folder, the folders last.
    EXPECT_EQ(s.server->log, (std::vector<std::string>{"list a", "list a/c", "list a/b", "list a", "remove a/f",
                                                       "list a/b", "remove a/b/x", "list a/c", "remove a/c/y",
                                                       "remove a/c/z", "rmdir a/c", "rmdir a/b", "rmdir a"}));

    s.server->log.clear();
    s.server->folders["q/"] = {file("x")};
    run(s.rt, remote_remove_dir(s.client, "q/"));
    EXPECT_EQ(s.server->log, (std::vector<std::string>{"list q/", "list q/", "remove q/x", "rmdir q/"}));

    s.server->log.clear();
    s.server->failing_removes = {"a/c/z"};
    EXPECT_EQ(failure_of(s.rt, remote_remove_dir(s.client, "a")),
              "sftp: could not delete a/c/z: permission denied: denied — 3 of 7 entries were deleted");
    EXPECT_EQ(s.server->log, (std::vector<std::string>{"list a", "list a/c", "list a/b", "list a", "remove a/f",
                                                       "list a/b", "remove a/b/x", "list a/c", "remove a/c/y",
                                                       "remove a/c/z"}))
        << "no folder is removed after a failed removal";

    // A tree deeper than the 64 levels of old is removed whole: every file and every folder.
    s.server->log.clear();
    s.server->failing_removes.clear();
    std::string level = "deep";
    for (int i = 0; i < 67; ++i) {
        s.server->folders[level] = {folder("n"), file("f")};
        level += "/n";
    }
    s.server->folders[level] = {file("f")};
    run(s.rt, remote_remove_dir(s.client, "deep"));
    std::size_t removed = 0, rmdirs = 0;
    for (const auto& line : s.server->log) {
        removed += line.rfind("remove ", 0) == 0;
        rmdirs += line.rfind("rmdir ", 0) == 0;
    }
    EXPECT_EQ(removed, 68u);
    EXPECT_EQ(rmdirs, 68u);
    EXPECT_EQ(s.server->log.back(), "rmdir deep");
}

// A tree removal stops at the depth bound and at the bound on the folder paths it holds before it
// removes anything, file or folder, and its memory stays bounded however the server's folders go on.
// A deep tree that stays within the bound (past the 64 levels of old) is removed whole.
TEST(SftpScripted, TreeRemovalStopsAtItsBounds) {
    std::vector<sftp::NameEntry> wide;
    for (int i = 0; i < 100; ++i) wide.push_back(folder(std::string(900, 'w') + std::to_string(i)));
    std::string deep = "d";
    for (std::size_t level = 1; level <= kFolderWalkMaxDepth; ++level) deep += "/a";
    struct Case {
        const char* what;
        std::vector<sftp::NameEntry> every_folder;
        std::string error;
        std::size_t listings;
        std::size_t max_bytes;
    } const cases[] = {
        {"folders that nest without end", {folder("a"), file("f")},
         "sftp: folder tree is deeper than 4096 levels: " + deep, kFolderWalkMaxDepth, SftpOptions{}.tree_max_path_bytes},
        {"folders that hold ever longer paths", wide, "sftp: the folder tree holds more than 1 MiB of folder paths", 0,
         std::size_t{1} << 20},
    };
    for (const auto& c : cases) {
        SftpOptions options;
        options.tree_max_path_bytes = c.max_bytes;
        Scripted s(options);
        s.server->every_folder = c.every_folder;
        EXPECT_EQ(failure_of(s.rt, remote_remove_dir(s.client, "d")), c.error) << c.what;
        std::size_t listings = 0, removals = 0;
        for (const auto& line : s.server->log) {
            listings += line.rfind("list ", 0) == 0;
            removals += line.rfind("rmdir ", 0) == 0 || line.rfind("remove ", 0) == 0;
        }
        if (c.listings > 0) {
            EXPECT_EQ(listings, c.listings) << c.what;
        }
        EXPECT_LT(listings, 20u * kFolderWalkMaxDepth) << c.what;
        EXPECT_EQ(removals, 0u) << c.what << ": nothing is removed when the walk stopped";
    }
}

TEST(SftpScripted, DownloadAsksForNoMoreThanTheSizeAtOpenNeeds) {
    struct Case {
        const char* what;
        std::size_t size;                      // the contents the reads find
        std::optional<std::uint64_t> stated;   // the size STAT gives, none when STAT fails
        std::optional<std::size_t> max_reads;  // none: not bounded
    };
    const Case cases[] = {
        {"empty", 0, 0, 1},
        {"short", 4096, 4096, 2},
        {"one piece", 8192, 8192, 2},
        {"a byte more", 8193, 8193, 3},
        {"several pieces", 5 * 8192 + 100, 5 * 8192 + 100, 7},
        {"grew after open", 100000, 4096, std::nullopt},
        {"grew by a piece", 16384, 8192, std::nullopt},
        {"no size at open", 70000, std::nullopt, std::nullopt},
    };
    TempDir dir;
    unsigned seed = 7;
    for (const auto& c : cases) {
        Scripted s;
        std::string data = random_bytes(c.size, seed++);
        s.server->files["/f"] = data;
        if (c.stated) s.server->stated_sizes["/f"] = *c.stated;
        EXPECT_EQ(run(s.rt, download_file(s.client, "/f", dir / "f")), c.size) << c.what;
        EXPECT_TRUE(read_file(dir / "f") == data) << c.what;
        if (c.max_reads) {
            EXPECT_LE(s.server->reads.size(), *c.max_reads) << c.what;
        }
    }
}

// A remote file that ends before the size it had at open (it was cut short while it was being
// read) fails the download naming it; nothing takes the local file's place.
TEST(SftpScripted, DownloadOfAFileThatShrankFails) {
    TempDir dir;
    for (bool replacing : {false, true}) {
        Scripted s;
        s.server->files["/f"] = random_bytes(4096, 1);
        s.server->stated_sizes["/f"] = 100000;
        if (replacing) write_file(dir / "f", "old");
        EXPECT_EQ(failure_of(s.rt, download_file(s.client, "/f", dir / "f")),
                  "io: /f ended after 4096 of the 100000 bytes it held when the copy began");
        EXPECT_EQ(fs::exists(dir / "f"), replacing);
        if (replacing) {
            EXPECT_EQ(read_file(dir / "f"), "old");
        }
        EXPECT_FALSE(temp_beside(dir / "f"));
    }
}

namespace {

// The file log with the temporary name as T and the aside name as A (every name shaped as one for
// /d/t).
std::vector<std::string> named_log(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& line : log) {
        std::string named;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w.starts_with("/d/") && is_temp_name_for(w.substr(3), "t")) w = "T";
            if (w.starts_with("/d/") && is_aside_name_for(w.substr(3), "t")) w = "A";
            named += (named.empty() ? "" : " ") + w;
        }
        out.push_back(named);
    }
    return out;
}

}  // namespace

// An upload writes its file under a temporary name beside the target and then takes the
// target's place. A new file gets the server's own mode (no attributes); a replaced file keeps
// its group and bits, changed only where the new file's differ, or, where the server refuses a
// change it needs, is not replaced. One request moves it where one does (posix-rename, or a plain
// rename where nothing is in the way); otherwise, or when posix-rename is refused, in steps through
// the old file's aside name A. A kept target is never replaced, not even one made meanwhile (the
// new file is opened at once there, as it only ever becomes a new file); a read-only target, one
// the server's user may not write (the probe: "open-write"), another user's file in a sticky
// folder, a folder that takes no new file and a refused attribute leave the target as it was.
// Files the user named like an aside or a temporary file of a copy to the target are never looked
// at, moved or removed.
TEST(SftpScripted, AnUploadTakesTheTargetsPlaceWhenWhole) {
    TempDir dir;
    write_file(dir / "src", "new");
    const std::string A = "A";
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        bool posix_rename;
        Files before;
        std::vector<std::string> log;
        std::string error;  // "" when it is copied
        Files after;
        std::function<void(ScriptedServer&)> setup = nullptr;
        IfTargetExists if_exists = IfTargetExists::Replace;
    };
    const Files replaced{{"/d/t", "new"}}, untouched{{"/d/t", "old"}};
    const std::string kept = "sftp: /d/t exists already: skipped, left as it is";
    // What a regular file's replace asks before the copy writes: the probe, the new file, its
    // attributes and the folder's, in one round trip.
    auto looked = [&](std::string mode, std::vector<std::string> then) {
        std::vector<std::string> log{"lstat /d/t", "open-write /d/t", "open T " + mode, "lstat T", "stat /d"};
        log.insert(log.end(), then.begin(), then.end());
        return log;
    };
    auto shared = [](ScriptedServer& s) { s.modes["/d/t"] = 0100640, s.groups["/d/t"] = 33, s.new_file_group = 100; };
    const Case cases[] = {
        {"posix-rename over a file", true, untouched, looked("0644", {"posix-rename T /d/t"}), "", replaced},
        {"a new file takes the server's mode", true, {},
         {"lstat /d/t", "open T", "rename T /d/t"}, "", replaced},
        {"steps over a file", false, untouched, looked("0644", {"rename /d/t " + A, "rename T /d/t", "remove " + A}), "",
         replaced},
        {"posix-rename refused: the steps", true, untouched,
         looked("0644", {"posix-rename T /d/t", "rename /d/t " + A, "rename T /d/t", "remove " + A}), "", replaced,
         [](ScriptedServer& s) { s.refuse_posix_rename = true; }},
        {"posix-rename refused, a new file", true, {},
         {"lstat /d/t", "open T", "rename T /d/t"}, "", replaced,
         [](ScriptedServer& s) { s.refuse_posix_rename = true; }},
        {"a group-shared file keeps its group", true, untouched,
         looked("0640", {"fsetstat group 33", "posix-rename T /d/t"}), "", replaced, shared},
        {"a narrower mask: the bits are set", true, untouched, looked("0644", {"fsetstat 0644", "posix-rename T /d/t"}),
         "", replaced, [](ScriptedServer& s) { s.umask = 077; }},
        {"attributes refused, none needed", true, untouched, looked("0644", {"posix-rename T /d/t"}), "", replaced,
         [](ScriptedServer& s) { s.refuse_setstat = true; }},
        {"group and bits refused", true, untouched,
         looked("0640", {"fsetstat group 33", "fsetstat 0640", "remove T"}),
         "sftp: the new file could not keep what the old one had, so /d/t was left as it was: its group (33): "
         "permission denied; its permissions (0640): permission denied",
         untouched, [&](ScriptedServer& s) { shared(s), s.umask = 077, s.refuse_setstat = true; }},
        {"read-only target", true, untouched, {"lstat /d/t"},
         "sftp: /d/t is read-only: it was not replaced", untouched,
         [](ScriptedServer& s) { s.modes["/d/t"] = 0100444; }},
        {"a file the user may not write", true, untouched, looked("0644", {"remove T"}),
         "sftp: /d/t is read-only: it was not replaced", untouched,
         [](ScriptedServer& s) { s.unwritable.insert("/d/t"); }},
        {"another user's file in a sticky folder", false, untouched, looked("0640", {"remove T"}),
         "sftp: /d/t is another user's, in a folder where only a file's owner may replace it: it was left as it was",
         untouched, [&](ScriptedServer& s) {
             shared(s), s.owners["/d/t"] = 2000;
             s.stat_attrs["/d"].permissions = 041777, s.stat_attrs["/d"].uid = 0, s.stat_attrs["/d"].gid = 0;
         }},
        {"no new file allowed: never in place", true, untouched, looked("0644", {}),
         "sftp: no new file can be made beside /d/t (permission denied): the file is never written in place, so it "
         "was left as it was",
         untouched, [](ScriptedServer& s) { s.deny_new_files = true; }},
        {"kept", true, untouched, {"lstat /d/t", "open T", "remove T"}, kept, untouched, nullptr,
         IfTargetExists::Keep},
        {"kept, made meanwhile", true, {}, {"lstat /d/t", "open T", "rename T /d/t", "lstat /d/t", "remove T"},
         kept, {{"/d/t", "theirs"}}, [](ScriptedServer& s) { s.made_at_open["/d/t"] = "theirs"; }, IfTargetExists::Keep},
        {"kept, a new file", true, {}, {"lstat /d/t", "open T", "rename T /d/t"}, "", replaced, nullptr,
         IfTargetExists::Keep},
        {"a user's look-alikes stay through the steps", false, {{"/d/t", "old"}, {"/d/t.ostrel-old", "theirs"},
                                                               {"/d/.t.0123456789abcdef.part", "theirs too"}},
         looked("0644", {"rename /d/t " + A, "rename T /d/t", "remove " + A}), "",
         {{"/d/t", "new"}, {"/d/t.ostrel-old", "theirs"}, {"/d/.t.0123456789abcdef.part", "theirs too"}}},
        {"a user's look-alike with no target stays, kept", false, {{"/d/t.ostrel-old", "theirs"}},
         {"lstat /d/t", "open T", "rename T /d/t"}, "", {{"/d/t", "new"}, {"/d/t.ostrel-old", "theirs"}}, nullptr,
         IfTargetExists::Keep},
        {"a user's look-alike with no target stays, replaced", true, {{"/d/t.ostrel-old", "theirs"}},
         {"lstat /d/t", "open T", "rename T /d/t"}, "", {{"/d/t", "new"}, {"/d/t.ostrel-old", "theirs"}}},
    };
    // Every copy's record is in place before its new file's OPEN arrives, however that goes out
    // (at once, after the look, in a replace's round trip); whatever the copy's end, once the
    // server has answered nothing is left for a later copy to put right, and no record stays.
    const ostrel::test::CopyRecordsIn records(dir / "records");
    SftpOptions one_server;
    one_server.server_id = "SHA256:scripted";
    for (const auto& c : cases) {
        Scripted s(one_server, c.posix_rename);
        s.server->files = c.before;
        if (c.setup) c.setup(*s.server);
        std::vector<std::size_t> records_at_open;
        s.server->on_create = [&] { records_at_open.push_back(records.records().size()); };
        EXPECT_EQ(failure_of(s.rt, upload_file(s.client, dir / "src", "/d/t", c.if_exists)), c.error) << c.what;
        run(s.rt, remote_home(s.client));
        EXPECT_EQ(s.server->files, c.after) << c.what;
        EXPECT_EQ(named_log(s.server->file_log), c.log) << c.what;
        for (std::size_t n : records_at_open) EXPECT_EQ(n, 1u) << c.what;
        EXPECT_EQ(records.records(), std::set<std::string>{}) << c.what;
    }
}

// A server may answer a file's close before the attribute changes sent ahead of it: the copy
// commits only once every request of the file is answered, so a refused change still leaves the
// target as it was, and a confirmed one lets the file take its place.
TEST(SftpScripted, AReplaceCommitsOnlyOnceEveryRequestIsAnswered) {
    TempDir dir;
    write_file(dir / "src", "new");
    for (bool refused : {true, false}) {
        Scripted s({}, true);
        s.server->files = {{"/d/t", "old"}};
        s.server->modes["/d/t"] = 0100640;
        s.server->groups["/d/t"] = 33;
        s.server->new_file_group = 100;
        s.server->refuse_setstat = refused;
        s.server->hold_fsetstat_answers = true;
        auto copy = asio::co_spawn(s.rt.executor(), upload_file(s.client, dir / "src", "/d/t"), asio::use_future);
        while (!s.server->close_answered) std::this_thread::yield();
        // Time for a copy that does not wait to go on to its commit.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.server->release_held();
        std::string error;
        try {
            copy.get();
        } catch (const SftpError& e) {
            error = e.display();
        }
        run(s.rt, remote_home(s.client));
        std::erase_if(s.server->files, [](const auto& f) { return f.first != "/d/t"; });
        if (refused) {
            EXPECT_EQ(error, "sftp: the new file could not keep what the old one had, so /d/t was left as it was: its "
                             "group (33): permission denied");
            EXPECT_EQ(s.server->files, (std::map<std::string, std::string>{{"/d/t", "old"}}));
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(s.server->files, (std::map<std::string, std::string>{{"/d/t", "new"}}));
        }
    }
}

// Without posix-rename, a connection cut after any step of a replace leaves the old or the new
// file at the target, or the old one at its aside name, which the error names, and the copy's
// record; the next copy through the server puts back or removes what the record names, and only
// that (the user's look-alikes stay), and then replaces the target whole.
TEST(SftpScripted, AReplaceCutOffAtAnyStepLosesNothing) {
    TempDir dir;
    const ostrel::test::CopyRecordsIn records(dir / "records");
    write_file(dir / "src", "new");
    write_file(dir / "src2", "newer");
    SftpOptions one_server;
    one_server.server_id = "SHA256:scripted";
    using Files = std::map<std::string, std::string>;
    const Files theirs{{"/d/t.ostrel-old", "theirs"}, {"/d/.t.0123456789abcdef.part", "theirs too"}};
    auto with = [&](Files more) {
        more.insert(theirs.begin(), theirs.end());
        return more;
    };
    for (int cut_after : {0, 1}) {
        Files files = with({{"/d/t", "old"}});
        std::string error;
        {
            Scripted s(one_server);
            s.server->files = files;
            s.server->cut_after_renames = cut_after;
            error = failure_of(s.rt, upload_file(s.client, dir / "src", "/d/t"));
            files = s.server->files;
        }
        EXPECT_EQ(records.records().size(), 1u) << "the cut-off copy's record stays";
        std::string aside;
        for (const auto& [path, contents] : files)
            if (is_aside_name_for(path.substr(3), "t")) aside = path;
        const std::string said = "; the unfinished copy ", left = " may be left on the server";
        const auto at = error.find(said);
        ASSERT_TRUE(at != std::string::npos && error.ends_with(left)) << error;
        const std::string temp = error.substr(at + said.size(), error.size() - at - said.size() - left.size());
        EXPECT_TRUE(temp.starts_with("/d/") && is_temp_name_for(temp.substr(3), "t")) << temp;
        EXPECT_EQ(error, "sftp: channel closed: cut: where /d/t is missing, the old file is kept as " + aside +
                             "; the next copy to the server puts it back; the unfinished copy " + temp +
                             " may be left on the server");
        if (cut_after == 0) {
            EXPECT_EQ(files, with({{aside, "old"}, {temp, "new"}})) << "the old file waits aside";
        } else {
            EXPECT_EQ(files, with({{"/d/t", "new"}, {aside, "old"}})) << "the new file is in place";
        }
        Scripted next(one_server);
        next.server->files = files;
        EXPECT_EQ(run(next.rt, upload_file(next.client, dir / "src2", "/d/t")), 5u) << cut_after;
        run(next.rt, remote_home(next.client));
        EXPECT_EQ(next.server->files, with({{"/d/t", "newer"}})) << cut_after;
        EXPECT_EQ(records.records(), std::set<std::string>{}) << cut_after;
    }
}

// A cancel that comes as the file takes the target's place never ends the copy "cancelled" after
// the target was replaced: the copy either fails before, the target as it was, or ends whole.
TEST(SftpScripted, ACancelNeverLandsBetweenTheRenames) {
    TempDir dir;
    write_file(dir / "src", "new");
    for (bool posix_rename : {true, false}) {
        Scripted s({}, posix_rename);
        s.server->files = {{"/d/t", "old"}};
        asio::cancellation_signal cancel;
        s.server->on_rename = [&] { cancel.emit(asio::cancellation_type::terminal); };
        auto copy = asio::co_spawn(s.rt.executor(), upload_file(s.client, dir / "src", "/d/t"),
                                   asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
        EXPECT_EQ(copy.get(), 3u) << posix_rename;
        run(s.rt, remote_home(s.client));
        EXPECT_EQ(s.server->files, (std::map<std::string, std::string>{{"/d/t", "new"}})) << posix_rename;
    }
}

// --- batches -------------------------------------------------------------------------------------

namespace {

// Answers the version exchange and records what each write carried.
class RecordingTransport : public SftpTransport {
public:
    std::shared_ptr<SftpSink> sink;
    std::vector<std::size_t> writes;  // bytes per write after the version exchange

    bool post(std::function<void()> fn) override {
        fn();
        return true;
    }
    void write(std::string bytes) override {
        if (static_cast<std::uint8_t>(bytes[4]) == sftp::kInit) {
            version_ = sftp::Writer(sftp::kVersion).u32(3).finish();
            return;
        }
        writes.push_back(bytes.size());
    }
    void close() override {}
    void answer_version() {
        sink->on_data(std::span(reinterpret_cast<const std::uint8_t*>(version_.data()), version_.size()));
    }

private:
    std::string version_;
};

}  // namespace

TEST(SftpBatch, RequestsInABatchGoOutInOneWrite) {
    Runtime rt{1, 1};
    auto t = std::make_shared<RecordingTransport>();
    Client client;
    t->sink = SftpClient::start(t, rt.executor(), {}, [&client](Client c, std::string) { client = std::move(c); });
    t->answer_version();
    ASSERT_TRUE(client);
    auto stat = [](std::uint32_t id) { return sftp::encode_path_request(sftp::kStat, id, "/x"); };
    const std::size_t one = stat(1).size();

    client->send_and_forget(stat);
    client->send_and_forget(stat);
    EXPECT_EQ(t->writes, (std::vector<std::size_t>{one, one})) << "alone, each request is sent at once";

    t->writes.clear();
    {
        SftpClient::Batch outer(*client);
        for (int i = 0; i < 3; ++i) client->send_and_forget(stat);
        {
            SftpClient::Batch inner(*client);
            client->send_and_forget(stat);
        }
        EXPECT_TRUE(t->writes.empty()) << "nothing leaves while a batch is open";
    }
    EXPECT_EQ(t->writes, (std::vector<std::size_t>{4 * one}));
}

// A request's encoder runs before anything can complete the request: a client that ends while
// the encoder still reads what the waiting side holds (the end, a time-out or an early answer
// resumes that side, which frees it) fails the request only once the encoder is done.
TEST(SftpBatch, AnEncoderOutlivesNothingItReads) {
    Runtime rt{2, 1};
    auto t = std::make_shared<RecordingTransport>();
    Client client;
    t->sink = SftpClient::start(t, rt.executor(), {}, [&client](Client c, std::string) { client = std::move(c); });
    t->answer_version();
    ASSERT_TRUE(client);

    // Plain request: `done` frees the path the encoder reads after ending the client.
    auto path = std::make_unique<std::string>(std::string(64, 'p'));
    const std::string* read = path.get();
    std::string failure;
    client->request([&](std::uint32_t id) {
        t->sink->on_closed("gone");
        return sftp::encode_path_request(sftp::kStat, id, *read);
    }, [&](SftpAnswer a) {
        failure = a.failure;
        path.reset();
    });
    EXPECT_EQ(failure, "channel closed: gone");
    EXPECT_FALSE(path);

    // Awaited from a task on another thread: the end resumes the task, which frees its own path.
    auto t2 = std::make_shared<RecordingTransport>();
    Client client2;
    t2->sink = SftpClient::start(t2, rt.executor(), {}, [&client2](Client c, std::string) { client2 = std::move(c); });
    t2->answer_version();
    ASSERT_TRUE(client2);
    auto task = [&]() -> asio::awaitable<std::string> {
        std::string held(64, 'q');
        std::function<std::string(std::uint32_t)> encode = [&](std::uint32_t id) {
            t2->sink->on_closed("gone");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the task would run on meanwhile
            return sftp::encode_path_request(sftp::kStat, id, held);
        };
        SftpAnswer a = co_await client2->async_request(encode, asio::use_awaitable);
        co_return a.failure;
    };
    EXPECT_EQ(run(rt, task()), "channel closed: gone");
}
