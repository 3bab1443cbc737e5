/*
 * Tests two things: how resolve_shell_program maps Windows shell names to shells found on a
 * PATH-like list with a fallback, and that login_shell prefers SHELL and falls back to the passwd
 * entry.
 */
#include "ostrel/local/shell_program.hpp"
#include "process_probe.hpp"

#include <gtest/gtest.h>

using namespace ostrel::local;
using namespace ostrel::local::test;

namespace {

TEST(ShellProgram, WindowsNamesMapToLinuxShells) {
    TempDir with_pwsh, without;
    make_file(with_pwsh, "pwsh", "#!/bin/sh\n");
    make_file(without, "pwsh", "not executable", std::filesystem::perms::owner_read);
    // The first folder holds a pwsh that is not executable, so only the second folder's pwsh
    // counts.
    const std::string both = without.path.string() + ":" + with_pwsh.path.string();
    struct Case {
        std::string name, path, expected;
    };
    // powershell.exe becomes pwsh only where an executable pwsh is on the path, and otherwise
    // becomes the fallback. cmd.exe becomes /bin/sh. Every other name, a different case included,
    // is returned unchanged.
    const Case cases[] = {
        {"powershell.exe", with_pwsh.path.string(), "pwsh"},
        {"powershell.exe", both, "pwsh"},
        {"powershell.exe", without.path.string(), "/usr/bin/zsh"},
        {"powershell.exe", "", "/usr/bin/zsh"},
        {"cmd.exe", with_pwsh.path.string(), "/bin/sh"},
        {"bash", with_pwsh.path.string(), "bash"},
        {"/bin/sh -l", "", "/bin/sh -l"},
        {"PowerShell.exe", with_pwsh.path.string(), "PowerShell.exe"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_shell_program(c.name, c.path, "/usr/bin/zsh"), c.expected) << c.name << " / " << c.path;
}

TEST(ShellProgram, LoginShellFromEnvironmentThenPasswd) {
    setenv("SHELL", "/opt/fish", 1);
    EXPECT_EQ(login_shell(), "/opt/fish");
    // An empty SHELL counts as unset, so the passwd entry is used, and it must be an absolute
    // path.
    setenv("SHELL", "", 1);
    std::string from_passwd = login_shell();
    EXPECT_FALSE(from_passwd.empty());
    EXPECT_EQ(from_passwd.front(), '/');
}

}  // namespace
