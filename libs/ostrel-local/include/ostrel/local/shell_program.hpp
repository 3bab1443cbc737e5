#pragma once
// Which program a local shell runs. The front end names the Windows shells: "powershell.exe"
// (the default) runs `pwsh` when it is on the search path, else the user's login shell;
// "cmd.exe" runs /bin/sh; any other name is used exactly as given.

#include <string>
#include <string_view>

namespace ostrel::local {

inline constexpr std::string_view kDefaultShell = "powershell.exe";

// The user's login shell: $SHELL when set and not empty, else the shell of the user's passwd
// entry, else /bin/sh.
std::string login_shell();

// `search_path` is a PATH value; `login` the user's login shell.
std::string resolve_shell_program(std::string_view name, std::string_view search_path, std::string_view login);

// The same with this process's PATH and the user's login shell.
std::string resolve_shell_program(std::string_view name);

}  // namespace ostrel::local
