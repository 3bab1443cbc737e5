/*
 * Tests name reduction over hostile suggestions, the no-replace path choice in a scratch folder,
 * the failure text and the end payload's JSON.
 */
#include "host/download_target.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace ostrel::host {
namespace {

TEST(DownloadTarget, KeepsOnlyAPlainFileName) {
    struct Case {
        // Cases cover traversal, absolute paths, backslash separators, a trailing slash, dot names
        // and empty input.
        std::string_view suggested, name;
    } cases[] = {
        {"ostrel-connections-2026-01-02.json", "ostrel-connections-2026-01-02.json"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"a\\b\\c.txt", "c.txt"},
        {"dir/", "download"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadTarget, NeverReplacesAnExistingFile) {
    // The folder name carries the process id, and it is removed first so files left from an
    // earlier run cannot shift the numbering.
    const auto dir = std::filesystem::path(testing::TempDir()) / ("ostrel-dl-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    EXPECT_EQ(unique_download_path(dir, "x.json"), dir / "x.json");
    std::ofstream(dir / "x.json") << "1";
    std::ofstream(dir / "x (1).json") << "2";
    // With x.json and x (1).json present, numbering goes on to 2.
    EXPECT_EQ(unique_download_path(dir, "x.json"), dir / "x (2).json");
    std::ofstream(dir / "noext") << "3";
    // Without an extension the counter goes at the end of the name.
    EXPECT_EQ(unique_download_path(dir, "noext"), dir / "noext (1)");
    std::filesystem::remove_all(dir);
}

// A failure is told by what its folder shows, else in the engine's words.
TEST(DownloadTarget, AFailureSaysWhatTheFolderShows) {
    const auto dir = std::filesystem::path(testing::TempDir());
    // The missing folder fails access with ENOENT, so the OS text replaces the engine's.
    EXPECT_EQ(download_failure_text(dir / "no-such-folder" / "a.json", "Load request cancelled"),
              "No such file or directory (os error 2)");
    // The temp folder is writable and has room, so the engine text passes through unchanged.
    EXPECT_EQ(download_failure_text(dir / "a.json", "Load request cancelled"), "Load request cancelled");
}

// The page matches the end to its download by the address, and says what happened.
TEST(DownloadTarget, TheEndTellsThePageWhatHappened) {
    // Compact JSON with keys in the order url, path, ok, and no spaces.
    EXPECT_EQ(download_ended_payload("blob:ostrel://app/1", "/home/me/Downloads/a.json", std::nullopt),
              R"({"url":"blob:ostrel://app/1","path":"/home/me/Downloads/a.json","ok":true})");
    EXPECT_EQ(download_ended_payload("blob:ostrel://app/2", "/full/a.json", "No space left on device"),
              R"({"url":"blob:ostrel://app/2","path":"/full/a.json","ok":false,"error":"No space left on device"})");
}

}  // namespace
}  // namespace ostrel::host
