#include "process_probe.hpp"
#include "sftp/sftp_test_session.hpp"
#include "ostrel/testing/part_file.hpp"
#include "transfers/transfer_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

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

// The files below `dir` that a process holds open.
std::vector<std::string> files_open_below(pid_t pid, const std::string& dir) {
    std::vector<std::string> out;
    for (auto& [fd, target] : local::test::open_descriptors(pid))
        if (target.rfind(dir + "/", 0) == 0) out.push_back(target);
    return out;
}

// Waits until neither this process nor the SFTP server holds a file below `dir` open (the server
// closes a dropped handle when its close arrives); true when that came about.
bool nothing_left_open(const SftpSession& s, const std::string& dir) {
    return local::test::wait_until([&] {
        return files_open_below(::getpid(), dir).empty() && files_open_below(s.owner.pid(), dir).empty();
    }, 5s);
}

// The names of a local folder's files (not folders) in the order the system enumerates them.
std::vector<std::string> enumerated_files(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (!e.is_directory()) out.push_back(e.path().filename().string());
    return out;
}

// Starts a folder transfer on the session: `command` with `args`, the session's id and "isDir".
Answer start_folder_transfer(SftpSession& s, const std::string& command, Json args) {
    args["id"] = s.id;
    args["isDir"] = true;
    return s.host.call(command, args);
}

// The byte count of each file in the order the updates report them.
std::vector<std::uint64_t> bytes_per_file(const std::vector<Json>& ups) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 1; i + 1 < ups.size(); ++i)
        out.push_back(ups[i]["bytesDone"].get<std::uint64_t>() - ups[i - 1]["bytesDone"].get<std::uint64_t>());
    return out;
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
    for (const char* bad : {"..", ".", "a/..", "x/", ""})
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
    TempDir dir;
    auto& host = s.host;
    make_tree(dir.path, {{"one", "12345"}, {"tree/a", "a"}, {"tree/b", "bb"}, {"tree/sub/c", "ccc"}, {"tree/nothing/", ""},
                         {"empty/", ""}, {"remote/", ""}, {"local/", ""}});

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

// Starts a download and cancels it once the file it writes to `target` has grown to 1 MiB.
static std::string cancel_download_once_grown(SftpSession& s, Json args, const fs::path& target) {
    args["id"] = s.id;
    auto a = s.host.call("transfer_start_download", args);
    if (!a.ok) throw std::runtime_error("transfer_start_download failed: " + a.value.dump());
    std::string id = a.value;
    std::error_code ec;
    for (;;) {
        if (auto t = temp_beside(target); t && fs::file_size(*t, ec) >= (1u << 20) && !ec) break;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(s.host.call("transfer_cancel", {{"transferId", id}}).ok);
    return id;
}

// A file of `size` bytes that takes no room on disk: a download of it runs long enough to be
// cancelled in the middle.
static bool sparse_file(const fs::path& path, off_t size) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

TEST(Transfers, AFolderCancelledWithinAFileTellsTheBytesReallyDone) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    fs::create_directories(dir / "tree");
    std::ofstream(dir / "tree/a") << "abcd";
    ASSERT_TRUE(sparse_file(dir / "tree/z", 4LL << 30));
    fs::create_directory(dir / "local");
    std::string id = cancel_download_once_grown(
        s, {{"remotePath", dir / "tree"}, {"localDir", dir / "local"}, {"isDir", true}}, dir / "local/tree/z");
    auto ups = wait_finished(host, id);
    EXPECT_EQ(ups.back()["status"], "cancelled");
    EXPECT_EQ(ups.back()["filesDone"], 1);
    // The finished file and what reached the file in progress, which is then removed: a copy
    // that did not complete leaves no file of its name that was not there before.
    EXPECT_GE(ups.back()["bytesDone"].get<std::uint64_t>(), 4u + (1u << 20));
    EXPECT_TRUE(fs::exists(dir / "local/tree/a"));
    EXPECT_FALSE(fs::exists(dir / "local/tree/z"));
    EXPECT_FALSE(temp_beside(dir / "local/tree/z"));
}

