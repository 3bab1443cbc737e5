#include "sftp/sftp_test_session.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace ostrel;
using namespace ostrel::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The updates of one transfer, in order.
std::vector<Json> updates_of(HeadlessHost& host, const std::string& id) {
    std::vector<Json> out;
    for (auto& e : host.events_named("transfer-update"))
        if (e.payload["id"] == id) out.push_back(e.payload);
    return out;
}

// Waits until the transfer's record leaves "running"; returns all its updates.
std::vector<Json> wait_finished(HeadlessHost& host, const std::string& id) {
    host.wait_until([&](const std::vector<Event>& evs) {
        for (auto& e : evs)
            if (e.name == "transfer-update" && e.payload["id"] == id && e.payload["status"] != "running") return true;
        return false;
    });
    return updates_of(host, id);
}

}  // namespace

TEST(Transfers, UnknownSessionRegistersThenFails) {
    HeadlessHost host;
    auto a = host.call("transfer_start_download", {{"id", "nope"}, {"remotePath", "/x/y/name"}, {"localDir", "/tmp"}, {"isDir", false}});
    ASSERT_TRUE(a.ok);
    std::string id = a.value;
    auto ups = wait_finished(host, id);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0]["status"], "running");
    EXPECT_EQ(ups[0]["name"], "name");
    EXPECT_EQ(ups[0]["kind"], "file");
    EXPECT_EQ(ups[1]["status"], "error");
    EXPECT_EQ(ups[1]["error"], "no such session: nope");
    auto keys = std::vector<std::string>{};
    for (auto& [k, v] : ups[1].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "direction", "kind", "name", "status", "filesDone",
                                              "bytesDone", "error", "startedAt"}));
}

TEST(Transfers, RefusedNamesMakeNoRecord) {
    HeadlessHost host;
    EXPECT_EQ(host.call("transfer_start_upload", {{"id", "s"}, {"localPath", "/"}, {"remoteDir", "/"}, {"isDir", false}}).error(),
              "path has no file name");
    for (const char* bad : {"a\\b", "c:d", "..", "x/", ""})
        EXPECT_EQ(host.call("transfer_start_download", {{"id", "s"}, {"remotePath", bad}, {"localDir", "/tmp"}, {"isDir", true}}).error(),
                  "remote path has no file name")
            << bad;
    EXPECT_NE(host.call("transfer_start_download", {{"id", "s"}, {"remotePath", "/a"}, {"localDir", "/tmp"}}).error().find("isDir"),
              std::string::npos);
    EXPECT_TRUE(host.events_named("transfer-update").empty());
    EXPECT_EQ(to_compact(host.call("transfer_list").value), "[]");
}

