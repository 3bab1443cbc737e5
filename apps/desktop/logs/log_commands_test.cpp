/*
 * Drives logs_dir and read_log through a headless host inside a temporary data directory, and
 * calls read_log_view directly. The tests pin exact answer and error texts: paths refused when
 * their resolved form lies outside the logs folder, OS errors prefixed by the resolved path, a
 * FIFO refused without blocking, and a large log shown from a line start behind its note.
 */
#include "lib/data_dir.hpp"
#include "lib/command.hpp"
#include "logs/log_view.hpp"
#include "logs/session_log.hpp"
#include "testing/headless_host.hpp"
#include "testing/fifo.hpp"
#include "testing/temp_data_dir.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
namespace fs = std::filesystem;

TEST(LogCommands, LogsDirAnswersTheFolderAndCreatesNothing) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    auto a = host.call("logs_dir");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, (dir / "logs").string());
    // Only the folder's path is answered; asking for it does not create the logs folder.
    EXPECT_FALSE(fs::exists(dir / "logs"));
}

TEST(LogCommands, ReadLogBeforeAnyLogFailsOnTheMissingFolder) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    test::write_file(dir / "vault.ostrel", "secret");
    auto a = host.call("read_log", {{"path", (dir / "vault.ostrel").string()}});
    // The logs folder is canonicalised before the asked path, so with no folder yet the error
    // names the folder, not the file.
    EXPECT_EQ(a.error(), (dir / "logs").string() + ": No such file or directory (os error 2)");
}

TEST(LogCommands, ReadLogPaths) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    auto opened = open_session_log("root", "gateway", 22);
    ASSERT_TRUE(opened.log) << opened.error;
    opened.log->append("output \xe2\x9c\x93");
    const fs::path logs = dir / "logs";
    // The file's whole text so far, header and appended output together, is what read_log must
    // answer for it.
    const std::string header = test::read_file(opened.log->path());

    fs::create_directories(dir / "logs2");
    test::write_file(dir / "logs2" / "x.log", "outside");
    test::write_file(dir / "vault.ostrel", "secret");
    // link.log sits inside the folder but resolves outside it, and inner-link.log is made before
    // its target exists; both are judged by where realpath leads.
    fs::create_symlink(dir / "vault.ostrel", logs / "link.log");
    fs::create_symlink(logs / "20240101-000000-a@b.log", logs / "inner-link.log");
    test::write_file(logs / "20240101-000000-a@b.log", "inner");
    test::write_file(logs / "bad.log", "\xff\xfe");

    struct Case {
        std::string path;
        bool ok;
        std::string text;  // answer or error
    };
    // Paths are judged after resolving: a ../logs detour and a link within the folder are
    // accepted; a link out, a sibling folder sharing the name's prefix and any outside file are
    // refused; the folder itself passes the check but fails to read.
    const Case cases[] = {
        {opened.log->path_text(), true, header},
        {(logs / ".." / "logs" / opened.log->path().filename()).string(), true, header},
        {(logs / "inner-link.log").string(), true, "inner"},
        {(logs / ".." / "vault.ostrel").string(), false, "path is outside the logs directory"},
        {(logs / "link.log").string(), false, "path is outside the logs directory"},
        {(dir / "logs2" / "x.log").string(), false, "path is outside the logs directory"},
        {"/etc/hostname", false, "path is outside the logs directory"},
        {logs.string(), false, logs.string() + ": Is a directory (os error 21)"},
        {(logs / "missing.log").string(), false, (logs / "missing.log").string() + ": No such file or directory (os error 2)"},
        {(logs / "bad.log").string(), false, (logs / "bad.log").string() + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto a = host.call("read_log", {{"path", c.path}});
        EXPECT_EQ(a.ok, c.ok) << c.path;
        if (c.ok) EXPECT_EQ(a.value, c.text) << c.path;
        else EXPECT_EQ(a.error(), c.text) << c.path;
    }
    EXPECT_EQ(host.call("read_log").error(),
              "invalid args `path` for command `read_log`: command read_log missing required key path");
}

TEST(LogCommands, ReadLogRefusesAFifoWithoutWaitingForAWriter) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    const fs::path fifo = dir / "logs" / "20240101-000000-a@b.log";
    test::make_fifo(fifo);
    // Opening a FIFO for reading would wait for a writer; the helper reports whether the call
    // answered without blocking.
    auto a = test::answer_without_blocking(fifo, [&] { return host.call("read_log", {{"path", fifo.string()}}); });
    ASSERT_TRUE(a) << "read_log waited for a writer";
    EXPECT_EQ(a->error(), fifo.string() + ": not a regular file");
}

// The view of a log larger than its bound: the end from a line start, after the note; the whole
// file is still checked for UTF-8, in pieces that may cut a character in two.
TEST(LogCommands, ReadLogViewShowsTheEndOfALargeLog) {
    test::TempDataDir dir;
    const fs::path file = dir / "big.log";
    const std::string check = "\xe2\x9c\x93";  // three bytes
    struct Case {
        const char* what;
        std::string content;
        std::size_t bound;
        bool ok;
        std::string shown;  // the text after the note (or the whole answer when it fits)
    };
    // 1 MiB less one byte of filler places the next multibyte character across the 1 MiB mark.
    const std::string mib_less_one(std::size_t{1 << 20} - 1, 'a');
    // Traced: in case two, 32 bytes with bound 16 start the kept end at offset 16, mid-line, so
    // the view drops through the first newline and shows only the last line; in case three the
    // byte before offset 8 is a newline, so nothing is dropped.
    const Case cases[] = {
        {"fits: whole, no note", "one\r\ntwo\r\n", 64, true, "one\r\ntwo\r\n"},
        {"cut after the first newline of the end", "line one\r\nline two\r\nline three\r\n", 16, true, "line three\r\n"},
        {"the end begins at a line start", "0123456\nabc\n", 4, true, "abc\n"},
        {"one line longer than the bound: from a whole character", "x" + check + check + check, 7, true,
         check + check},
        {"a long line whose break is the last byte: from a whole character", "x" + check + check + "\n", 7, true,
         check + check + "\n"},
        {"bad bytes before the end still refuse the log", "\xff\nok\n", 3, false, "stream did not contain valid UTF-8"},
        {"a character cut between two read pieces", mib_less_one + check + "\nend\n", 4, true, "end\n"},
        {"a character left unfinished at the end", mib_less_one + "\xe2\x9c", 4, false,
         "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        test::write_file(file, c.content);
        try {
            const std::string got = read_log_view(file, c.bound);
            ASSERT_TRUE(c.ok) << c.what;
            // A log within the bound comes back bare; a larger one carries the note built from the
            // shown and total byte counts.
            if (c.content.size() <= c.bound) {
                EXPECT_EQ(got, c.shown) << c.what;
            } else {
                EXPECT_EQ(got, log_view_note(c.shown.size(), c.content.size()) + c.shown) << c.what;
            }
        } catch (const CommandError& e) {
            EXPECT_FALSE(c.ok) << c.what << ": " << e.text;
            EXPECT_EQ(e.text, c.shown) << c.what;
        }
    }
    // The note prints both sizes in MiB with one decimal: 16 MiB and 300 MiB give 16.0 and 300.0.
    EXPECT_EQ(log_view_note(std::size_t{16} << 20, std::uint64_t{300} << 20),
              "=== last 16.0 MiB of 300.0 MiB shown (the most recent output); Open folder for the whole log ===\r\n");
}