TEST(Transfers, CancelStopsALargeDownloadQuickly) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    ASSERT_TRUE(sparse_file(dir / "huge", 4LL << 30));
    fs::create_directory(dir / "local");
    std::string id = cancel_download_once_grown(
        s, {{"remotePath", dir / "huge"}, {"localDir", dir / "local"}, {"isDir", false}}, dir / "local/huge");
    // Still running until its task sees the flag, so a clear keeps it.
    EXPECT_TRUE(host.call("transfer_clear_finished").ok);
    auto t0 = std::chrono::steady_clock::now();
    auto ups = wait_finished(host, id);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "noticed within about 150 ms";
    EXPECT_EQ(ups.back()["status"], "cancelled");
    EXPECT_EQ(ups.back()["error"], nullptr);
    EXPECT_EQ(ups.back()["filesDone"], 0);
    EXPECT_EQ(ups.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "local/huge")) << "no part of the file takes its name";
    EXPECT_FALSE(temp_beside(dir / "local/huge")) << "the partly written file is removed";
    // The record tells what was really done: the bytes that reached the file before the cancel.
    EXPECT_GE(ups.back()["bytesDone"].get<std::uint64_t>(), 1u << 20);
    EXPECT_EQ(host.call("transfer_list").value.size(), 1u);
    // The client still serves other work afterwards.
    EXPECT_TRUE(host.call("sftp_list", {{"id", s.id}, {"path", dir.path.string()}}).ok);
}

// Two downloads of different files to one local name, started at once: the second is refused
// while the first writes, and the file is the first one's, whole; never two "done" with a mix.
TEST(Transfers, TwoDownloadsToOneNameNeverMix) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    const std::string big(24 << 20, 'A');
    make_tree(dir.path, {{"a/report.bin", big}, {"b/report.bin", "the other one"}, {"down/", ""}});
    auto start = [&](const char* from) {
        return host.call("transfer_start_download", {{"id", s.id}, {"remotePath", dir / from}, {"localDir", dir / "down"}, {"isDir", false}}).value;
    };
    const std::string first = start("a/report.bin");
    for (;;) {
        if (temp_beside(dir / "down/report.bin")) break;
        std::this_thread::sleep_for(1ms);
    }
    s.owner.pause_server();  // the first surely runs while the second starts
    const std::string second = start("b/report.bin");
    const auto late = wait_finished(host, second).back();
    s.owner.resume_server();
    EXPECT_EQ(late["status"], "error");
    EXPECT_EQ(late["error"], "io: another copy is writing " + (dir / "down/report.bin").string());
    EXPECT_EQ(wait_finished(host, first).back()["status"], "done");
    EXPECT_TRUE(read_file(dir / "down/report.bin") == big);
}

// One remote file has one writer however its folder is named: through "..", through a link, or
// from a second session of the same server. Each second upload is refused while the first writes.
TEST(Transfers, TwoUploadsToOneRemoteFileNeverMix) {
    ssh::SftpOptions same_server;
    same_server.server_id = "SHA256:one-server";
    SftpSession s({ssh::test::kSftpServer}, same_server);
    ssh::test::PipeOwner other({ssh::test::kSftpServer});
    auto [second_client, why] = other.open(s.host.app().runtime().executor(), same_server);
    ASSERT_TRUE(second_client) << why;
    s.host.app().state<SshState>()->sftp_clients.insert("s2", second_client);
    TempDir dir;
    auto& host = s.host;
    const std::string big(24 << 20, 'A');
    make_tree(dir.path, {{"mine/report.bin", big}, {"theirs/report.bin", "the other one"}, {"u/", ""}});
    fs::create_directory_symlink(dir / "u", dir / "link");
    auto start = [&](const std::string& id, const char* from, const fs::path& into) {
        return host.call("transfer_start_upload", {{"id", id}, {"localPath", dir / from}, {"remoteDir", into}, {"isDir", false}}).value;
    };
    const std::string first = start(s.id, "mine/report.bin", dir / "u");
    while (!temp_beside(dir / "u/report.bin")) std::this_thread::sleep_for(1ms);
    s.owner.pause_server();  // the first surely runs while the others start (on the second session)
    for (const fs::path& into : {dir / "u/../u", dir / "link", dir / "u"}) {
        const auto late = wait_finished(host, start("s2", "theirs/report.bin", into)).back();
        EXPECT_EQ(late["status"], "error") << into;
        EXPECT_EQ(late["error"], "io: another copy is writing " + (dir / "u/report.bin").string()) << into;
    }
    s.owner.resume_server();
    EXPECT_EQ(wait_finished(host, first).back()["status"], "done");
    EXPECT_TRUE(read_file(dir / "u/report.bin") == big);
}

