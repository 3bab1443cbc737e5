#pragma once
// Tests: a headless host whose SSH state holds an SFTP client on OpenSSH's sftp-server (over
// pipes) under a session id, as if the session had opened its channel already.

#include "ostrel/testing/temp_dir.hpp"
#include "pipe_owner.hpp"
#include "ssh/ssh_state.hpp"
#include "testing/headless_host.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// While it lives, this thread, and the threads it starts, meet file modes as any user does: the
// effective rights of root to read and enter past them are dropped, and come back after. (A user
// who is not root has none to drop.)
class ModesBind {
public:
    ModesBind() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct bound[2] = {saved_[0], saved_[1]};
        bound[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, bound);
    }
    ~ModesBind() { ::syscall(SYS_capset, &header_, saved_); }
    ModesBind(const ModesBind&) = delete;
    ModesBind& operator=(const ModesBind&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

// OpenSSH's sftp-server, bound by file modes as any user's server is: run as root, it is started
// without root's rights.
inline std::vector<std::string> bound_server() {
    if (::geteuid() != 0) return {ssh::test::kSftpServer};
    return {"/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-all", "--", ssh::test::kSftpServer};
}

struct SftpSession {
    HeadlessHost host;
    ssh::test::PipeOwner owner;
    std::string id = "s1";
    // Over OpenSSH's sftp-server, or over another server program given with its arguments.
    explicit SftpSession(std::vector<std::string> server = {ssh::test::kSftpServer}, ssh::SftpOptions options = {})
        : owner(std::move(server)) {
        auto [client, why] = owner.open(host.app().runtime().executor(), std::move(options));
        if (!client) throw std::runtime_error(why);
        host.app().state<SshState>()->sftp_clients.insert(id, client);
    }
};

}  // namespace ostrel::test
