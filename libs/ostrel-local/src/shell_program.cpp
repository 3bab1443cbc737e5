/*
 * Chooses the program to start for a shell name. powershell.exe becomes pwsh when an executable
 * pwsh is on the search path, otherwise the login shell; cmd.exe becomes /bin/sh; other names pass
 * through unchanged.
 */
#include "ostrel/local/shell_program.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ostrel::local {

namespace {

bool on_path(std::string_view program, std::string_view search_path) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = search_path.find(':', start);
        std::string dir(search_path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // An empty entry, as in "a::b" or a leading or trailing colon, stands for the current
        // directory.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + std::string(program);
        struct stat st{};
        // A match must be a regular file this process may execute.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

}  // namespace

std::string login_shell() {
    // $SHELL wins when non-empty; then the password entry's shell, then /bin/sh.
    if (const char* s = std::getenv("SHELL"); s && *s) return s;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
        *found->pw_shell)
        return found->pw_shell;
    return "/bin/sh";
}

std::string resolve_shell_program(std::string_view name, std::string_view search_path, std::string_view login) {
    if (name == "powershell.exe") return on_path("pwsh", search_path) ? "pwsh" : std::string(login);
    if (name == "cmd.exe") return "/bin/sh";
    return std::string(name);
}

std::string resolve_shell_program(std::string_view name) {
    // Only powershell.exe needs PATH and the login shell; other names skip both lookups.
    if (name != "powershell.exe") return resolve_shell_program(name, "", "");
    const char* path = std::getenv("PATH");
    return resolve_shell_program(name, path ? path : "/usr/local/bin:/usr/bin:/bin", login_shell());
}

}  // namespace ostrel::local