TEST(Transfers, FailuresEndTheTransferWithTheirText) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    auto b = host.call("transfer_start_upload", {{"id", s.id}, {"localPath", dir / "missing"}, {"remoteDir", dir / "remote"}, {"isDir", false}});
    auto ups = wait_finished(host, b.value);
    EXPECT_EQ(ups.back()["error"], "io: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "remote/missing"));
}

// A colon or a backslash is an ordinary character of a Linux file name: such names download,
// as a folder's entries and as the file itself, each as one file inside the chosen folder.
TEST(Transfers, NamesWithColonsAndBackslashesDownload) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    const std::string names[] = {"2024-01-01T12:00:00.log", "x\\..\\..\\y", "c:d"};
    const fs::path remote = dir / "remote/a:b";
    fs::create_directories(remote);
    for (const auto& n : names) write_file(remote / n, n);
    auto a = host.call("transfer_start_download", {{"id", s.id}, {"remotePath", remote.string()}, {"localDir", dir / "local"}, {"isDir", true}});
    auto ups = wait_finished(host, a.value);
    EXPECT_EQ(ups.back()["status"], "done") << ups.back();
    EXPECT_EQ(ups.back()["filesDone"], 3);
    for (const auto& n : names) EXPECT_EQ(read_file(fs::path(dir / "local/a:b") / n), n);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "local"), fs::directory_iterator()), 1) << "nothing beside the folder";

    auto b = host.call("transfer_start_download", {{"id", s.id}, {"remotePath", (remote / names[0]).string()}, {"localDir", dir / "local"}, {"isDir", false}});
    EXPECT_EQ(wait_finished(host, b.value).back()["status"], "done");
    EXPECT_EQ(read_file(fs::path(dir / "local") / names[0]), names[0]);
}

// A server may list a name that holds a "/" (no real file system does): a folder download stops
// there with the refusal, and nothing is written outside the chosen folder.
TEST(Transfers, AListedNameWithASlashIsRefused) {
    SftpSession s({OSTREL_CRAFTED_SFTP_SERVER, "../../escaped"});
    TempDir dir;
    auto& host = s.host;
    fs::create_directories(dir / "local/inner");
    auto a = host.call("transfer_start_download", {{"id", s.id}, {"remotePath", "/srv/d"}, {"localDir", dir / "local/inner"}, {"isDir", true}});
    auto ups = wait_finished(host, a.value);
    EXPECT_EQ(ups.back()["status"], "error");
    EXPECT_EQ(ups.back()["error"], "remote path has no file name");
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists(dir / "local/escaped"));
    auto b = host.call("sftp_download_dir", {{"id", s.id}, {"remotePath", "/srv/d"}, {"localDir", dir / "local/inner"}});
    EXPECT_EQ(b.error(), "remote path has no file name");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "only local/";
}

