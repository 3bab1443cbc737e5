// Tests: another program that copies through the transfer engine, over OpenSSH's sftp-server on
// pipes of its own, with its copies' records in the caller's folder.
//
//   transfer_peer RECORDS_DIR SERVER_ID upload|download SOURCE TARGET_DIR
//
// Prints the transfer's last status ("done", or the error text) and exits 0 when it is done.

#include "sftp/sftp_test_session.hpp"

#include "ostrel/ssh/copy_record.hpp"

#include <cstdio>
#include <string>

using namespace ostrel;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: transfer_peer RECORDS_DIR SERVER_ID upload|download SOURCE TARGET_DIR\n");
        return 2;
    }
    const std::filesystem::path records = argv[1];
    ssh::keep_copy_records_in([records] { return records; });
    ssh::SftpOptions options;
    options.server_id = argv[2];
    test::SftpSession s({ssh::test::kSftpServer}, options);
    const std::string direction = argv[3];
    const Json args = direction == "upload"
                          ? Json{{"id", s.id}, {"localPath", argv[4]}, {"remoteDir", argv[5]}, {"isDir", false}}
                          : Json{{"id", s.id}, {"remotePath", argv[4]}, {"localDir", argv[5]}, {"isDir", false}};
    const auto started = s.host.call("transfer_start_" + direction, args);
    if (!started.ok) {
        std::printf("%s\n", started.value.dump().c_str());
        return 1;
    }
    Json last;
    s.host.wait_until(
        [&](const std::vector<test::Event>& evs) {
            for (const auto& e : evs)
                if (e.name == "transfer-update" && e.payload["id"] == started.value && e.payload["status"] != "running") {
                    last = e.payload;
                    return true;
                }
            return false;
        },
        std::chrono::minutes(5));
    const bool done = last["status"] == "done";
    std::printf("%s\n", done ? "done" : last.dump().c_str());
    std::fflush(stdout);
    std::_Exit(done ? 0 : 1);
}
