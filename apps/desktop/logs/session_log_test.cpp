/*
 * Checks the session log texts and files byte for byte with a fixed clock built by at(). Stamps
 * and sanitised names are table-driven; the SessionLog tests open real files in a temporary folder
 * and read them back to check the header, raw output, a single close line, file and folder modes,
 * numbering within one second, name cutting at the byte limit, and which step an open failure
 * names.
 */
#include "logs/log_format.hpp"
#include "logs/session_log.hpp"
#include "testing/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// A UTC instant from calendar fields, used as the fixed clock reading.
system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace

TEST(LogFormat, Stamps) {
    struct Case {
        system_clock::time_point t;
        const char* file;
        const char* display;
    };
    // The cases cover a dropped fraction of a second, a leap day, the first of March in a century
    // year that is not a leap year, the epoch, and two instants before it that clamp to the epoch.
    const Case cases[] = {
        {at(2024, 3, 9, 7, 5, 3) + milliseconds(999), "20240309-070503", "2024-03-09 07:05:03 UTC"},
        {at(2000, 2, 29, 23, 59, 59), "20000229-235959", "2000-02-29 23:59:59 UTC"},
        {at(2100, 3, 1, 0, 0, 0), "21000301-000000", "2100-03-01 00:00:00 UTC"},
        {system_clock::time_point{}, "19700101-000000", "1970-01-01 00:00:00 UTC"},
        {at(1969, 12, 31, 23, 59, 59), "19700101-000000", "1970-01-01 00:00:00 UTC"},
        {system_clock::time_point{} - milliseconds(1), "19700101-000000", "1970-01-01 00:00:00 UTC"},
    };
    for (const auto& c : cases) {
        auto s = log_timestamps(c.t);
        EXPECT_EQ(s.file, c.file);
        EXPECT_EQ(s.display, c.display);
    }
}

TEST(LogFormat, SanitisedNames) {
    // Each kept character is copied as is; each other character or ill-formed byte, whatever its
    // length, becomes one underscore; the empty name stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"root", "root"},
        {"j.doe@corp", "j.doe_corp"},
        {"fe80::1%eth0", "fe80__1_eth0"},
        {"J\xc3\xbcrgen", "J\xc3\xbcrgen"},                    // Jürgen
        {"../etc/passwd", ".._etc_passwd"},
        {"a b\\c", "a_b_c"},
        {"\xe2\x80\x94", "_"},                                  // em dash: one character, one "_"
        {"\xd9\xa3\xe2\x85\xa2\xc2\xbd", "\xd9\xa3\xe2\x85\xa2\xc2\xbd"},  // Nd, Nl, No kept
        {"\xf0\x9f\x98\x80x", "_x"},                            // emoji, four bytes, one "_"
        {"a\xffz", "a_z"},                                      // ill-formed byte
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_log_name(in), out) << in;
}

TEST(SessionLog, NameHeaderOutputAndCloseLineByteForByte) {
    test::TempDataDir dir;
    fs::path folder = dir / "logs";
    auto now = at(2024, 3, 9, 7, 5, 3);
    auto opened = open_session_log("root", "gateway", 22, folder, [&] { return now; });
    ASSERT_TRUE(opened.log) << opened.error;
    EXPECT_EQ(opened.log->path(), folder / "20240309-070503-root@gateway.log");
    EXPECT_EQ(opened.log->path_text(), (folder / "20240309-070503-root@gateway.log").string());

    opened.log->append("hello\r\n");
    // Raw output is logged as is, including a NUL byte and an escape sequence, so the length is
    // given explicitly.
    opened.log->append(std::string("\x00\xff\x1b[0m", 6));
    now = at(2024, 3, 9, 8, 0, 0);
    opened.log->close("exit status 0");
    // The second close and the late append write nothing: the first close set the descriptor to
    // -1.
    opened.log->close("again");  // once only
    opened.log->append("late");

    EXPECT_EQ(test::read_file(opened.log->path()),
              "=== Ostrel session log \xe2\x80\x94 root@gateway:22 \xe2\x80\x94 started 2024-03-09 07:05:03 UTC ===\r\n"
              "hello\r\n" +
                  std::string("\x00\xff\x1b[0m", 6) +
                  "\r\n=== session closed (exit status 0) \xe2\x80\x94 2024-03-09 08:00:00 UTC ===\r\n");
    struct stat st {};
    ::stat(opened.log->path().c_str(), &st);
    // The file is created with mode 0600 and the logs folder with 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SessionLog, HeaderKeepsNamesWhileFileNameIsSanitised) {
    test::TempDataDir dir;
    auto clock = [] { return at(2024, 1, 2, 3, 4, 5); };
    auto ssh = open_session_log("j.doe@corp", "fe80::1%eth0", 2222, dir / "logs", clock);
    ASSERT_TRUE(ssh.log);
    EXPECT_EQ(ssh.log->path().filename(), "20240102-030405-j.doe_corp@fe80__1_eth0.log");
    // The header keeps the unsanitised names, so its text differs from the file name.
    EXPECT_EQ(test::read_file(ssh.log->path()),
              "=== Ostrel session log \xe2\x80\x94 j.doe@corp@fe80::1%eth0:2222 \xe2\x80\x94 started 2024-01-02 03:04:05 UTC ===\r\n");
    auto local = open_session_log("local", "localhost", 0, dir / "logs", clock);
    ASSERT_TRUE(local.log);
    EXPECT_EQ(local.log->path().filename(), "20240102-030405-local@localhost.log");
}