// Each file has a size of its own, so the updates show the order in which the files were copied:
// a download copies a folder's files in name order, an upload in the order the system enumerates
// them, and each before the folder's subfolders.
TEST(Transfers, FolderUpdatesFollowTheWalk) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    fs::create_directories(dir / "tree/sub");
    const std::vector<std::string> names{"e", "b", "f", "a", "d", "c"};
    std::map<std::string, std::uint64_t> size;
    for (std::size_t i = 0; i < names.size(); ++i) {
        size[names[i]] = i + 1;
        write_file(dir / ("tree/" + names[i]), std::string(i + 1, 'x'));
    }
    write_file(dir / "tree/sub/z", std::string(40, 'z'));
    fs::create_directory(dir / "down");
    fs::create_directory(dir / "up");

    std::vector<std::uint64_t> by_name, enumerated;
    for (auto& [name, n] : size) by_name.push_back(n);
    for (auto& name : enumerated_files(dir / "tree")) enumerated.push_back(size[name]);
    by_name.push_back(40);
    enumerated.push_back(40);

    struct Case {
        const char* command;
        Json args;
        std::vector<std::uint64_t> order;
    } const cases[] = {
        {"transfer_start_download", {{"remotePath", dir / "tree"}, {"localDir", dir / "down"}}, by_name},
        {"transfer_start_upload", {{"localPath", dir / "tree"}, {"remoteDir", dir / "up"}}, enumerated},
    };
    for (const auto& c : cases) {
        auto a = start_folder_transfer(s, c.command, c.args);
        ASSERT_TRUE(a.ok) << a.value;
        auto ups = wait_finished(host, a.value);
        ASSERT_EQ(ups.size(), names.size() + 3) << c.command;
        for (std::size_t i = 0; i + 1 < ups.size(); ++i) {
            EXPECT_EQ(ups[i]["status"], "running");
            EXPECT_EQ(ups[i]["filesDone"], i);
        }
        EXPECT_EQ(ups.back()["status"], "done");
        EXPECT_EQ(ups.back()["filesDone"], names.size() + 1);
        EXPECT_EQ(bytes_per_file(ups), c.order) << c.command;
        EXPECT_TRUE(nothing_left_open(s, dir.path.string())) << c.command;
    }
    EXPECT_EQ(read_file(dir / "down/tree/sub/z"), std::string(40, 'z'));
    EXPECT_EQ(read_file(dir / "up/tree/f"), "xxx");
}

// The first file that fails ends the transfer with its text: the files before it stay counted,
// nothing after it is created, and the next file, opened ahead of its turn, is closed again.
TEST(Transfers, AFailingFileEndsTheFolderAndLeavesNothingOpen) {
    TempDir dir;
    ModesBind bind;
    SftpSession s(bound_server());
    auto& host = s.host;
    fs::create_directories(dir / "src");
    for (std::string name : {"a", "b", "c", "d", "e"}) write_file(dir / ("src/" + name), name + name);
    fs::create_directory(dir / "down");
    fs::create_directories(dir / "up/src");

    // Download: "c" may not be read, so its open fails while "d" is opened ahead.
    fs::permissions(dir / "src/c", fs::perms::none);
    auto a = host.call("transfer_start_download",
                       {{"id", s.id}, {"remotePath", dir / "src"}, {"localDir", dir / "down"}, {"isDir", true}});
    auto ups = wait_finished(host, a.value);
    EXPECT_EQ(ups.back()["status"], "error");
    EXPECT_EQ(ups.back()["error"], "sftp: permission denied: Permission denied");
    EXPECT_EQ(ups.back()["filesDone"], 2);
    EXPECT_EQ(ups.back()["bytesDone"], 4);
    EXPECT_EQ(ups.size(), 4u);
    for (std::string name : {"c", "d", "e"}) EXPECT_FALSE(fs::exists(dir / ("down/src/" + name))) << name;
    EXPECT_TRUE(nothing_left_open(s, dir.path.string()));

    // Upload: the third file in the walk may not be read.
    fs::permissions(dir / "src/c", fs::perms(0644));
    auto order = enumerated_files(dir / "src");
    ASSERT_EQ(order.size(), 5u);
    fs::permissions(dir / ("src/" + order[2]), fs::perms::none);
    auto b = host.call("transfer_start_upload", {{"id", s.id},
                                                 {"localPath", dir / "src"},
                                                 {"remoteDir", dir / "up"},
                                                 {"isDir", true},
                                                 {"existing", "overwrite"}});
    ups = wait_finished(host, b.value);
    EXPECT_EQ(ups.back()["status"], "error");
    EXPECT_EQ(ups.back()["error"], "io: Permission denied (os error 13)") << ups.back();
    EXPECT_EQ(ups.back()["filesDone"], 2);
    EXPECT_EQ(ups.back()["bytesDone"], 4);
    EXPECT_TRUE(fs::exists(dir / ("up/src/" + order[1])));
    for (std::size_t i = 3; i < order.size(); ++i) EXPECT_FALSE(fs::exists(dir / ("up/src/" + order[i]))) << order[i];
    EXPECT_TRUE(nothing_left_open(s, dir.path.string()));
}

