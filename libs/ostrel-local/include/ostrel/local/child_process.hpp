#pragma once
// ChildProcess: a shell started on the child side of a pseudo terminal, with a kill and a wait
// that can never reach another process that later got the same pid.
//
// The wait first waits without reaping (waitid with WNOWAIT), so the ended process stays a zombie
// and its pid stays taken; it then reaps under the same lock that `kill` holds. A kill therefore
// either reaches the process itself (alive or a zombie) or finds it reaped and does nothing.

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>

namespace ostrel::local {

struct ShellCommand {
    // The program, used whole as one name (never split at blanks); a name without a "/" is
    // looked up along PATH. It gets no arguments.
    std::string program;
    // The working directory when it names an existing directory; otherwise HOME when that is a
    // directory; otherwise this process's own.
    std::optional<std::string> working_dir;
};

class ChildProcess {
public:
    // Starts the command as the leader of a new session whose controlling terminal is `slave`,
    // with `slave` as standard input, output and error, every other descriptor closed, default
    // signal dispositions, an empty signal mask and TERM=xterm-256color in this process's
    // environment. A failure to start (program not found, not executable) is reported here:
    // throws PtyError with the reason.
    ChildProcess(const ShellCommand& command, int slave);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }

    // Ends the process with SIGKILL. False when it has already been reaped or the signal failed.
    bool kill() noexcept;

    // Blocks until the process has ended, then hangs up the rest of its session (the jobs it
    // started) and reaps it. The wait status, or nothing when the process could not be waited for.
    std::optional<int> wait() noexcept;

    // The wait status when the process has ended (its session is now hung up and the process
    // reaped), else nothing.
    std::optional<int> try_wait() noexcept;

private:
    enum class Ended { Yes, Running, Reaped, Failed };
    // Waits for the process to end without reaping it (with WNOHANG in `flags`, only looks):
    // Running only then; Reaped when it had been reaped already; Failed when the wait failed.
    Ended wait_unreaped(int flags) noexcept;
    std::optional<int> reap_locked() noexcept;

    pid_t pid_ = -1;
    std::mutex mu_;
    bool reaped_ = false;
};

}  // namespace ostrel::local
