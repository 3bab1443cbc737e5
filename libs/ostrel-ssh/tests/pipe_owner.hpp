/*
 * Runs a child program with its stdin and stdout on two pipes and serves an SftpClient over them
 * from one thread of its own. PipeOwner sets up the child and that thread. The nested Link is both
 * the client's transport and the loop the thread runs. Jobs posted from any thread wait in a
 * mutex-guarded queue, and an eventfd wakes the loop's poll. Queued output, pipe writes and data
 * read back are handled only on the loop thread. The queue and its two flags are the state it
 * shares with callers.
 */
#pragma once
// A stand-in for an SSH connection's owner thread in tests: runs a program (normally OpenSSH's
// sftp-server) with pipes for its input and output, and drives an SftpClient over them on a
// thread of its own, the way the real owner drives a channel.

#include "ostrel/ssh/sftp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::ssh::test {

inline const char* kSftpServer = "/usr/lib/openssh/sftp-server";

class PipeOwner {
public:
    explicit PipeOwner(std::vector<std::string> argv = {kSftpServer}) : link_(std::make_shared<Link>()) {
        // Writing to a server that was killed must fail the write, not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        int to_child[2], from_child[2];
        // The pipes are close-on-exec, so the child keeps only the copies dup2 puts on 0 and 1,
        // since dup2 clears the flag on its copies. _exit(127) ends a child whose exec failed,
        // which the parent sees as the server's output ending.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        // in is the writing end of the child's stdin and out the reading end of its stdout. Both
        // are made non-blocking so the loop never stalls on a full or empty pipe.
        link_->in = to_child[1];
        link_->out = from_child[0];
        ::fcntl(link_->in, F_SETFL, O_NONBLOCK);
        ::fcntl(link_->out, F_SETFL, O_NONBLOCK);
        thread_ = std::thread([l = link_] { l->run(); });
    }

    // Stops and joins the loop before killing the child, so unless the server already exited the
    // sink hears "owner stopped". waitpid then reaps the child.
    ~PipeOwner() {
        link_->stop();
        thread_.join();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Opens a client on the pipes and waits for its start; nullptr and the failure on error.
    std::pair<std::shared_ptr<SftpClient>, std::string> open(asio::any_io_executor ex, SftpOptions opts = {}) {
        std::promise<std::pair<std::shared_ptr<SftpClient>, std::string>> p;
        auto f = p.get_future();
        auto link = link_;
        // The client starts on the owner thread, where every sink call is made. The promise lives
        // on this stack until f.get returns, which waits for the start callback's set_value.
        link_->post([link, ex, opts, &p] {
            link->sink = SftpClient::start(link, ex, opts, [&p](std::shared_ptr<SftpClient> c, std::string why) {
                p.set_value({std::move(c), std::move(why)});
            });
        });
        return f.get();
    }

    pid_t pid() const { return pid_; }
    // Stops or resumes the server process (a server that never answers).
    void pause_server() { ::kill(pid_, SIGSTOP); }
    void resume_server() { ::kill(pid_, SIGCONT); }
    void kill_server() { ::kill(pid_, SIGKILL); }
    std::uint64_t bytes_written() const { return link_->written.load(); }

private:
    struct Link : SftpTransport {
        int in = -1, out = -1;
        // Counter eventfd: each post or stop adds one, and a single read after poll resets it to
        // zero however many wake-ups piled up.
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::mutex mu;
        std::deque<std::function<void()>> jobs;
        bool ended = false;
        bool stopping = false;
        std::string outq;  // owner thread only
        std::shared_ptr<SftpSink> sink;
        std::atomic<std::uint64_t> written{0};

        ~Link() override {
            if (in >= 0) ::close(in);
            if (out >= 0) ::close(out);
            ::close(wake);
        }
        bool post(std::function<void()> fn) override {
            {
                std::lock_guard lk(mu);
                if (ended) return false;
                jobs.push_back(std::move(fn));
            }
            std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
            return true;
        }
        void write(std::string bytes) override {
            outq += bytes;
            written += bytes.size();
        }
        // Closing in gives the child end-of-file. Setting it to -1 also drops the third pollfd
        // from the next poll.
        void close() override {
            if (in >= 0) ::close(in);
            in = -1;
            sink.reset();
        }
        void stop() {
            {
                std::lock_guard lk(mu);
                stopping = true;
            }
            std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        }
        // Tells the sink at most once. The sink is dropped after the call, so the second finish at
        // loop exit, after a server exit, reaches nobody; later posts get false.
        void finish(std::string why) {
            {
                std::lock_guard lk(mu);
                ended = true;
                jobs.clear();
            }
            if (sink) sink->on_closed(std::move(why));
            sink.reset();
        }
        void run() {
            std::vector<std::uint8_t> buf(65536);
            for (;;) {
                std::deque<std::function<void()>> todo;
                {
                    std::lock_guard lk(mu);
                    if (stopping) break;
                    todo.swap(jobs);
                }
                // Jobs run outside the lock, so a job that posts another can take the mutex. The
                // new job waits for the next turn, which the eventfd write makes prompt.
                for (auto& j : todo) j();
                // POLLOUT is asked for only while output waits; otherwise an idle writable pipe
                // would end every poll at once. After out is set to -1, poll ignores that entry.
                pollfd fds[3] = {{wake, POLLIN, 0}, {out, POLLIN, 0}, {in, short(outq.empty() ? 0 : POLLOUT), 0}};
                ::poll(fds, in >= 0 ? 3 : 2, 1000);
                if (fds[0].revents) {
                    std::uint64_t v;
                    (void)!::read(wake, &v, sizeof v);
                }
                if (in >= 0 && !outq.empty()) {
                    ssize_t n = ::write(in, outq.data(), outq.size());
                    if (n > 0) outq.erase(0, static_cast<std::size_t>(n));
                }
                if (out >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                    ssize_t n = ::read(out, buf.data(), buf.size());
                    // Data reaches the sink only while one is set. End-of-file, or a read error
                    // other than EAGAIN or EINTR, ends the link as a server exit.
                    if (n > 0) {
                        if (sink) sink->on_data(std::span(buf.data(), static_cast<std::size_t>(n)));
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        ::close(out);
                        out = -1;
                        finish("server exited");
                    }
                }
                if (out < 0) {
                    std::lock_guard lk(mu);
                    if (stopping) break;
                }
            }
            finish("owner stopped");
        }
    };

    std::shared_ptr<Link> link_;
    std::thread thread_;
    pid_t pid_ = -1;
};

}  // namespace ostrel::ssh::test