// A cancel in the middle of a folder of many small files ends it "cancelled" at once, with the
// counters of the files completed, and leaves no file open on either side.
TEST(Transfers, CancelInTheMiddleOfAFolder) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    const std::size_t files = 2000;
    fs::create_directories(dir / "many");
    for (std::size_t i = 0; i < files; ++i) write_file(dir / ("many/f" + std::to_string(i)), std::string(4096, 'm'));
    fs::create_directory(dir / "down");
    fs::create_directory(dir / "up");

    struct Case {
        const char* command;
        Json args;
        std::string target;
    } const cases[] = {
        {"transfer_start_download", {{"remotePath", dir / "many"}, {"localDir", dir / "down"}}, dir / "down/many"},
        {"transfer_start_upload", {{"localPath", dir / "many"}, {"remoteDir", dir / "up"}}, dir / "up/many"},
    };
    for (const auto& c : cases) {
        auto a = start_folder_transfer(s, c.command, c.args);
        ASSERT_TRUE(a.ok) << a.value;
        std::string id = a.value;
        host.wait_until([&](const std::vector<Event>& evs) {
            return std::count_if(evs.begin(), evs.end(), [&](const Event& e) { return e.payload["id"] == id; }) >= 6;
        });
        EXPECT_TRUE(host.call("transfer_cancel", {{"transferId", id}}).ok);
        auto t0 = std::chrono::steady_clock::now();
        auto ups = wait_finished(host, id);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << c.command;
        const auto& last = ups.back();
        EXPECT_EQ(last["status"], "cancelled") << c.command;
        EXPECT_EQ(last["error"], nullptr);
        const auto done = last["filesDone"].get<std::size_t>();
        EXPECT_LT(done, files) << c.command << ": the cancel came too late to show anything";
        EXPECT_EQ(ups.size(), done + 2);
        EXPECT_EQ(last["bytesDone"], done * 4096);
        // At most the file in progress when the cancel came is there beside the completed ones
        // (it may have taken its name just before), and no part of a file is left.
        EXPECT_LE(local::test::count_entries(c.target), done + 1) << c.command;
        EXPECT_TRUE(nothing_left_open(s, dir.path.string())) << c.command;
        EXPECT_TRUE(host.call("sftp_list", {{"id", s.id}, {"path", c.target}}).ok);  // the server has done all asked before
        for (const auto& e : fs::directory_iterator(c.target))
            EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << c.command << ": " << e.path();
    }
}

// Each file of a folder is read at its own turn: a small file that is changed, replaced or deleted
// while a large file before it copies arrives as it is at its turn, or fails as a missing file does.
// The server is held still while the change is made, so the copy of the large file is surely in
// the middle then.
TEST(Transfers, FolderFilesAreReadAtTheirOwnTurn) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    const std::string big(32 << 20, 'B');
    const std::string old_small = "old", new_small = "new and longer";
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        std::string download_error, upload_error;  // "" when the transfer is done
    } const cases[] = {
        {"changed", [&](const std::string& p) { write_file(p, new_small); }, "", ""},
        {"replaced",
         [&](const std::string& p) {
             write_file(dir / "fresh", new_small);
             fs::rename(dir / "fresh", p);
         },
         "", ""},
        {"deleted", [](const std::string& p) { fs::remove(p); }, "sftp: no such file: No such file",
         "io: No such file or directory (os error 2)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const bool upload : {false, true}) {
            const std::string tree = dir / ("tree" + std::to_string(++n));
            fs::create_directories(tree);
            write_file(tree + "/a", "");
            write_file(tree + "/b", "");
            // The large file first in the walk's order: by name down, as the system enumerates up.
            auto order = upload ? enumerated_files(tree) : std::vector<std::string>{"a", "b"};
            write_file(tree + "/" + order[0], big);
            write_file(tree + "/" + order[1], old_small);
            const std::string into = dir / ("into" + std::to_string(n));
            fs::create_directory(into);
            const std::string copy = into + "/" + fs::path(tree).filename().string();

            auto a = upload ? host.call("transfer_start_upload",
                                        {{"id", s.id}, {"localPath", tree}, {"remoteDir", into}, {"isDir", true}})
                            : host.call("transfer_start_download",
                                        {{"id", s.id}, {"remotePath", tree}, {"localDir", into}, {"isDir", true}});
            ASSERT_TRUE(a.ok) << a.value;
            // The large file is under way: its temporary file beside its name has grown.
            ASSERT_TRUE(local::test::wait_until([&] {
                std::error_code ec;
                auto part = temp_beside(copy + "/" + order[0]);
                return part && fs::file_size(*part, ec) > 0 && !ec;
            }, 20s)) << c.what;
            s.owner.pause_server();
            c.change(tree + "/" + order[1]);
            s.owner.resume_server();
            auto ups = wait_finished(host, a.value);
            const std::string& error = upload ? c.upload_error : c.download_error;
            const std::string where = std::string(c.what) + (upload ? ", upload" : ", download");
            EXPECT_EQ(read_file(copy + "/" + order[0]), big) << where;
            if (error.empty()) {
                EXPECT_EQ(ups.back()["status"], "done") << where;
                EXPECT_EQ(read_file(copy + "/" + order[1]), new_small) << where;
            } else {
                EXPECT_EQ(ups.back()["status"], "error") << where;
                EXPECT_EQ(ups.back()["error"], error) << where;
                EXPECT_EQ(ups.back()["filesDone"], 1) << where;
                EXPECT_FALSE(fs::exists(copy + "/" + order[1])) << where;
            }
            EXPECT_TRUE(nothing_left_open(s, dir.path.string())) << where;
            fs::remove_all(tree);
            fs::remove_all(into);
        }
    }
}

