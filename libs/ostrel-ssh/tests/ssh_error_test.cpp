/*
 * Checks the text each SshError factory produces through ssh_error_text, along with the sftp and
 * io forms and the exit status reason. Host key rejection joins host and port with a colon even
 * for an IPv6 literal and for port zero.
 */
#include "ostrel/ssh/ssh_error.hpp"
#include "ostrel/ssh/open_ssh_session.hpp"

#include <gtest/gtest.h>

namespace {

using ostrel::ssh::SshError;

TEST(SshError, Texts) {
    const std::pair<SshError, std::string> cases[] = {
        {SshError::connect("Connection refused"), "connection failed: Connection refused"},
        {SshError::auth("Alice Smith"), "authentication failed for user Alice Smith"},
        {SshError::host_key_rejected("Build-Host.EXAMPLE", 22), "host key rejected for Build-Host.EXAMPLE:22"},
        {SshError::host_key_rejected("::1", 2022), "host key rejected for ::1:2022"},
        {SshError::host_key_rejected("h", 0), "host key rejected for h:0"},
        {ostrel::ssh::ssh_error_from_sftp("no such file"), "sftp: no such file"},
        {SshError::io(std::make_error_code(std::errc::permission_denied)), "io: Permission denied"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(ostrel::ssh::ssh_error_text(error), text);
    EXPECT_EQ(ostrel::ssh::exit_status_reason(0), "exit status 0");
    // 4294967295 is the largest 32-bit unsigned value, and the reason prints it in full as an
    // unsigned number.
    EXPECT_EQ(ostrel::ssh::exit_status_reason(4294967295u), "exit status 4294967295");
}

}  // namespace
