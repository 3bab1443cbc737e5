/*
 * Tests the atomic save helpers on real folders. Missing parents are made with mode 0700 and the
 * file with 0600. A link or leftover at a temporary name is neither used nor followed. A failed
 * save leaves the target and folder unchanged and returns the OS error text. Saves from two
 * processes never expose a partial file, and a bare relative target is written in the working
 * directory.
 */
#include "ostrel/atomic_file.hpp"
#include "ostrel/testing/file_names.hpp"
#include "ostrel/testing/file_size_limit.hpp"
#include "ostrel/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace ostrel;

namespace {

using test::TempDir;

// A missing file reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Keeps permission and special bits only. If stat fails, the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(AtomicFile, CreatesPrivateFoldersAndFileAndReplacesWhole) {
    TempDir dir;
    fs::path target = dir.path / "a" / "b" / "store.json";
    // Holds a NUL and a 0xff byte in 4 bytes, to show the write is binary-safe.
    std::string binary("x\0y\xff", 4);
    ASSERT_EQ(write_file_atomic(target, json_temp_path(target), binary), std::nullopt);
    EXPECT_EQ(slurp(target), binary);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir.path / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path / "a" / "b"), 0700u);

    // A shorter second text reads back exactly, so no tail of the old content survives the
    // replacement.
    ASSERT_EQ(write_file_atomic(target, json_temp_path(target), "short"), std::nullopt);
    EXPECT_EQ(slurp(target), "short");
    // Only the target remains, so no temporary file was left behind.
    EXPECT_EQ(test::file_names(dir.path / "a" / "b"), std::set<std::string>{"store.json"});
}

TEST(AtomicFile, ALeftoverOrLinkAtTheTemporaryNameIsNeitherUsedNorFollowed) {
    TempDir dir;
    fs::path target = dir.path / "known_hosts.json";
    fs::path temp = json_temp_path(target);
    EXPECT_EQ(temp, dir.path / "known_hosts.json.tmp");

    fs::path victim = dir.path / "victim";
    { std::ofstream(victim) << "keep"; }
    // The fixed temporary name is a link to victim, so a write that followed it would change
    // victim's "keep".
    fs::create_symlink(victim, temp);
    { std::ofstream(dir.path / "known_hosts.json.tmp.Ab3xY9") << "killed save"; }
    // A link at a unique-shaped name must also be left unfollowed.
    fs::create_symlink(victim, dir.path / "known_hosts.json.tmp.link00");
    ASSERT_EQ(write_file_atomic(target, temp, "new"), std::nullopt);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(target));

    // Clearing leftovers takes the old fixed name and the unique names, links as links, and
    // nothing else.
    { std::ofstream(dir.path / "known_hosts.json.tmp.toolong") << "other"; }
    { std::ofstream(dir.path / "known_hosts.json.tmpXAb3xY9") << "other"; }
    // Names with exactly six characters after ".tmp." (Ab3xY9, link00) go. The seven-character
    // "toolong" and the name without the dot stay.
    ASSERT_EQ(remove_temp_leftovers(temp), std::nullopt);
    EXPECT_EQ(test::file_names(dir.path), (std::set<std::string>{"known_hosts.json", "victim", "known_hosts.json.tmp.toolong",
                                                          "known_hosts.json.tmpXAb3xY9"}));
    EXPECT_EQ(slurp(victim), "keep");
    // A folder that does not exist counts as having no leftovers, not as an error.
    EXPECT_EQ(remove_temp_leftovers(dir.path / "missing" / "x.tmp"), std::nullopt);
}

TEST(AtomicFile, FailureLeavesTargetUntouchedAndReportsOsText) {
    TempDir dir;
    fs::path target = dir.path / "connections.json";
    { std::ofstream(target) << "original"; }
    {
        // With a 4-byte limit, the 15-byte text cannot be written. The limit lifts at the end of
        // the block, before the target is read back.
        test::FileSizeLimit limit(4);
        auto err = write_file_atomic(target, json_temp_path(target), "lost on the way");
        EXPECT_EQ(err, "File too large (os error 27)");
    }
    EXPECT_EQ(slurp(target), "original");
    EXPECT_EQ(test::file_names(dir.path), std::set<std::string>{"connections.json"});

    // A file where a parent folder would go.
    { std::ofstream(dir.path / "file") << "x"; }
    // Making the parent "sub" under a regular file fails with ENOTDIR.
    auto err2 = write_file_atomic(dir.path / "file" / "sub" / "t.json", dir.path / "file" / "sub" / "t.json.tmp", "x");
    ASSERT_TRUE(err2.has_value());
    EXPECT_EQ(*err2, "Not a directory (os error 20)");
}

// Two programs on one data folder: every save of either succeeds, and a reader always finds one
// writer's whole text.
TEST(AtomicFile, TwoProcessesSavingTheSameFileNeverFailOrLeaveAPartialFile) {
    TempDir dir;
    const fs::path target = dir.path / "connections.json";
    // The two texts differ greatly in length, so a torn or half-written read matches neither one.
    const std::string texts[2] = {"{\"nodes\": [" + std::string(20000, ' ') + "]}", "{\"nodes\": []}"};
    // The target exists before the readers start, because a missing file would read as "" and
    // count as partial.
    ASSERT_EQ(write_file_atomic(target, json_temp_path(target), texts[1]), std::nullopt);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        // Each child makes 300 saves and reports any failure through its exit status. _exit skips
        // the atexit handlers and static destructors copied from the parent.
        if (writers[w] == 0) {
            int failures = 0;
            for (int i = 0; i < 300; ++i)
                if (write_file_atomic(target, json_temp_path(target), texts[w])) ++failures;
            ::_exit(failures > 0 ? 1 : 0);
        }
    }
    int partial = 0;
    // The parent reads while both children are writing.
    for (int i = 0; i < 300; ++i) {
        std::string seen = slurp(target);
        if (seen != texts[0] && seen != texts[1]) ++partial;
    }
    for (pid_t w : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(w, &status, 0), w);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw a failed save";
    }
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(test::file_names(dir.path), std::set<std::string>{"connections.json"});
}

TEST(AtomicFile, EmptyParentWritesInTheWorkingDirectory) {
    TempDir dir;
    fs::path old = fs::current_path();
    fs::current_path(dir.path);
    auto err = write_file_atomic("bare.json", "bare.json.tmp", "{}");
    // The working directory is process-wide, so it is restored before the ASSERT, which could
    // return early.
    fs::current_path(old);
    ASSERT_EQ(err, std::nullopt);
    EXPECT_EQ(slurp(dir.path / "bare.json"), "{}");
}
