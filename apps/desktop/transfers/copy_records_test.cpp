// Transfers and what copies leave beside their targets, over OpenSSH's real sftp-server: the
// user's files named like a copy's own are never taken for one, two copies (of one program, or of
// two) never end each other, and a program killed in the middle of a copy leaves a record by which
// the next copy removes exactly what it left.
#include "sftp/sftp_test_session.hpp"

#include "ostrel/testing/copy_records.hpp"
#include "ostrel/testing/folder_files.hpp"
#include "ostrel/testing/part_file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <thread>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

constexpr const char* kServer = "SHA256:copy-records";

ssh::SftpOptions one_server() {
    ssh::SftpOptions o;
    o.server_id = kServer;
    return o;
}

// Starts a single-file transfer and waits for its last update.
Json transfer(SftpSession& s, bool upload, const fs::path& source, const fs::path& into) {
    const Json args = upload ? Json{{"id", s.id}, {"localPath", source}, {"remoteDir", into}, {"isDir", false}}
                             : Json{{"id", s.id}, {"remotePath", source}, {"localDir", into}, {"isDir", false}};
    const auto started = s.host.call(upload ? "transfer_start_upload" : "transfer_start_download", args);
    EXPECT_TRUE(started.ok) << started.value;
    Json last;
    s.host.wait_until([&](const std::vector<Event>& evs) {
        for (const auto& e : evs)
            if (e.name == "transfer-update" && e.payload["id"] == started.value && e.payload["status"] != "running") {
                last = e.payload;
                return true;
            }
        return false;
    });
    return last;
}