TEST(SessionLog, SameSecondNeverTruncatesOrSharesAFile) {
    test::TempDataDir dir;
    fs::path folder = dir / "logs";
    fs::create_directories(folder);
    auto clock = [] { return at(2024, 3, 9, 7, 5, 3); };
    // A leftover file with the ordinary name.
    test::write_file(folder / "20240309-070503-root@gateway.log", "leftover");

    // The leftover holds the plain name, so the first open gets -2 and the second -3, and neither
    // touches the leftover.
    auto a = open_session_log("root", "gateway", 22, folder, clock);
    auto b = open_session_log("root", "gateway", 22, folder, clock);
    ASSERT_TRUE(a.log && b.log);
    EXPECT_EQ(a.log->path().filename(), "20240309-070503-root@gateway-2.log");
    EXPECT_EQ(b.log->path().filename(), "20240309-070503-root@gateway-3.log");
    a.log->append("A");
    b.log->append("B");
    EXPECT_EQ(test::read_file(folder / "20240309-070503-root@gateway.log"), "leftover");
    EXPECT_EQ(test::read_file(a.log->path()).back(), 'A');
    EXPECT_EQ(test::read_file(b.log->path()).back(), 'B');
}

TEST(SessionLog, LongNamesAreCutToAFileNameTheSystemTakes) {
    test::TempDataDir dir;
    fs::path folder = dir / "logs";
    auto clock = [] { return at(2024, 3, 9, 7, 5, 3); };
    // With a 15-byte stamp the room for both names is 229 bytes.
    std::string cjk;  // 80 letters of three bytes each
    for (int i = 0; i < 80; ++i) cjk += "\xe6\xbc\xa2";
    const std::string long_host(300, 'h');
    struct Case {
        std::string user, host;
        std::size_t user_bytes, host_bytes;  // kept in the name
    };
    // Traced: 240 plus 7 bytes exceed 229 and the host is within half, so the user gets 229 - 7 =
    // 222; root leaves 225 for the host; with both long the user is cut to 114 and the host to
    // 115; two 240-byte names give 114 and 114, since offset 115 falls inside a letter.
    const Case cases[] = {
        {cjk, "gateway", 222, 7},
        {"root", long_host, 4, 225},
        {cjk + cjk, long_host, 114, 115},
        {cjk, cjk, 114, 114},  // 115 bytes of room for the host end inside a letter
    };
    for (const auto& c : cases) {
        const std::string name = log_file_name("20240309-070503", c.user, c.host);
        EXPECT_LE(name.size(), kMaxLogFileName);
        const std::size_t at_sign = name.find('@');
        ASSERT_NE(at_sign, std::string::npos);
        // The user starts at offset 16, after the 15-byte stamp and its dash.
        EXPECT_EQ(name.substr(16, at_sign - 16), sanitize_log_name(c.user).substr(0, c.user_bytes));
        EXPECT_EQ(name.substr(at_sign + 1), sanitize_log_name(c.host).substr(0, c.host_bytes) + ".log");

        // The system takes the name, and the one numbered for a second session in the same second.
        auto a = open_session_log(c.user, c.host, 22, folder, clock);
        auto b = open_session_log(c.user, c.host, 22, folder, clock);
        ASSERT_TRUE(a.log) << a.error;
        ASSERT_TRUE(b.log) << b.error;
        EXPECT_EQ(a.log->path().filename(), name);
        EXPECT_NE(a.log->path(), b.log->path());
        // Offset 23 is the length of the header's fixed opening before the first dash.
        EXPECT_EQ(test::read_file(a.log->path()).find("\xe2\x80\x94 " + c.user + "@" + c.host + ":22 \xe2\x80\x94"), 23u);
    }
}

TEST(SessionLog, OpenFailuresNameTheirStep) {
    test::TempDataDir dir;
    auto clock = [] { return at(2024, 3, 9, 7, 5, 3); };
    test::write_file(dir / "file", "x");
    // A regular file where a folder should be fails at the folder step with ENOTDIR.
    auto no_dir = open_session_log("u", "h", 1, dir / "file" / "logs", clock);
    EXPECT_FALSE(no_dir.log);
    EXPECT_EQ(no_dir.error, "log dir: Not a directory (os error 20)");

    fs::create_directories(dir / "logs" / "20240309-070503-u@h.log");  // a folder in the way
    // A folder and a dangling link each take a name with EEXIST, so the open moves on to -3, and
    // the link's target is never created.
    fs::create_symlink(dir / "elsewhere", dir / "logs" / "20240309-070503-u@h-2.log");  // a dangling link
    auto taken = open_session_log("u", "h", 1, dir / "logs", clock);
    ASSERT_TRUE(taken.log) << taken.error;
    EXPECT_EQ(taken.log->path().filename(), "20240309-070503-u@h-3.log");
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}
