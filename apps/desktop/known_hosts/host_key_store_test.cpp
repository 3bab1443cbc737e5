/*
 * Tests the host-key store both directly and through the hostkey_forget command of a headless
 * host, each test in its own temporary data directory. The tests pin down how ids are lowered,
 * which key text decides a match, the exact pretty and sorted file layout and its mode, what the
 * reader accepts or rejects and with which message, argument errors, read and write failures that
 * leave the file alone, concurrent edits that lose nothing, and a FIFO that is refused without
 * blocking.
 */
#include "known_hosts/host_key_store.hpp"
#include "lib/data_dir.hpp"
#include "ostrel/testing/file_names.hpp"
#include "ostrel/testing/file_size_limit.hpp"
#include "testing/headless_host.hpp"
#include "testing/fifo.hpp"
#include "testing/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// For example, key("A") is {"ssh-ed25519", "ssh-ed25519 AAAAA", "SHA256:A"}, so two different tags
// give keys whose openssh and fingerprint texts both differ.
KnownHostKey key(const std::string& tag) {
    return {"ssh-ed25519", "ssh-ed25519 AAAA" + tag, "SHA256:" + tag};
}

// The exact text a save writes for a store with no hosts: two-space indent and no trailing
// newline.
const char* kEmptyStore = "{\n  \"hosts\": {}\n}";

}  // namespace

TEST(HostKeyStore, Ids) {
    EXPECT_EQ(host_key_id("Server.Example.COM", 22), "server.example.com:22");
    EXPECT_EQ(host_key_id("::1", 2222), "::1:2222");
    EXPECT_EQ(host_key_id(" \xc3\x84X ", 0), " \xc3\x84x :0");  // only ASCII capitals change, no trimming
    // 65535, the largest u16 port, is written in full.
    EXPECT_EQ(host_key_id("h", 65535), "h:65535");
}

TEST(HostKeyStore, Check) {
    HostKeyStore store;
    store.hosts["server.example.com:22"] = key("A");
    // Same openssh line as the record but a different fingerprint and algorithm; the expected
    // answer is still Match.
    KnownHostKey other_fingerprint = key("A");
    other_fingerprint.fingerprint = "SHA256:different";
    other_fingerprint.algorithm = "other";
    KnownHostKey trailing_space = key("A");
    // A single trailing space is enough for Changed, because the line is compared without
    // normalising.
    trailing_space.openssh += " ";

    EXPECT_EQ(host_store_check(store, "Server.EXAMPLE.com", 22, key("A")).kind, HostKeyCheck::Kind::Match);
    EXPECT_EQ(host_store_check(store, "server.example.com", 22, other_fingerprint).kind, HostKeyCheck::Kind::Match);
    // The same host under another port is another id, so the answer is Unknown.
    EXPECT_EQ(host_store_check(store, "server.example.com", 2222, key("A")).kind, HostKeyCheck::Kind::Unknown);
    auto changed = host_store_check(store, "server.example.com", 22, trailing_space);
    EXPECT_EQ(changed.kind, HostKeyCheck::Kind::Changed);
    EXPECT_EQ(changed.recorded, key("A"));
}

TEST(HostKeyStore, ForgetWithNoFileCreatesFolderAndWritesEmptyStore) {
    test::TempDataDir dir;
    ::setenv("OSTREL_DATA_DIR", (dir / "fresh" / "data").c_str(), 1);
    test::HeadlessHost host;
    auto a = host.call("hostkey_forget", {{"host", "example.com"}, {"port", 22}});
    ASSERT_TRUE(a.ok) << a.error();
    // A successful forget answers with null.
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(test::read_file(known_hosts_path()), kEmptyStore);
}