TEST(Transfers, EventCountsForFilesAndFolders) {
    SftpSession s;
    TempFolder dir;
    auto& host = s.host;
    write_file(dir / "one", "12345");
    fs::create_directories(dir / "tree/sub");
    fs::create_directories(dir / "tree/nothing");
    write_file(dir / "tree/a", "a");
    write_file(dir / "tree/b", "bb");
    write_file(dir / "tree/sub/c", "ccc");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "remote");
    fs::create_directory(dir / "local");

    struct Case {
        const char* command;
        Json args;
        std::size_t events;
        std::uint64_t files, bytes;
    };
    const Case cases[] = {
        {"transfer_start_upload", {{"localPath", dir / "one"}, {"remoteDir", dir / "remote/"}, {"isDir", false}}, 3, 1, 5},
        {"transfer_start_upload", {{"localPath", dir / "tree"}, {"remoteDir", dir / "remote"}, {"isDir", true}}, 5, 3, 6},
        {"transfer_start_upload", {{"localPath", dir / "empty"}, {"remoteDir", dir / "remote"}, {"isDir", true}}, 2, 0, 0},
        {"transfer_start_download", {{"remotePath", dir / "remote/tree"}, {"localDir", dir / "local/new/deeper"}, {"isDir", true}}, 5, 3, 6},
        {"transfer_start_download", {{"remotePath", dir / "remote/one"}, {"localDir", dir / "local"}, {"isDir", false}}, 3, 1, 5},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        args["id"] = s.id;
        auto a = host.call(c.command, args);
        ASSERT_TRUE(a.ok) << a.value;
        auto ups = wait_finished(host, a.value);
        EXPECT_EQ(ups.size(), c.events) << c.command << " " << c.args;
        EXPECT_EQ(ups.back()["status"], "done") << ups.back();
        EXPECT_EQ(ups.back()["filesDone"], c.files);
        EXPECT_EQ(ups.back()["bytesDone"], c.bytes);
    }
    EXPECT_EQ(read_file(dir / "local/new/deeper/tree/sub/c"), "ccc");
    EXPECT_TRUE(fs::is_directory(dir / "local/new/deeper/tree/nothing"));
    EXPECT_TRUE(fs::is_directory(dir / "remote/empty"));

    // Newest first; clearing leaves nothing once all are finished.
    auto list = host.call("transfer_list").value;
    ASSERT_EQ(list.size(), 5u);
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1]["startedAt"], list[i]["startedAt"]);
    EXPECT_TRUE(host.call("transfer_cancel", {{"transferId", list[0]["id"]}}).ok);
    EXPECT_TRUE(host.call("transfer_cancel", {{"transferId", "unknown"}}).ok);
    EXPECT_EQ(host.call("transfer_list").value, list) << "a cancel changes no finished record";
    EXPECT_TRUE(host.call("transfer_clear_finished").ok);
    EXPECT_EQ(to_compact(host.call("transfer_list").value), "[]");
}

TEST(Transfers, CancelStopsALargeDownloadQuickly) {
    SftpSession s;
    TempFolder dir;
    auto& host = s.host;
    {
        int fd = ::open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(::ftruncate(fd, 4LL << 30), 0);
        ::close(fd);
    }
    fs::create_directory(dir / "local");
    auto a = host.call("transfer_start_download", {{"id", s.id}, {"remotePath", dir / "huge"}, {"localDir", dir / "local"}, {"isDir", false}});
    ASSERT_TRUE(a.ok);
    std::string id = a.value;
    std::error_code ec;
    while (fs::file_size(dir / "local/huge", ec) < (1u << 20) || ec) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(host.call("transfer_cancel", {{"transferId", id}}).ok);
    // Still running until its task sees the flag, so a clear keeps it.
    EXPECT_TRUE(host.call("transfer_clear_finished").ok);
    auto t0 = std::chrono::steady_clock::now();
    auto ups = wait_finished(host, id);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "noticed within about 150 ms";
    EXPECT_EQ(ups.back()["status"], "cancelled");
    EXPECT_EQ(ups.back()["error"], nullptr);
    EXPECT_EQ(ups.back()["filesDone"], 0);
    EXPECT_EQ(ups.size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "local/huge")) << "the partly written file stays";
    EXPECT_EQ(host.call("transfer_list").value.size(), 1u);
    // The client still serves other work afterwards.
    EXPECT_TRUE(host.call("sftp_list", {{"id", s.id}, {"path", dir.path.string()}}).ok);
}

TEST(Transfers, FailuresEndTheTransferWithTheirText) {
    SftpSession s;
    TempFolder dir;
    auto& host = s.host;
    fs::create_directories(dir / "remote/a");
    write_file(dir / "remote/a/first", "1");
    write_file(dir / "remote/a/x\\y", "2");  // sorts after "first"
    auto a = host.call("transfer_start_download", {{"id", s.id}, {"remotePath", dir / "remote/a"}, {"localDir", dir / "local"}, {"isDir", true}});
    auto ups = wait_finished(host, a.value);
    EXPECT_EQ(ups.back()["status"], "error");
    EXPECT_EQ(ups.back()["error"], "remote path has no file name");
    EXPECT_EQ(ups.back()["filesDone"], 1);
    EXPECT_EQ(ups.size(), 3u);

    auto b = host.call("transfer_start_upload", {{"id", s.id}, {"localPath", dir / "missing"}, {"remoteDir", dir / "remote"}, {"isDir", false}});
    ups = wait_finished(host, b.value);
    EXPECT_EQ(ups.back()["error"], "io: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "remote/missing"));
}
