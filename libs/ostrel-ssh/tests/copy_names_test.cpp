// A copy's own names against OpenSSH's real sftp-server, both ways: files the user named like a
// copy's temporary or aside files are never taken for one, two copies whose names share their
// first 64 bytes never touch each other's files, and a copy cut off is put right by the next one
// exactly as its record says.
#include "ostrel/ssh/copy_leftovers.hpp"
#include "ostrel/ssh/copy_record.hpp"
#include "ostrel/ssh/sftp_client.hpp"
#include "ostrel/ssh/sftp_ops.hpp"
#include "ostrel/ssh/temp_name.hpp"
#include "ostrel/testing/copy_records.hpp"
#include "ostrel/testing/folder_files.hpp"
#include "ostrel/testing/part_file.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "pipe_owner.hpp"
#include "run_copy.hpp"

#include "ostrel/runtime.hpp"

#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

using namespace ostrel;
using namespace ostrel::ssh;
namespace fs = std::filesystem;

namespace {

using ostrel::test::Files;
using ostrel::test::files_in;
using ostrel::test::random_bytes;
using ostrel::test::with;

using ssh::test::failure_of;
using ssh::test::run;

void write_file(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The user's own files named as a copy of "f.txt" names its files, or nearly.
const Files kUsersLookAlikes = with(ostrel::test::kLookAlikes, {{".f.txt.part", "the user's .part"}});

std::vector<std::string> server_argv(std::vector<std::string> flags) {
    std::vector<std::string> argv{ssh::test::kSftpServer};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return argv;
}

}  // namespace

// Uploads and downloads of "f.txt", over a file and where there is none, replacing and keeping,
// with and without posix-rename: the user's look-alikes are byte-identical afterwards, the target
// is what the row says, and nothing of the copy's own is left. Also with a record of an earlier
// copy there (kept: its files exist nowhere), which goes.
TEST(CopyNames, TheUsersLookAlikesAreNeverTakenForACopysOwn) {
    struct Case {
        const char* what;
        std::vector<std::string> flags;
        bool target_there;
        IfTargetExists if_exists;
    };
    const Case cases[] = {
        {"replace a file", {}, true, IfTargetExists::Replace},
        {"replace a file, no posix-rename", {"-P", "posix-rename"}, true, IfTargetExists::Replace},
        {"a new file", {}, false, IfTargetExists::Replace},
        {"a new file, no posix-rename", {"-P", "posix-rename"}, false, IfTargetExists::Replace},
        {"skip a file", {}, true, IfTargetExists::Keep},
        {"skip, no file there", {"-P", "posix-rename"}, false, IfTargetExists::Keep},
        {"replace a file, -u 077", {"-u", "077"}, true, IfTargetExists::Replace},
    };
    Runtime rt{2, 1};
    for (const auto& c : cases) {
        for (bool upload : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (upload ? ", upload" : ", download"));
            ostrel::test::TempDir dir;
            const ostrel::test::CopyRecordsIn records(dir / "records");
            fs::create_directories(dir / "side");
            write_file(dir / "src", "new contents");
            for (const auto& [name, contents] : kUsersLookAlikes) write_file(dir / "side" / name, contents);
            if (c.target_there) write_file(dir / "side/f.txt", "old");
            ssh::test::PipeOwner owner(server_argv(c.flags));
            SftpOptions options;
            options.server_id = "SHA256:look-alikes";
            auto [client, why] = owner.open(rt.executor(), options);
            ASSERT_TRUE(client) << why;
            const fs::path target = dir / "side/f.txt";
            const std::string failure =
                upload ? failure_of(rt, upload_file(client, dir / "src", target, c.if_exists))
                       : failure_of(rt, download_file(client, dir / "src", target, 0644, c.if_exists));
            const bool kept = c.target_there && c.if_exists == IfTargetExists::Keep;
            if (kept)
                EXPECT_TRUE(failure.ends_with("exists already: skipped, left as it is")) << failure;
            else
                EXPECT_EQ(failure, "");
            run(rt, remote_home(client));  // the server has handled every request sent before
            EXPECT_EQ(files_in(dir / "side"), with(kUsersLookAlikes, {{"f.txt", kept ? "old" : "new contents"}}));
            EXPECT_EQ(records.records(), std::set<std::string>{}) << "no record stays";
        }
    }
}