// Two local names that are not valid UTF-8 and read the same once made valid are never written to
// one remote name: the upload ends at the second with its error, and the first stays alone.
TEST(Transfers, FolderUploadNeverWritesTwoFilesToOneName) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    fs::create_directories(dir / "src");
    write_file(dir / "src/bad\xff", "ff");
    write_file(dir / "src/bad\xfe", "fe");
    write_file(dir / "src/good", "good");
    auto order = enumerated_files(dir / "src");
    std::vector<std::string> bad;
    for (auto& name : order)
        if (name != "good") bad.push_back(name);
    const std::string shown = "bad\xEF\xBF\xBD";
    const std::string error = "file name is not valid UTF-8: " + shown;

    for (const bool transfer : {true, false}) {
        const std::string into = dir / (transfer ? "up1" : "up2");
        fs::create_directory(into);
        if (transfer) {
            auto a = host.call("transfer_start_upload",
                               {{"id", s.id}, {"localPath", dir / "src"}, {"remoteDir", into}, {"isDir", true}});
            auto ups = wait_finished(host, a.value);
            EXPECT_EQ(ups.back()["status"], "error");
            EXPECT_EQ(ups.back()["error"], error);
        } else {
            EXPECT_EQ(host.call("sftp_upload_dir", {{"id", s.id}, {"localPath", dir / "src"}, {"remoteDir", into}}).error(),
                      error);
        }
        std::vector<std::string> remote;
        for (auto& e : fs::directory_iterator(into + "/src")) remote.push_back(e.path().filename().string());
        auto good_before = std::find(order.begin(), order.end(), "good") < std::find(order.begin(), order.end(), bad[1]);
        EXPECT_EQ(remote.size(), good_before ? 2u : 1u) << "only the files before the second name";
        EXPECT_EQ(read_file(into + "/src/" + shown), read_file(dir / ("src/" + bad[0])));
    }
}

