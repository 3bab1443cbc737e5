#include "lib/data_dir.hpp"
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
    EXPECT_FALSE(fs::exists(dir / "logs"));
}

TEST(LogCommands, ReadLogBeforeAnyLogFailsOnTheMissingFolder) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    test::write_file(dir / "vault.ostrel", "secret");
    auto a = host.call("read_log", {{"path", (dir / "vault.ostrel").string()}});
    EXPECT_EQ(a.error(), "No such file or directory (os error 2)");
}

TEST(LogCommands, ReadLogPaths) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    auto opened = open_session_log("root", "gateway", 22);
    ASSERT_TRUE(opened.log) << opened.error;
    opened.log->append("output \xe2\x9c\x93");
    const fs::path logs = dir / "logs";
    const std::string header = test::read_file(opened.log->path());

    fs::create_directories(dir / "logs2");
    test::write_file(dir / "logs2" / "x.log", "outside");
    test::write_file(dir / "vault.ostrel", "secret");
    fs::create_symlink(dir / "vault.ostrel", logs / "link.log");
    fs::create_symlink(logs / "20240101-000000-a@b.log", logs / "inner-link.log");
    test::write_file(logs / "20240101-000000-a@b.log", "inner");
    test::write_file(logs / "bad.log", "\xff\xfe");

    struct Case {
        std::string path;
        bool ok;
        std::string text;  // answer or error
    };
    const Case cases[] = {
        {opened.log->path_text(), true, header},
        {(logs / ".." / "logs" / opened.log->path().filename()).string(), true, header},
        {(logs / "inner-link.log").string(), true, "inner"},
        {(logs / ".." / "vault.ostrel").string(), false, "path is outside the logs directory"},
        {(logs / "link.log").string(), false, "path is outside the logs directory"},
        {(dir / "logs2" / "x.log").string(), false, "path is outside the logs directory"},
        {"/etc/hostname", false, "path is outside the logs directory"},
        {logs.string(), false, "Is a directory (os error 21)"},
        {(logs / "missing.log").string(), false, "No such file or directory (os error 2)"},
        {(logs / "bad.log").string(), false, "stream did not contain valid UTF-8"},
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
    auto a = test::answer_without_blocking(fifo, [&] { return host.call("read_log", {{"path", fifo.string()}}); });
    ASSERT_TRUE(a) << "read_log waited for a writer";
    EXPECT_EQ(a->error(), "not a regular file");
}