// Two copies into one folder whose target names share their first 64 bytes run at once, both
// ways, on one client and on two: each ends whole, and nothing of either is left.
TEST(CopyNames, TwoCopiesWhoseNamesShare64BytesNeverTouchEachOther) {
    const std::string stem = "Quarterly report of the board to the shareholders, financial year 2026 - draft ";
    ASSERT_GT(stem.size(), 64u);
    Runtime rt{2, 1};
    ostrel::test::TempDir dir;
    const ostrel::test::CopyRecordsIn records(dir / "records");
    const std::string q3 = random_bytes(16 << 20, 3), q4 = random_bytes(16 << 20, 4);
    write_file(dir / "q3", q3);
    write_file(dir / "q4", q4);
    SftpOptions options;
    options.server_id = "SHA256:two-copies";
    for (bool two_clients : {false, true}) {
        for (bool upload : {true, false}) {
            SCOPED_TRACE(std::string(upload ? "upload" : "download") + (two_clients ? ", two clients" : ", one client"));
            const fs::path side = dir / (std::string(upload ? "up" : "down") + (two_clients ? "2" : "1"));
            fs::create_directories(side);
            ssh::test::PipeOwner a, b;
            auto [first, why] = a.open(rt.executor(), options);
            ASSERT_TRUE(first) << why;
            Client second = first;
            if (two_clients) second = b.open(rt.executor(), options).first;
            ASSERT_TRUE(second);
            auto copy = [&](const Client& c, const fs::path& from, const fs::path& to) {
                return upload ? upload_file(c, from, to) : download_file(c, from, to);
            };
            auto one = asio::co_spawn(rt.executor(), copy(first, dir / "q3", side / (stem + "Q3.bin")), asio::use_future);
            auto other = asio::co_spawn(rt.executor(), copy(second, dir / "q4", side / (stem + "Q4.bin")), asio::use_future);
            EXPECT_EQ(one.get(), q3.size());
            EXPECT_EQ(other.get(), q4.size());
            run(rt, remote_home(first));
            run(rt, remote_home(second));
            const Files got = files_in(side);
            EXPECT_EQ(got.size(), 2u);
            EXPECT_TRUE(got.count(stem + "Q3.bin") && got.at(stem + "Q3.bin") == q3);
            EXPECT_TRUE(got.count(stem + "Q4.bin") && got.at(stem + "Q4.bin") == q4);
        }
    }
    EXPECT_EQ(records.records(), std::set<std::string>{});
}

// What a copy cut off leaves, as its record names it, on the real server: an old file aside with
// nothing at its target goes back (and the next replace then keeps its mode); one beside a target
// that holds the new file goes; a temporary file goes. The user's look-alikes, a record of another
// server, and a record a running copy holds stay.
TEST(CopyNames, TheNextCopyPutsRightExactlyWhatARecordNames) {
    Runtime rt{2, 1};
    ostrel::test::TempDir dir;
    const ostrel::test::CopyRecordsIn records(dir / "records");
    const fs::path side = dir / "side";
    fs::create_directories(side);
    write_file(dir / "src", "newer");
    for (const auto& [name, contents] : kUsersLookAlikes) write_file(side / name, contents);
    ssh::test::PipeOwner owner;
    SftpOptions options;
    options.server_id = "SHA256:records";
    auto [client, why] = owner.open(rt.executor(), options);
    ASSERT_TRUE(client) << why;

    // A replace of f.txt cut off after the old file stepped aside, one of g.txt cut off after the
    // new file took its place, and a download cut off while it wrote.
    auto left_by_a_cut = [&](const std::string& name, bool remote, const std::string& server) {
        const std::string id = new_copy_id();
        const std::string target = (side / name).string();
        CopyRecord::Names names{remote, server, target, temp_name_beside(target, id),
                                remote ? aside_name_beside(target, id) : std::string()};
        auto record = CopyRecord::write(id, names);
        record->may_leave(CopyRecord::kTemp);
        record->may_leave(CopyRecord::kAside);
        return std::pair{names, record};
    };
    auto [f, f_record] = left_by_a_cut("f.txt", true, "SHA256:records");
    write_file(f.aside, "old f");
    ASSERT_EQ(::chmod(f.aside.c_str(), 0640), 0);
    write_file(f.temp, "half of the new f");
    auto [g, g_record] = left_by_a_cut("g.txt", true, "SHA256:records");
    write_file(g.target, "new g");
    write_file(g.aside, "old g");
    auto [h, h_record] = left_by_a_cut("h.txt", false, "");
    write_file(h.temp, "half of h");
    auto [elsewhere, elsewhere_record] = left_by_a_cut("e.txt", true, "SHA256:another-server");
    write_file(elsewhere.aside, "another server's");
    auto [running, running_record] = left_by_a_cut("r.txt", true, "SHA256:records");
    write_file(running.temp, "a running copy's");
    const std::set<std::string> stay{elsewhere_record->path().filename().string(),
                                     running_record->path().filename().string()};
    f_record.reset();
    g_record.reset();
    h_record.reset();
    elsewhere_record.reset();
    EXPECT_EQ(records.records().size(), 5u);

    EXPECT_EQ(run(rt, upload_file(client, dir / "src", side / "f.txt")), 5u);
    run(rt, remote_home(client));
    const auto name = [](const std::string& path) { return fs::path(path).filename().string(); };
    EXPECT_EQ(files_in(side), with(kUsersLookAlikes, {{"f.txt", "newer"},
                                                 {"g.txt", "new g"},
                                                 {name(elsewhere.aside), "another server's"},
                                                 {name(running.temp), "a running copy's"}}));
    EXPECT_EQ(fs::status(side / "f.txt").permissions(), fs::perms(0640)) << "the old file came back, then was replaced";
    EXPECT_EQ(records.records(), stay);
}