TEST(HostKeyStore, SavedFileIsPrettySortedAndRoundTrips) {
    test::TempDataDir dir;
    HostKeyStore store = host_store_load(known_hosts_path());
    // An empty FileResult means success, so ASSERT_FALSE checks that the remember worked.
    ASSERT_FALSE(host_store_remember(store, "beta", 22, key("b")));
    ASSERT_FALSE(host_store_remember(store, "Alpha", 22, key("a")));
    KnownHostKey odd{"ssh-rsa", "line \"quoted\" \\ \x01", "SHA256:\xc3\xa9"};
    ASSERT_FALSE(host_store_remember(store, "10.0.0.2", 22, odd));
    EXPECT_EQ(test::read_file(known_hosts_path()),
              "{\n"
              "  \"hosts\": {\n"
              "    \"10.0.0.2:22\": {\n"
              "      \"algorithm\": \"ssh-rsa\",\n"
              "      \"openssh\": \"line \\\"quoted\\\" \\\\ \\u0001\",\n"
              "      \"fingerprint\": \"SHA256:\xc3\xa9\"\n"
              "    },\n"
              "    \"alpha:22\": {\n"
              "      \"algorithm\": \"ssh-ed25519\",\n"
              "      \"openssh\": \"ssh-ed25519 AAAAa\",\n"
              "      \"fingerprint\": \"SHA256:a\"\n"
              "    },\n"
              "    \"beta:22\": {\n"
              "      \"algorithm\": \"ssh-ed25519\",\n"
              "      \"openssh\": \"ssh-ed25519 AAAAb\",\n"
              "      \"fingerprint\": \"SHA256:b\"\n"
              "    }\n"
              "  }\n"
              "}");
    HostKeyStore again = host_store_load(known_hosts_path());
    EXPECT_EQ(again.hosts, store.hosts);
    EXPECT_EQ(again.hosts.at("10.0.0.2:22"), odd);
    struct stat st {};
    ::stat(known_hosts_path().c_str(), &st);
    // Only the owner may read and write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(HostKeyStore, ReadingRules) {
    test::TempDataDir dir;
    // Later duplicate id wins, unknown members are dropped, a capitalised id is kept but never found.
    test::write_file(known_hosts_path(),
                     "{\"extra\": [1, {\"x\": null}, 0e400, 1e999, 0E82], \"hosts\": {"
                     "\"h:22\": {\"algorithm\": \"a\", \"openssh\": \"first\", \"fingerprint\": \"f\"},"
                     "\"H:22\": {\"fingerprint\": \"f\", \"openssh\": \"upper\", \"algorithm\": \"a\", \"note\": 1},"
                     "\"h:22\": {\"algorithm\": \"a\", \"openssh\": \"second\", \"fingerprint\": \"f\"}}}");
    // The second "h:22" replaces the first; its openssh text "second" is the one kept.
    HostKeyStore store = host_store_load(known_hosts_path());
    EXPECT_EQ(store.hosts.at("h:22").openssh, "second");
    // "H" is lowered to "h:22", which finds the "second" record, so the key recorded under "H:22"
    // counts as Changed.
    EXPECT_EQ(host_store_check(store, "H", 22, {"a", "upper", "f"}).kind, HostKeyCheck::Kind::Changed);

    test::HeadlessHost host;
    // Forgetting "H" removes "h:22"; the "H:22" record stays and is written back without its
    // unknown "note" member.
    ASSERT_TRUE(host.call("hostkey_forget", {{"host", "H"}, {"port", 22}}).ok);
    EXPECT_EQ(test::read_file(known_hosts_path()),
              "{\n  \"hosts\": {\n    \"H:22\": {\n      \"algorithm\": \"a\",\n      \"openssh\": \"upper\",\n"
              "      \"fingerprint\": \"f\"\n    }\n  }\n}");
}

TEST(HostKeyStore, MalformedFileIsReportedAndNeverOverwritten) {
    // Each malformed text is paired with the reader's message; the command's error adds the prefix
    // "host key store: {path}: " to it.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n", "EOF while parsing a value at line 2 column 0"},
        {"\xef\xbb\xbf{\"hosts\": {}}", "expected value at line 1 column 1"},
        {"{}", "missing field `hosts` at line 1 column 2"},
        {"{\"hosts\": {}, \"hosts\": {}}", "duplicate field `hosts` at line 1 column 21"},
        {"{\"hosts\": []}", "invalid type: sequence, expected a map at line 1 column 11"},
        {"[]", "invalid type: sequence, expected struct HostKeyStore at line 1 column 1"},
        {"{\"hosts\": {\"h:22\": {\"algorithm\": \"a\", \"fingerprint\": \"f\"}}}",
         "missing field `openssh` at line 1 column 57"},
        {"{\"hosts\": {\"h:22\": \"x\"}}", "invalid type: string \"x\", expected struct KnownHostKey at line 1 column 22"},
        {"{\"hosts\": {\"h:22\": {\"algorithm\": 1}}}", "invalid type: integer `1`, expected a string at line 1 column 34"},
        {"{\"hosts\": {}} {}", "trailing characters at line 1 column 15"},
        {"{\"hosts\": {", "EOF while parsing an object at line 1 column 11"},
        {"{\"hosts\": {\"h\\udc00:22\": {}}}", "lone leading surrogate in hex escape at line 1 column 14"},
    };
    for (const auto& [text, message] : cases) {
        // Every case gets a new data directory and host, so no file carries over from one case to
        // the next.
        test::TempDataDir dir;
        test::write_file(known_hosts_path(), text);
        test::HeadlessHost host;
        auto a = host.call("hostkey_forget", {{"host", "h"}, {"port", 22}});
        EXPECT_EQ(a.error(), "host key store: " + known_hosts_path().string() + ": " + message) << text;
        EXPECT_EQ(test::read_file(known_hosts_path()), text);
        // No temporary or backup file is left beside the original.
        EXPECT_EQ(test::file_names(dir.path), std::set<std::string>{"known_hosts.json"});
    }
}