// Another program: transfer_peer, its output in `out`.
pid_t start_peer(const fs::path& records, bool upload, const fs::path& source, const fs::path& into,
                 const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{OSTREL_TRANSFER_PEER, records.string(), kServer, upload ? "upload" : "download",
                                  source.string(), into.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, OSTREL_TRANSFER_PEER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_peer(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

// Transfers both ways to a target with the user's look-alikes beside it, over a file and where
// there is none: the look-alikes are byte-identical afterwards, and nothing else is left.
TEST(CopyRecords, TransfersNeverTakeTheUsersLookAlikes) {
    TempDir dir;
    const CopyRecordsIn records(dir / "records");
    SftpSession s({ssh::test::kSftpServer}, one_server());
    make_tree(dir.path, {{"src/f.txt", "new"}, {"remote/", ""}, {"local/", ""}});
    for (bool target_there : {true, false}) {
        for (bool upload : {true, false}) {
            SCOPED_TRACE(std::string(upload ? "upload" : "download") + (target_there ? ", over a file" : ", a new file"));
            const fs::path side = dir / (upload ? "remote" : "local");
            fs::remove(side / "f.txt");
            for (const auto& [name, contents] : kLookAlikes) write_file((side / name).string(), contents);
            if (target_there) write_file((side / "f.txt").string(), "old");
            const fs::path source = upload ? dir / "src/f.txt" : dir / "remote/f.txt";
            if (!upload) write_file((dir / "remote/f.txt").string(), "new");
            EXPECT_EQ(transfer(s, upload, source, side)["status"], "done");
            s.host.call("sftp_home", {{"id", s.id}});  // the server has handled every request sent before
            EXPECT_EQ(files_in(side), with(kLookAlikes, {{"f.txt", "new"}}));
            EXPECT_EQ(records.records(), std::set<std::string>{});
        }
    }
}

// Two transfers into one folder whose target names share their first 64 bytes, at once, each
// way: both end done and whole, and nothing else is left.
TEST(CopyRecords, TwoTransfersWhoseNamesShare64BytesBothEndWhole) {
    TempDir dir;
    const CopyRecordsIn records(dir / "records");
    SftpSession s({ssh::test::kSftpServer}, one_server());
    const std::string stem = "Quarterly report of the board to the shareholders, financial year 2026 - draft ";
    const std::string q3 = random_bytes(24 << 20, 3), q4 = random_bytes(24 << 20, 4);
    make_tree(dir.path, {{"src/" + stem + "Q3.bin", q3}, {"src/" + stem + "Q4.bin", q4}, {"up/", ""}, {"down/", ""}});
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path from = upload ? dir / "src" : dir / "up", into = dir / (upload ? "up" : "down");
        auto start = [&](const std::string& name) {
            const Json args = upload ? Json{{"id", s.id}, {"localPath", from / name}, {"remoteDir", into}, {"isDir", false}}
                                     : Json{{"id", s.id}, {"remotePath", from / name}, {"localDir", into}, {"isDir", false}};
            return s.host.call(upload ? "transfer_start_upload" : "transfer_start_download", args).value;
        };
        const std::string one = start(stem + "Q3.bin");
        while (!temp_beside(into / (stem + "Q3.bin"))) std::this_thread::sleep_for(1ms);
        const std::string other = start(stem + "Q4.bin");
        for (const auto& id : {one, other}) {
            s.host.wait_until([&](const std::vector<Event>& evs) {
                for (const auto& e : evs)
                    if (e.name == "transfer-update" && e.payload["id"] == id && e.payload["status"] != "running") {
                        EXPECT_EQ(e.payload["status"], "done") << e.payload;
                        return true;
                    }
                return false;
            });
        }
        s.host.call("sftp_home", {{"id", s.id}});  // the server has handled every request sent before
        EXPECT_EQ(files_in(into), (Files{{stem + "Q3.bin", q3}, {stem + "Q4.bin", q4}}));
    }
    EXPECT_EQ(records.records(), std::set<std::string>{});
}

// Two programs copy to one name at once, each way: both end done, the target is one of the two
// files whole, and nothing else is left.
TEST(CopyRecords, TwoProgramsToOneNameBothEndWhole) {
    TempDir dir;
    const std::string a = random_bytes(24 << 20, 1), b = random_bytes(24 << 20, 2);
    make_tree(dir.path, {{"a/f.bin", a}, {"b/f.bin", b}, {"up/", ""}, {"down/", ""}});
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path into = dir / (upload ? "up" : "down");
        const fs::path first = upload ? dir / "a/f.bin" : dir / "up/f.bin", second = upload ? dir / "b/f.bin" : dir / "up/f.bin";
        const pid_t one = start_peer(dir / "records", upload, first, into, dir / "one.out");
        // The second starts while the first writes.
        for (int i = 0; i < 10000 && !temp_beside(into / "f.bin"); ++i) std::this_thread::sleep_for(1ms);
        const pid_t other = start_peer(dir / "records", upload, second, into, dir / "other.out");
        EXPECT_EQ(wait_peer(one), 0) << read_file((dir / "one.out").string());
        EXPECT_EQ(wait_peer(other), 0) << read_file((dir / "other.out").string());
        const Files got = files_in(into);
        ASSERT_EQ(got.size(), 1u) << "nothing else is left";
        EXPECT_TRUE(got.at("f.bin") == a || got.at("f.bin") == b) << "one of the two, whole";
    }
    EXPECT_TRUE(fs::is_empty(dir / "records"));
}

// A program killed in the middle of a copy leaves its record and its temporary file; the next
// copy through that server (or, locally, any copy) removes exactly that file and the record, and
// nothing of the user's.
TEST(CopyRecords, AKilledProgramsLeftoversGoByItsRecord) {
    TempDir dir;
    make_tree(dir.path, {{"remote/", ""}, {"local/", ""}, {"src/small.txt", "small"}});
    {
        const int fd = ::open((dir / "src/huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);
        ::close(fd);
    }
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        const fs::path into = dir / (upload ? "remote" : "local");
        for (const auto& [name, contents] : kLookAlikes) write_file((into / name).string(), contents);
        const Files before = files_in(into);
        const pid_t peer = start_peer(dir / "records", upload, dir / "src/huge.bin", into, dir / "peer.out");
        std::error_code ec;
        for (;;) {
            if (auto t = temp_beside(into / "huge.bin"); t && fs::file_size(*t, ec) >= (1u << 20) && !ec) break;
            std::this_thread::sleep_for(1ms);
        }
        ::kill(peer, SIGKILL);
        wait_peer(peer);
        ASSERT_TRUE(temp_beside(into / "huge.bin")) << "the killed copy's file is left";
        ASSERT_EQ(std::distance(fs::directory_iterator(dir / "records"), fs::directory_iterator()), 1)
            << "and its record";

        const CopyRecordsIn records(dir / "records");
        SftpSession s({ssh::test::kSftpServer}, one_server());
        EXPECT_EQ(transfer(s, upload, dir / "src/small.txt", into)["status"], "done");
        s.host.call("sftp_home", {{"id", s.id}});  // the server has handled every request sent before
        EXPECT_EQ(files_in(into), with(before, {{"small.txt", "small"}}));
        EXPECT_EQ(records.records(), std::set<std::string>{});
    }
}
