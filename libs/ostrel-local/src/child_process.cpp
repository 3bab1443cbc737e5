#include "ostrel/local/child_process.hpp"

#include "ostrel/local/pty_error.hpp"
#include "ostrel/local/unique_fd.hpp"
#include "ostrel/os_error.hpp"
#include "session_hangup.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace ostrel::local {

namespace {

constexpr std::string_view kTerm = "TERM=xterm-256color";

bool is_directory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute for `program`: the name itself when it holds a "/", else the first
// executable file of that name along PATH. Throws PtyError when there is none.
std::string locate_program(const std::string& program) {
    if (program.empty()) throw PtyError("empty program name: " + os_error_text(ENOENT));
    if (program.find('/') != std::string::npos) return program;
    std::string path;
    if (const char* p = std::getenv("PATH")) {
        path = p;
    } else {
        path = "/usr/local/bin:/usr/bin:/bin";
    }
    int error = ENOENT;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    throw PtyError(program + ": " + os_error_text(error));
}

std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("TERM=")) continue;
        env.emplace_back(entry);
    }
    env.emplace_back(kTerm);
    return env;
}

std::optional<std::string> child_working_dir(const std::optional<std::string>& given) {
    if (given && is_directory(*given)) return given;
    if (const char* home = std::getenv("HOME"); home && *home && is_directory(home)) return std::string(home);
    return std::nullopt;
}

// Everything the child needs, prepared before fork: after fork the child only makes system calls.
struct ExecPlan {
    const char* file;
    char* const* argv;
    char* const* envp;
    const char* working_dir;  // or null
    int slave;
    int error_pipe;
    int max_fd;  // for closing descriptors where close_range is missing
};

[[noreturn]] void report_and_exit(int error_pipe, int error) {
    ssize_t ignored = ::write(error_pipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// Runs in the child between fork and exec.
[[noreturn]] void exec_child(const ExecPlan& p) {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (::sigaction(sig, &dfl, nullptr) == 0 || sig == SIGKILL || sig == SIGSTOP) continue;
        // The C library refuses the signals it keeps for itself (32 and 33), yet an ignored one
        // is inherited across exec: reset it with the system call. An all-zero kernel
        // sigaction is SIG_DFL with no flags and an empty mask on every architecture.
        unsigned long zero[4] = {};
        ::syscall(SYS_rt_sigaction, sig, zero, nullptr, sizeof(unsigned long));
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setsid() < 0) report_and_exit(p.error_pipe, errno);
    if (::ioctl(p.slave, TIOCSCTTY, 0) < 0) report_and_exit(p.error_pipe, errno);

    int slave = p.slave;
    if (slave < 3) {
        slave = ::fcntl(slave, F_DUPFD_CLOEXEC, 3);
        if (slave < 0) report_and_exit(p.error_pipe, errno);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(slave, fd) < 0) report_and_exit(p.error_pipe, errno);
    }
    // Every descriptor from 3 up closes at exec; the error pipe must stay open until then.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd <= p.max_fd; ++fd) {
            if (fd != p.error_pipe) ::close(fd);
        }
    }
    if (p.working_dir) {
        int ignored = ::chdir(p.working_dir);
        (void)ignored;
    }
    ::execve(p.file, p.argv, p.envp);
    report_and_exit(p.error_pipe, errno);
}

}  // namespace

ChildProcess::ChildProcess(const ShellCommand& command, int slave) {
    std::string file = locate_program(command.program);
    std::string arg0 = command.program;
    char* argv[] = {arg0.data(), nullptr};
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::optional<std::string> cwd = child_working_dir(command.working_dir);

    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw_os_error("pipe", errno);
    UniqueFd error_read(p[0]), error_write(p[1]);

    rlimit lim{};
    int max_fd = 65535;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 1048576)
        max_fd = static_cast<int>(lim.rlim_cur);
    ExecPlan plan{file.c_str(), argv, envp.data(), cwd ? cwd->c_str() : nullptr, slave, p[1], max_fd};

    pid_t pid = ::fork();
    if (pid < 0) throw_os_error("fork", errno);
    if (pid == 0) exec_child(plan);

    pid_ = pid;
    error_write.reset();
    int error = 0;
    ssize_t n;
    do {
        n = ::read(error_read.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return;  // the exec succeeded and closed the pipe

    // The child could not start the program and has exited (or is about to): reap it.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (n != static_cast<ssize_t>(sizeof error)) throw PtyError(command.program + ": the child failed to start");
    throw PtyError(command.program + ": " + os_error_text(error));
}

ChildProcess::~ChildProcess() {
    // Normally the exit watcher has reaped the process; never leave a zombie behind.
    std::lock_guard lk(mu_);
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    hang_up_session(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

bool ChildProcess::kill() noexcept {
    std::lock_guard lk(mu_);
    if (reaped_) return false;
    return ::kill(pid_, SIGKILL) == 0;
}

std::optional<int> ChildProcess::reap_locked() noexcept {
    if (reaped_) return std::nullopt;
    // The shell has ended but is not reaped yet, so its session id is still its own: whatever it
    // started in that session is hung up now, whatever ended the shell.
    hang_up_session(pid_);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return std::nullopt;  // not ended after all
    reaped_ = true;
    if (r < 0) return std::nullopt;
    return status;
}

ChildProcess::Ended ChildProcess::wait_unreaped(int flags) noexcept {
    {
        std::lock_guard lk(mu_);
        if (reaped_) return Ended::Reaped;
    }
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | flags);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Ended::Failed;
    return info.si_pid == 0 ? Ended::Running : Ended::Yes;
}

std::optional<int> ChildProcess::wait() noexcept {
    switch (wait_unreaped(0)) {
        case Ended::Yes: break;
        case Ended::Failed: {
            // Someone else reaped it (ECHILD): nothing is left to wait for or to kill.
            std::lock_guard lk(mu_);
            reaped_ = true;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
    std::lock_guard lk(mu_);
    return reap_locked();
}

std::optional<int> ChildProcess::try_wait() noexcept {
    if (wait_unreaped(WNOHANG) != Ended::Yes) return std::nullopt;
    std::lock_guard lk(mu_);
    return reap_locked();
}

}  // namespace ostrel::local
