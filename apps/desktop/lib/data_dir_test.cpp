#include "lib/data_dir.hpp"
#include "lib/utf8.hpp"
#include "ostrel/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace ostrel;

namespace {

void set(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

}  // namespace

TEST(DataDir, ResolutionOrder) {
    struct Case {
        const char* what;
        const char* ostrel;
        const char* xdg;
        const char* home;
        fs::path dir;
    };
    const Case cases[] = {
        {"override as written", "/srv/data", "/x", "/home/u", "/srv/data"},
        {"override with trailing slash", "/srv/data/", "/x", "/home/u", "/srv/data/"},
        {"relative override", "rel/dir", nullptr, "/home/u", "rel/dir"},
        {"empty override counts as unset", "", "/x", "/home/u", "/x/ostrel"},
        {"invalid UTF-8 override is passed over", "/bad\xff", "/xdg", "/home/u", "/xdg/ostrel"},
        {"xdg", nullptr, "/xdg", "/home/u", "/xdg/ostrel"},
        {"relative xdg is ignored", nullptr, "xdg", "/home/u", "/home/u/.local/share/ostrel"},
        {"home", nullptr, nullptr, "/home/u", "/home/u/.local/share/ostrel"},
    };
    for (const auto& c : cases) {
        set("OSTREL_DATA_DIR", c.ostrel);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(data_dir(), c.dir) << c.what;
    }
}

TEST(DataDir, FourPathsJoinFixedNamesAndCreateNothing) {
    set("OSTREL_DATA_DIR", "/nonexistent-ostrel/d");
    EXPECT_EQ(vault_path(), "/nonexistent-ostrel/d/vault.ostrel");
    EXPECT_EQ(connections_path(), "/nonexistent-ostrel/d/connections.json");
    EXPECT_EQ(known_hosts_path(), "/nonexistent-ostrel/d/known_hosts.json");
    EXPECT_EQ(logs_path(), "/nonexistent-ostrel/d/logs");
    EXPECT_FALSE(fs::exists("/nonexistent-ostrel"));

    set("OSTREL_DATA_DIR", "/d/");
    EXPECT_EQ(vault_path(), "/d/vault.ostrel");
}

// The browser engine's own folders: only absolute XDG values count.
TEST(DataDir, UserXdgFolders) {
    set("HOME", "/home/u");
    set("XDG_DATA_HOME", "/xd");
    set("XDG_CACHE_HOME", "/xc");
    set("XDG_STATE_HOME", "/xs");
    EXPECT_EQ(user_data_home(), "/xd");
    EXPECT_EQ(user_cache_home(), "/xc");
    EXPECT_EQ(user_state_home(), "/xs");
    set("XDG_DATA_HOME", "rel");
    set("XDG_CACHE_HOME", "");
    set("XDG_STATE_HOME", "rel");
    EXPECT_EQ(user_data_home(), "/home/u/.local/share");
    EXPECT_EQ(user_cache_home(), "/home/u/.cache");
    EXPECT_EQ(user_state_home(), "/home/u/.local/state");
}

// Once start-up keeps the data directory it checked, that one is used for the whole run: a link
// on the way re-pointed later, another environment or working folder lead nowhere else. One
// that comes to exist later is checked as one that exists at start; when it fails, nothing can
// be read or written there for the rest of the run.
TEST(DataDir, TheKeptDataDirectoryIsTheOneUsed) {
    ostrel::test::TempDir work;
    const fs::path w = fs::canonical(work.path);
    fs::create_directory(w / "mine");
    fs::create_directory(w / "theirs");
    fs::create_directory_symlink(w / "mine", w / "link");
    keep_data_dir(w / "link", resolve_data_dir(w / "link"));

    fs::remove(w / "link");
    fs::create_directory_symlink(w / "theirs", w / "link");
    set("OSTREL_DATA_DIR", (w / "theirs").c_str());
    const fs::path before = fs::current_path();
    fs::current_path(w / "theirs");
    EXPECT_EQ(data_dir(), w / "mine");
    EXPECT_EQ(connections_path(), w / "mine" / "connections.json");
    fs::current_path(before);

    struct Case {
        const char* what;
        void (*make)(const fs::path& w);  // what happens below w after start
        bool used;
    } cases[] = {
        {"made by a save", [](const fs::path& w) { fs::create_directories(w / "later" / "data"); }, true},
        {"made group-writable", [](const fs::path& w) {
             fs::create_directories(w / "later" / "data");
             fs::permissions(w / "later" / "data", fs::perms::owner_all | fs::perms::group_all);
         }, true},
        {"made writable by every user", [](const fs::path& w) {
             fs::create_directories(w / "later" / "data");
             fs::permissions(w / "later" / "data", fs::perms::all);
         }, false},
        {"a link came onto its path", [](const fs::path& w) {
             fs::create_directories(w / "elsewhere" / "data");
             fs::create_directory_symlink(w / "elsewhere", w / "later");
         }, false},
        {"made by another user", [](const fs::path& w) {
             fs::create_directories(w / "later" / "data");
             (void)!::chown((w / "later" / "data").c_str(), 65534, 65534);
         }, ::geteuid() != 0},
    };
    for (const auto& c : cases) {
        fs::remove_all(w / "later");
        fs::remove_all(w / "elsewhere");
        keep_data_dir(w / "later" / "data", w / "later" / "data");
        EXPECT_EQ(data_dir(), w / "later" / "data") << c.what << ": not there yet";
        c.make(w);
        const fs::path now = data_dir();
        if (c.used) {
            EXPECT_EQ(now, w / "later" / "data") << c.what;
            continue;
        }
        EXPECT_NE(now, w / "later" / "data") << c.what;
        EXPECT_FALSE(std::ofstream(vault_path()).is_open()) << c.what;
        EXPECT_FALSE(fs::exists(connections_path())) << c.what;
        // Put right again, it stays unused: it may change back.
        fs::remove_all(w / "later");
        EXPECT_NE(data_dir(), w / "later" / "data") << c.what;
    }
    keep_data_dir({}, {});
}

// Whether another program could take the folder's flock now (false: this run holds it).
bool free_to_take(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The first write into a kept data directory that is not there yet makes it, private, and holds
// it for the rest of the run: also when many threads write at once, and again when the folder
// was replaced meanwhile. A path elsewhere, or no kept data directory, is left to the caller.
TEST(DataDir, TheFirstWriteMakesAndHoldsTheDataDirectory) {
    ostrel::test::TempDir work;
    const fs::path w = fs::canonical(work.path);
    const fs::path data = w / "not" / "yet" / "data";

    keep_data_dir({}, {});
    EXPECT_FALSE(hold_data_dir_for_write(data / "connections.json"));
    EXPECT_FALSE(fs::exists(w / "not")) << "with no kept data directory, nothing is made";

    keep_data_dir(data, data);
    EXPECT_FALSE(hold_data_dir_for_write(w / "elsewhere" / "file"));
    EXPECT_FALSE(hold_data_dir_for_write(w / "not" / "yet" / "data-other" / "file"));
    EXPECT_FALSE(fs::exists(w / "not")) << "a path outside the data directory makes nothing";

    std::vector<std::thread> writers;
    std::vector<std::optional<std::string>> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i)
        writers.emplace_back([&, i] { answers[i] = hold_data_dir_for_write(i % 2 ? logs_path() : vault_path()); });
    for (auto& t : writers) t.join();
    for (const auto& a : answers) EXPECT_FALSE(a) << *a;
    EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(free_to_take(data));
    EXPECT_TRUE(fs::is_empty(data)) << "the folder only: what goes in it is the caller's";

    // The folder replaced under the run: the new one is held at the next write.
    fs::remove(data);
    fs::create_directory(data);
    EXPECT_TRUE(free_to_take(data));
    EXPECT_FALSE(hold_data_dir_for_write(connections_path()));
    EXPECT_FALSE(free_to_take(data));

    // A folder that cannot be made: the reason.
    keep_data_dir(w / "file" / "data", w / "file" / "data");
    std::ofstream(w / "file") << "x";
    const auto error = hold_data_dir_for_write(connections_path());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("cannot make the data directory " + (w / "file" / "data").string() + ": ", 0), 0u) << *error;

    keep_data_dir({}, {});
    EXPECT_TRUE(free_to_take(data)) << "the run's hold goes with it";
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("J\xc3\xbcrgen \xe2\x80\x94 \xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));              // cut off
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}