TEST(HostKeyStore, FailuresOfTheCommand) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    // 70000 does not fit a u16, so argument decoding fails; the check after these three calls
    // shows that no file was created.
    EXPECT_EQ(host.call("hostkey_forget", {{"host", "h"}, {"port", 70000}}).error(),
              "invalid args `port` for command `hostkey_forget`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(host.call("hostkey_forget", {{"host", "h"}, {"port", "22"}}).error(),
              "invalid args `port` for command `hostkey_forget`: invalid type: string \"22\", expected u16");
    EXPECT_EQ(host.call("hostkey_forget", Json::object()).error(),
              "invalid args `host` for command `hostkey_forget`: command hostkey_forget missing required key host");
    EXPECT_FALSE(fs::exists(known_hosts_path()));

    // A folder in the file's place: a read failure, prefixed.
    fs::create_directory(known_hosts_path());
    // A folder standing where the file should be gives the OS's read error text with the store
    // prefix.
    EXPECT_EQ(host.call("hostkey_forget", {{"host", "h"}, {"port", 22}}).error(),
              "host key store: " + known_hosts_path().string() + ": Is a directory (os error 21)");
    fs::remove(known_hosts_path());

    // A failed write: the save's text, naming the file; the file is kept.
    test::write_file(known_hosts_path(), kEmptyStore);
    test::FileSizeLimit limit(4);
    auto a = host.call("hostkey_forget", {{"host", "h"}, {"port", 22}});
    // A save failure names only the file and has no "host key store:" prefix, unlike the read
    // failures above.
    EXPECT_EQ(a.error(), "cannot save known_hosts.json: File too large (os error 27)");
    // The failed write leaves the existing content in place.
    EXPECT_EQ(test::read_file(known_hosts_path()), kEmptyStore);
}

TEST(HostKeyStore, ConcurrentRememberAndForgetLoseNothing) {
    test::TempDataDir dir;
    {
        HostKeyStore seed = host_store_load(known_hosts_path());
        // Seeds 16 "gone" records, one for each thread to remove.
        for (int i = 0; i < 16; ++i) ASSERT_FALSE(host_store_remember(seed, "gone" + std::to_string(i), 22, key("g")));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([i] {
            // Each thread works on its own copy loaded before the others change the file.
            HostKeyStore mine = host_store_load(known_hosts_path());
            for (int round = 0; round < 5; ++round) {
                // Each thread touches only its own ids, so after the last round each "host" record
                // must hold key("4") and every "gone" record must be removed.
                EXPECT_FALSE(host_store_remember(mine, "host" + std::to_string(i), 22, key(std::to_string(round))));
                EXPECT_FALSE(host_store_forget(mine, "gone" + std::to_string(i), 22));
            }
        });
    }
    for (auto& t : threads) t.join();
    HostKeyStore result = host_store_load(known_hosts_path());
    // 16 is one host record per thread; a lost update would leave a "gone" record behind or miss a
    // host record.
    ASSERT_EQ(result.hosts.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(result.hosts.at("host" + std::to_string(i) + ":22"), key("4"));
    EXPECT_EQ(test::file_names(dir.path), std::set<std::string>{"known_hosts.json"});
}

TEST(HostKeyStore, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
    test::TempDataDir dir;
    test::make_fifo(known_hosts_path());
    test::HeadlessHost host;
    auto a = test::answer_without_blocking(
        known_hosts_path(), [&] { return host.call("hostkey_forget", {{"host", "h"}, {"port", 22}}); });
    // Opening a FIFO to read would wait for a writer; this message names that outcome.
    ASSERT_TRUE(a) << "hostkey_forget waited for a writer";
    EXPECT_EQ(a->error(), "host key store: " + known_hosts_path().string() + ": not a regular file");
    // The FIFO is left in place after the refusal.
    EXPECT_TRUE(fs::is_fifo(known_hosts_path()));
}