// A tree the system can hold is copied whole however deep it is; one whose local paths would pass
// what the system can open is refused before anything is written; a folder copied into itself (so
// that it grows as it is copied) stops one level below the depth the tree had at the start.
TEST(Transfers, DeepTreesAreCopiedWholeOrNotTouched) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    auto nested = [](std::string root, std::size_t levels, const std::string& name = "x") {
        for (std::size_t i = 0; i < levels; ++i) root += "/" + name;
        return root;
    };
    // 300 levels, a file at the bottom: past the 64 levels of old, well within what a path holds.
    const std::string deep = nested(dir / "deep", 300);
    fs::create_directories(deep);
    write_file(deep + "/f", "bottom");
    // A local folder whose path leaves less room than the tree needs: 15 levels of 240 bytes.
    const std::string cramped = nested(dir / "cramped", 15, std::string(240, 'c'));
    fs::create_directories(cramped);
    fs::create_directories(dir / "down");
    fs::create_directories(dir / "up");
    fs::create_directories(dir / "x");
    write_file(dir / "x/f", "f");
    struct Case {
        const char* what;
        const char* command;
        Json args;
        std::string error;   // empty: done
        std::string whole;   // a file that the copy makes
        std::string absent;  // a path that stays absent
    } const cases[] = {
        {"download of 300 levels", "transfer_start_download", {{"remotePath", dir / "deep"}, {"localDir", dir / "down"}}, "",
         nested(dir / "down/deep", 300) + "/f", ""},
        {"upload of 300 levels", "transfer_start_upload", {{"localPath", dir / "deep"}, {"remoteDir", dir / "up"}}, "",
         nested(dir / "up/deep", 300) + "/f", ""},
        {"download into a folder with no room", "transfer_start_download",
         {{"remotePath", dir / "deep"}, {"localDir", cramped}},
         "File name too long (os error 36): " + nested(cramped + "/deep", 110), "", cramped + "/deep"},
        {"upload of a folder into itself", "transfer_start_upload", {{"localPath", dir / "x"}, {"remoteDir", dir / "x"}},
         "the folder tree grew deeper while it was copied: " + nested(dir.path.string(), 2), nested(dir.path.string(), 2),
         nested(dir.path.string(), 3)},
    };
    for (const auto& c : cases) {
        auto a = start_folder_transfer(s, c.command, c.args);
        ASSERT_TRUE(a.ok) << a.value;
        auto ups = wait_finished(host, a.value);
        if (c.error.empty()) {
            EXPECT_EQ(ups.back()["status"], "done") << c.what << ": " << ups.back();
            EXPECT_EQ(ups.back()["filesDone"], 1) << c.what;
        } else {
            EXPECT_EQ(ups.back()["status"], "error") << c.what;
            EXPECT_EQ(ups.back()["error"].get<std::string>().substr(0, c.error.size()), c.error) << c.what;
        }
        if (!c.whole.empty()) {
            EXPECT_TRUE(fs::exists(c.whole)) << c.what;
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(c.absent)) << c.what;
        }
    }
}

// A folder copy onto a folder that holds some of its files: counted beforehand, then skipped or
// replaced as asked; without "existing" they are skipped.
TEST(Transfers, ExistingFilesAreCountedThenSkippedOrReplaced) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    make_tree(dir / "remote", {{"dirA/f01.bin", "remote 1"}, {"dirA/f02.bin", "remote 2"}, {"dirA/sub/g", "remote g"},
                               {"dirA/new/h", "remote h"}});
    auto reset_local = [&] {
        fs::remove_all(dir / "local");
        make_tree(dir / "local", {{"dirA/f01.bin", "mine 1"}, {"dirA/sub/g", "mine g"}, {"dirA/only-mine", "mine"},
                                  {"dirA/new", "a file where the remote has a folder"}});
    };
    reset_local();
    const Json down = {{"id", s.id}, {"remotePath", dir / "remote/dirA"}, {"localDir", dir / "local"}};
    Json count = down;
    count["direction"] = "download";
    // f01.bin and sub/g exist; new, a file where the source has a folder, cannot be copied.
    EXPECT_EQ(to_compact(host.call("sftp_count_existing", count).value),
              R"({"existing":2,"cannotCopy":1,"cannotCopyTexts":["dirA/new: a file is there, not a folder"],)"
              R"("unlisted":0,"unlistedPaths":[],"refused":null})");
    Json up = {{"direction", "upload"}, {"id", s.id}, {"localPath", dir / "local/dirA"}, {"remoteDir", dir / "remote"}};
    auto up_survey = host.call("sftp_count_existing", up).value;
    EXPECT_EQ(up_survey["existing"], 2);
    EXPECT_EQ(up_survey["cannotCopyTexts"], Json::array({"dirA/new: a folder is there, not a file"}));
    up["remoteDir"] = dir / "nowhere";
    EXPECT_EQ(host.call("sftp_count_existing", up).value["existing"], 0);
    count["direction"] = "sideways";
    EXPECT_NE(host.call("sftp_count_existing", count).error().find("direction"), std::string::npos);

    struct Case {
        std::optional<std::string> existing;
        std::string f01, g;
    } const cases[] = {{std::nullopt, "mine 1", "mine g"}, {"skip", "mine 1", "mine g"}, {"overwrite", "remote 1", "remote g"}};
    for (const auto& c : cases) {
        reset_local();
        fs::remove(dir / "local/dirA/new");
        Json args = down;
        args["isDir"] = true;
        if (c.existing) args["existing"] = *c.existing;
        auto a = host.call("transfer_start_download", args);
        auto ups = wait_finished(host, a.value);
        EXPECT_EQ(ups.back()["status"], "done") << ups.back();
        EXPECT_EQ(read_file(dir / "local/dirA/f01.bin"), c.f01);
        EXPECT_EQ(read_file(dir / "local/dirA/sub/g"), c.g);
        EXPECT_EQ(read_file(dir / "local/dirA/f02.bin"), "remote 2");
        EXPECT_EQ(read_file(dir / "local/dirA/new/h"), "remote h");
        EXPECT_EQ(read_file(dir / "local/dirA/only-mine"), "mine");
    }
    EXPECT_NE(host.call("transfer_start_download", {{"id", s.id}, {"remotePath", "/a"}, {"localDir", "/b"}, {"isDir", true},
                                                    {"existing", "maybe"}})
                  .error()
                  .find("existing"),
              std::string::npos);

    // The upload the other way, into the remote tree, skips the same way; the file where the remote
    // has a folder is left out, and the record ends naming it.
    reset_local();
    auto b = start_folder_transfer(s, "transfer_start_upload", {{"localPath", dir / "local/dirA"}, {"remoteDir", dir / "remote"}});
    auto ups = wait_finished(host, b.value);
    EXPECT_EQ(ups.back()["status"], "done") << ups.back();
    EXPECT_EQ(ups.back()["skipped"], Json::array({"dirA/new: a folder is there, not a file"}));
    EXPECT_EQ(ups.back()["skippedCount"], 1);
    EXPECT_EQ(read_file(dir / "remote/dirA/f01.bin"), "remote 1");
    EXPECT_EQ(read_file(dir / "remote/dirA/only-mine"), "mine");
    EXPECT_EQ(read_file(dir / "remote/dirA/new/h"), "remote h");
}

