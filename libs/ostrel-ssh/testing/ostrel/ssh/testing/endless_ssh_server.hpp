// An SSH server of the test's own on 127.0.0.1, for what OpenSSH never does: it takes any
// password, opens the session channel and grants the pty and shell requests, sends the shell's
// exit status, and then sends numbered lines, "{prefix} 0\r\n", "{prefix} 1\r\n" and so on, until
// the connection ends (a hostile or broken server that goes on after the exit status). One
// connection; it ends with it, or when the server is destroyed.
#pragma once

#include "ostrel/testing/loopback_listener.hpp"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ostrel::test {

class EndlessSshServer {
public:
    EndlessSshServer(std::string prefix, int exit_status) : prefix_(std::move(prefix)), exit_status_(exit_status) {
        ssh_init();
        listener_ = ostrel::test::listen_on_loopback(port_);
        ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key_);
        unsigned char* hash = nullptr;
        std::size_t hash_len = 0;
        if (key_ && ssh_get_publickey_hash(key_, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
            char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
            if (text) fingerprint_ = text;
            ssh_string_free_char(text);
            ssh_clean_pubkey_hash(&hash);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessSshServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lk(mu_);
            if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listener_);
        if (key_) ssh_key_free(key_);  // never handed to a bind
    }
    EndlessSshServer(const EndlessSshServer&) = delete;
    EndlessSshServer& operator=(const EndlessSshServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The host key's fingerprint, "SHA256:" and its Base64 text (as `ssh-keygen -l -E sha256`).
    const std::string& fingerprint() const { return fingerprint_; }
    // Bytes the client's window took after the exit status.
    std::uint64_t sent_after_exit() const { return sent_; }
    // True once the connection has ended (the client went away).
    bool ended() const { return ended_; }

private:
    void serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        {
            std::lock_guard lk(mu_);
            conn_ = fd;
        }
        ssh_bind bind = ssh_bind_new();
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, std::exchange(key_, nullptr));  // the bind frees it
        ssh_session session = ssh_new();
        if (ssh_bind_accept_fd(bind, session, fd) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) run(session);
        {
            std::lock_guard lk(mu_);
            conn_ = -1;
        }
        ssh_disconnect(session);
        ssh_free(session);  // closes the connection
        ssh_bind_free(bind);
        ended_ = true;
    }

    void run(ssh_session session) {
        ssh_channel channel = nullptr;
        for (bool shell = false; !shell && !stop_;) {
            ssh_message m = ssh_message_get(session);
            if (!m) return;
            const int type = ssh_message_type(m);
            const int subtype = ssh_message_subtype(m);
            if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
                ssh_message_auth_reply_success(m, 0);
            } else if (type == SSH_REQUEST_AUTH) {
                ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
                ssh_message_reply_default(m);
            } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && !channel) {
                channel = ssh_message_channel_request_open_reply_accept(m);
            } else if (type == SSH_REQUEST_CHANNEL && (subtype == SSH_CHANNEL_REQUEST_PTY || subtype == SSH_CHANNEL_REQUEST_SHELL)) {
                ssh_message_channel_request_reply_success(m);
                shell = subtype == SSH_CHANNEL_REQUEST_SHELL;
            } else {
                ssh_message_reply_default(m);
            }
            ssh_message_free(m);
        }
        if (!channel || ssh_channel_request_send_exit_status(channel, exit_status_) != SSH_OK) return;
        for (std::uint64_t i = 0; !stop_; ++i) {
            const std::string line = prefix_ + " " + std::to_string(i) + "\r\n";
            const int n = ssh_channel_write(channel, line.data(), static_cast<std::uint32_t>(line.size()));
            if (n <= 0) break;
            sent_ += static_cast<std::uint64_t>(n);
        }
    }

    std::string prefix_;
    int exit_status_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    ssh_key key_ = nullptr;
    std::string fingerprint_;
    std::mutex mu_;
    int conn_ = -1;  // while the session holds it
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;  // last: it uses the members above
};

}  // namespace ostrel::test
