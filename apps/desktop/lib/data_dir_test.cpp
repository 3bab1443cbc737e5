#include "lib/data_dir.hpp"
#include "lib/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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
    EXPECT_EQ(user_data_home(), "/xd");
    EXPECT_EQ(user_cache_home(), "/xc");
    set("XDG_DATA_HOME", "rel");
    set("XDG_CACHE_HOME", "");
    EXPECT_EQ(user_data_home(), "/home/u/.local/share");
    EXPECT_EQ(user_cache_home(), "/home/u/.cache");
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
