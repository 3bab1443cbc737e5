// Counts the READ requests that one download of a small file sends, at the server: OpenSSH's
// sftp-server runs on pipes with its debug log on, and every READ it takes is one log line.
//
//   transfer_read_count SIZE_BYTES WORK_DIR
//
// Prints the number of READ requests the server took.

#include "ostrel/runtime.hpp"
#include "ostrel/ssh/sftp_ops.hpp"
#include "pipe_owner.hpp"

#include <asio/use_future.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

using namespace ostrel;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: transfer_read_count SIZE_BYTES WORK_DIR\n";
        return 2;
    }
    const std::size_t size = std::stoul(argv[1]);
    const std::string dir = argv[2];
    const std::string log = dir + "/sftp-server.log";
    std::ofstream(dir + "/small.bin", std::ios::binary) << std::string(size, 'x');
    std::size_t reads = 0;
    {
        Runtime rt{1, 1};
        ssh::test::PipeOwner server(
            {"/bin/sh", "-c", std::string("exec ") + ssh::test::kSftpServer + " -e -l DEBUG1 2>\"$0\"", log});
        auto [client, why] = server.open(rt.executor());
        if (!client) {
            std::cerr << why << "\n";
            return 1;
        }
        auto got = asio::co_spawn(rt.executor(), ssh::download_file(client, dir + "/small.bin", dir + "/small.out"),
                                  asio::use_future)
                       .get();
        if (got != size) {
            std::cerr << "downloaded " << got << " bytes of " << size << "\n";
            return 1;
        }
    }
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(": read \"") != std::string::npos) ++reads;
    std::printf("%zu\n", reads);
    return 0;
}
