#include "lib/data_dir.hpp"
#include "ostrel/testing/file_names.hpp"
#include "testing/headless_host.hpp"
#include "testing/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <set>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

const Json kFolder{{"id", "a"}, {"kind", "folder"}, {"name", "A"}};

// A save of each store through its command.
struct Store {
    const char* file;
    std::function<test::Answer(test::HeadlessHost&)> save;
};
const Store kStores[] = {
    {"connections.json", [](test::HeadlessHost& h) { return h.call("connections_upsert", {{"node", kFolder}}); }},
    {"known_hosts.json", [](test::HeadlessHost& h) { return h.call("hostkey_forget", {{"host", "h"}, {"port", 22}}); }},
};

}  // namespace

// An interrupted save leaves its temporary file behind; the store's next save removes it (and the
// name older versions used), leaving other files alone.
TEST(StoreFile, TheNextSaveRemovesWhatInterruptedSavesLeft) {
    for (const auto& store : kStores) {
        test::TempDataDir dir;
        const std::string temp = fs::path(store.file).replace_extension("json.tmp").string();
        for (const std::string& name : {temp, temp + ".Ab3xY9", temp + ".zz9ZZ9", temp + ".keep-me"})
            test::write_file(dir / name, "{\"half\": ");
        test::HeadlessHost host;
        auto saved = store.save(host);
        ASSERT_TRUE(saved.ok) << store.file << ": " << saved.error();
        EXPECT_EQ(test::file_names(dir.path), (std::set<std::string>{store.file, temp + ".keep-me"})) << store.file;
    }
}

// A store kept elsewhere through a symbolic link (dotfiles in a repository) is written through
// the link: the link stays, the file it points to gets the new content, and the temporary file
// lies beside that file, never beside the link.
TEST(StoreFile, ASaveWritesThroughASymbolicLink) {
    for (const auto& store : kStores) {
        test::TempDataDir dir;
        fs::create_directories(dir / "repo");
        test::write_file(dir / "repo" / "kept.json", store.file == std::string("connections.json")
                                                          ? "{\"nodes\": []}"
                                                          : "{\"hosts\": {}}");
        // The temporary files keep the store's name, beside the file the link points to.
        const std::string temp = fs::path(store.file).replace_extension("json.tmp").string();
        test::write_file(dir / "repo" / (temp + ".Ab3xY9"), "left beside the target");
        fs::create_symlink("data/../repo/kept.json", dir / "link-hop");
        fs::create_directories(dir / "data");
        fs::create_symlink("../link-hop", dir / "data" / store.file);
        ::setenv("OSTREL_DATA_DIR", (dir / "data").c_str(), 1);
        test::HeadlessHost host;
        auto saved = store.save(host);
        ASSERT_TRUE(saved.ok) << store.file << ": " << saved.error();
        EXPECT_TRUE(fs::is_symlink(dir / "data" / store.file)) << store.file;
        EXPECT_TRUE(fs::is_symlink(dir / "link-hop"));
        EXPECT_EQ(test::file_names(dir.path), (std::set<std::string>{"data", "link-hop", "repo"}));
        EXPECT_EQ(test::file_names(dir / "data"), std::set<std::string>{store.file});
        EXPECT_EQ(test::file_names(dir / "repo"), std::set<std::string>{"kept.json"}) << store.file;
        EXPECT_NE(test::read_file(dir / "repo" / "kept.json").find(store.file == std::string("connections.json") ? "\"a\"" : "hosts"),
                  std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "repo" / "kept.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A connections.json that is a link whose target is missing (a dotfiles repository not checked
// out, a file moved away) is not an empty tree: loading fails naming the file and where the link
// points, a change is refused, and nothing is made where it points.
TEST(StoreFile, AConnectionsLinkToAMissingTargetIsALoadError) {
    for (const char* target : {"gone/connections.json", "repo/missing.json"}) {
        test::TempDataDir dir;
        fs::create_directories(dir / "repo");
        const fs::path link = dir / "connections.json";
        fs::create_symlink(dir / target, link);
        test::HeadlessHost host;
        const std::string error = link.string() + ": it is a link to " + (dir / target).string() + ", which does not exist";
        EXPECT_EQ(host.call("connections_load").error(), error) << target;
        EXPECT_EQ(kStores[0].save(host).error(), error) << target;
        EXPECT_FALSE(fs::exists(dir / "gone"));
        EXPECT_EQ(test::file_names(dir / "repo"), std::set<std::string>{});
        EXPECT_TRUE(fs::is_symlink(link));
    }
}

// The host key store keeps reading such a link as empty: a save into a folder that does not exist
// fails, and nothing is made where it points.
TEST(StoreFile, AHostKeyLinkIntoAMissingFolderFailsTheSave) {
    test::TempDataDir dir;
    fs::create_symlink(dir / "gone" / "known_hosts.json", dir / "known_hosts.json");
    test::HeadlessHost host;
    EXPECT_EQ(kStores[1].save(host).error(), "cannot save known_hosts.json: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_TRUE(fs::is_symlink(dir / "known_hosts.json"));
}

// A data directory below a file ("Not a directory") reads as missing for every store, as it
// does for the vault; saving there still fails with the system's text.
TEST(StoreFile, ADataDirectoryBelowAFileReadsAsMissing) {
    test::TempDataDir dir;
    test::write_file(dir / "file", "x");
    ::setenv("OSTREL_DATA_DIR", (dir / "file" / "data").c_str(), 1);
    test::HeadlessHost host;
    auto tree = host.call("connections_load");
    ASSERT_TRUE(tree.ok) << tree.error();
    EXPECT_EQ(tree.value, Json::array());
    EXPECT_EQ(host.call("vault_status").value, (Json{{"exists", false}, {"unlocked", false}, {"count", 0}}));
    for (const auto& store : kStores)
        EXPECT_EQ(store.save(host).error(), "cannot save " + std::string(store.file) + ": Not a directory (os error 20)")
            << store.file;
}
