#pragma once
// Tests: a headless host whose SSH state holds an SFTP client on OpenSSH's sftp-server (over
// pipes) under a session id, as if the session had opened its channel already.

#include "ostrel/testing/temp_dir.hpp"
#include "pipe_owner.hpp"
#include "ssh/ssh_state.hpp"
#include "testing/headless_host.hpp"

#include <filesystem>
#include <fstream>

namespace ostrel::test {

inline void write_file(const std::string& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
inline std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes a folder tree below `root`: each entry a file with its contents, or a folder when its
// path ends in "/".
inline void make_tree(const std::filesystem::path& root,
                      std::initializer_list<std::pair<std::string, std::string>> entries) {
    for (const auto& [path, contents] : entries) {
        const std::filesystem::path at = root / path;
        if (path.ends_with('/')) {
            std::filesystem::create_directories(at);
        } else {
            std::filesystem::create_directories(at.parent_path());
            write_file(at.string(), contents);
        }
    }
}

struct SftpSession {
    HeadlessHost host;
    ssh::test::PipeOwner owner;
    std::string id = "s1";
    // Over OpenSSH's sftp-server, or over another server program given with its arguments.
    explicit SftpSession(std::vector<std::string> server = {ssh::test::kSftpServer}) : owner(std::move(server)) {
        auto [client, why] = owner.open(host.app().runtime().executor());
        if (!client) throw std::runtime_error(why);
        host.app().state<SshState>()->sftp_clients.insert(id, client);
    }
};

}  // namespace ostrel::test
