#include "ostrel/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace ostrel;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ostrel-atomic-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(AtomicFile, CreatesPrivateFoldersAndFileAndReplacesWhole) {
    TempDir dir;
    fs::path target = dir.path / "a" / "b" / "store.json";
    std::string binary("x\0y\xff", 4);
    ASSERT_EQ(write_file_atomic(target, json_temp_path(target), binary), std::nullopt);
    EXPECT_EQ(slurp(target), binary);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir.path / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path / "a" / "b"), 0700u);

    ASSERT_EQ(write_file_atomic(target, json_temp_path(target), "short"), std::nullopt);
    EXPECT_EQ(slurp(target), "short");
    EXPECT_FALSE(fs::exists(json_temp_path(target)));
}

TEST(AtomicFile, StaleTemporaryFileIsReplacedAndLinkIsNotFollowed) {
    TempDir dir;
    fs::path target = dir.path / "known_hosts.json";
    fs::path temp = json_temp_path(target);
    EXPECT_EQ(temp, dir.path / "known_hosts.json.tmp");

    { std::ofstream(temp) << "stale leftover"; }
    ASSERT_EQ(write_file_atomic(target, temp, "new"), std::nullopt);
    EXPECT_EQ(slurp(target), "new");

    // A link planted at the temporary path must not redirect the write.
    fs::path victim = dir.path / "victim";
    { std::ofstream(victim) << "keep"; }
    fs::create_symlink(victim, temp);
    ASSERT_EQ(write_file_atomic(target, temp, "newer"), std::nullopt);
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_EQ(slurp(target), "newer");
    EXPECT_FALSE(fs::is_symlink(target));
}

TEST(AtomicFile, FailureLeavesTargetUntouchedAndReportsOsText) {
    TempDir dir;
    fs::path target = dir.path / "connections.json";
    { std::ofstream(target) << "original"; }
    fs::path temp = json_temp_path(target);

    // A folder where the temporary file would go.
    fs::create_directory(temp);
    auto err = write_file_atomic(target, temp, "lost");
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->find("(os error "), std::string::npos) << *err;
    EXPECT_EQ(slurp(target), "original");
    fs::remove(temp);

    // A file where a parent folder would go.
    { std::ofstream(dir.path / "file") << "x"; }
    auto err2 = write_file_atomic(dir.path / "file" / "sub" / "t.json", dir.path / "file" / "sub" / "t.json.tmp", "x");
    ASSERT_TRUE(err2.has_value());
    EXPECT_EQ(*err2, "Not a directory (os error 20)");
}

TEST(AtomicFile, EmptyParentWritesInTheWorkingDirectory) {
    TempDir dir;
    fs::path old = fs::current_path();
    fs::current_path(dir.path);
    auto err = write_file_atomic("bare.json", "bare.json.tmp", "{}");
    fs::current_path(old);
    ASSERT_EQ(err, std::nullopt);
    EXPECT_EQ(slurp(dir.path / "bare.json"), "{}");
}