// The end of the program, as when the window is closed in the middle of an upload and a download
// of large files over files that were there: both are cancelled, each target keeps its old file,
// and no temporary file is left on either side, all within the end's bound.
TEST(Transfers, TheEndCancelsRunningCopiesAndLeavesNoTemporaryFile) {
    SftpSession s;
    TempDir dir;
    auto& host = s.host;
    fs::create_directories(dir / "remote");
    fs::create_directories(dir / "local");
    ASSERT_TRUE(sparse_file(dir / "big-up", 4LL << 30));
    ASSERT_TRUE(sparse_file(dir / "remote/big-down", 4LL << 30));
    std::ofstream(dir / "remote/big-up") << "old remote";
    std::ofstream(dir / "local/big-down") << "old local";
    auto up = host.call("transfer_start_upload",
                        {{"id", s.id}, {"localPath", dir / "big-up"}, {"remoteDir", dir / "remote"}, {"isDir", false}});
    auto down = host.call("transfer_start_download", {{"id", s.id}, {"remotePath", dir / "remote/big-down"},
                                                      {"localDir", dir / "local"}, {"isDir", false}});
    ASSERT_TRUE(up.ok && down.ok);
    std::error_code ec;
    for (const fs::path& target : {dir / "remote/big-up", dir / "local/big-down"})
        for (;;) {
            if (auto t = temp_beside(target); t && fs::file_size(*t, ec) >= (1u << 20) && !ec) break;
            std::this_thread::sleep_for(1ms);
        }
    const auto t0 = std::chrono::steady_clock::now();
    end_transfers(host.app(), 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms) << "the end keeps its bound";
    EXPECT_EQ(host.app().state<TransferState>()->running(), 0u);
    for (const auto& id : {up.value, down.value}) EXPECT_EQ(updates_of(host, id).back()["status"], "cancelled");
    EXPECT_EQ(read_file(dir / "remote/big-up"), "old remote");
    EXPECT_EQ(read_file(dir / "local/big-down"), "old local");
    EXPECT_FALSE(temp_beside(dir / "remote/big-up")) << "the server took the removal before the end returned";
    EXPECT_FALSE(temp_beside(dir / "local/big-down"));
}
