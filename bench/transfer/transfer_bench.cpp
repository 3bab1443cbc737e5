// Times one background transfer through the program's transfer engine over a real SSH session.
//
//   transfer_bench HOST PORT USER PASSWORD_FILE download|upload SOURCE TARGET_DIR [dir]
//
// With "dir", SOURCE is a folder copied as one folder transfer. Prints the seconds the transfer
// took, from its start command to its final update, and the bytes and files it reported. The
// copies keep their records (ssh/copy_record.hpp) as the program's do.

#include "ostrel/ssh/copy_record.hpp"
#include "ostrel/ssh/open_ssh_session.hpp"
#include "ssh/ssh_state.hpp"
#include "testing/headless_host.hpp"

#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <iostream>

#include <unistd.h>

using namespace ostrel;

int main(int argc, char** argv) {
    if (argc != 8 && !(argc == 9 && std::string(argv[8]) == "dir")) {
        std::cerr << "usage: transfer_bench HOST PORT USER PASSWORD_FILE download|upload SOURCE TARGET_DIR [dir]\n";
        return 2;
    }
    const bool is_dir = argc == 9;
    std::string password;
    std::ifstream(argv[4]) >> password;
    // The copies keep their records as the program's do, in a folder of this run's.
    const std::filesystem::path records =
        std::filesystem::temp_directory_path() / ("ostrel-transfer-bench-records-" + std::to_string(::getpid()));
    ssh::keep_copy_records_in([records] { return records; });
    test::HeadlessHost host;
    ssh::SessionParams p;
    p.host = argv[1];
    p.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    p.user = argv[3];
    p.password = SecretBuffer(password);
    p.verifier = std::make_shared<const std::function<bool(std::string_view, std::uint16_t, const ssh::ServerKey&)>>(
        [](std::string_view, std::uint16_t, const ssh::ServerKey&) { return true; });
    auto opened = asio::co_spawn(host.app().runtime().executor(), ssh::open_ssh_session(std::move(p)), asio::use_future).get();
    if (auto* e = std::get_if<ssh::SshError>(&opened)) {
        std::cerr << e->text() << "\n";
        return 1;
    }
    auto& session = std::get<ssh::SshSession>(opened);
    host.app().state<SshState>()->sessions.insert("bench", session.commands);

    std::string direction = argv[5];
    Json args = direction == "download"
                    ? Json{{"id", "bench"}, {"remotePath", argv[6]}, {"localDir", argv[7]}, {"isDir", is_dir}}
                    : Json{{"id", "bench"}, {"localPath", argv[6]}, {"remoteDir", argv[7]}, {"isDir", is_dir}};
    auto t0 = std::chrono::steady_clock::now();
    auto a = host.call("transfer_start_" + direction, args);
    if (!a.ok) {
        std::cerr << a.value << "\n";
        return 1;
    }
    std::string id = a.value;
    Json last;
    std::size_t seen = 0;  // events already looked at: each is looked at once
    host.wait_until(
        [&](const std::vector<test::Event>& evs) {
            for (; seen < evs.size(); ++seen) {
                const auto& e = evs[seen];
                if (e.name == "transfer-update" && e.payload["id"] == id && e.payload["status"] != "running") {
                    last = e.payload;
                    return true;
                }
            }
            return false;
        },
        std::chrono::minutes(30));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (last["status"] != "done") {
        std::cerr << "transfer ended: " << last << "\n";
        return 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(records, ec);
    std::printf("%.6f %llu %llu\n", secs, static_cast<unsigned long long>(last["bytesDone"].get<std::uint64_t>()),
                static_cast<unsigned long long>(last["filesDone"].get<std::uint64_t>()));
    // Like the program itself, end without winding down: the session's thread may still be closing
    // its connection while the process's static destructors would run.
    std::fflush(stdout);
    std::_Exit(0);
}
