/*
 * Tests the connection tree through a headless host's commands (connections_load,
 * connections_upsert, connections_remove) and through the tree functions directly. Each test works
 * in its own temporary data directory, where connections_path() points. The tests cover exact file
 * bytes, decoding errors, subtree removal, undo after failed saves, and upserts sent without
 * waiting.
 */
#include "connections/connection_tree.hpp"
#include "lib/data_dir.hpp"
#include "ostrel/testing/file_size_limit.hpp"
#include "ostrel/testing/write_fault.hpp"
#include "testing/headless_host.hpp"
#include "testing/fifo.hpp"
#include "testing/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// The exact bytes a save writes for no nodes: two-space indent and no trailing newline.
const char* kEmptyTree = "{\n  \"nodes\": []\n}";

// parentId is omitted when no parent is given, so the node reads as top level.
Json folder(const std::string& id, const char* parent = nullptr) {
    Json j{{"id", id}, {"kind", "folder"}, {"name", "F " + id}};
    if (parent) j["parentId"] = parent;
    return j;
}

// Node ids in list order, for comparing order as well as content.
std::vector<std::string> ids(const Json& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n["id"]);
    return out;
}

}  // namespace

// The data directory is pointed at a nested path that does not exist. Load answers an empty list
// without creating anything. A remove of an unknown id still saves, which creates the folder with
// mode 0700 and the file with mode 0600.
TEST(ConnectionTree, MissingFileLoadsEmptyAndRemoveWritesTheEmptyTree) {
    test::TempDataDir dir;
    ::setenv("OSTREL_DATA_DIR", (dir / "not" / "yet").c_str(), 1);
    test::HeadlessHost host;
    auto load = host.call("connections_load");
    ASSERT_TRUE(load.ok) << load.error();
    EXPECT_EQ(load.value, Json::array());
    EXPECT_FALSE(fs::exists(dir / "not"));

    auto rm = host.call("connections_remove", {{"id", "nothing"}});
    ASSERT_TRUE(rm.ok) << rm.error();
    EXPECT_TRUE(rm.value.is_null());
    EXPECT_EQ(test::read_file(connections_path()), kEmptyTree);
    struct stat st {};
    ::stat((dir / "not").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::stat(connections_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Covers an empty host and port 0 (kept, not dropped), escaped quotes and control characters in
// strings, and an unknown member, which is not stored.
TEST(ConnectionTree, FullFileGoldenBytesAndRoundTrip) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    Json full{{"id", "c1"},
              {"kind", "connection"},
              {"name", "Prod \xe2\x80\x94 \"db\""},
              {"host", ""},
              {"port", 0},
              {"username", "root"},
              {"credentialId", "cred"},
              {"preConnectCommands", "a\nb"},
              {"postConnectCommands", "\t"},
              {"parentId", "f1"},
              {"protocol", "telnet"},
              {"unknown", "dropped"}};
    // The folder goes in first so c1 comes second in the file.
    ASSERT_TRUE(host.call("connections_upsert", {{"node", folder("f1")}}).ok);
    ASSERT_TRUE(host.call("connections_upsert", {{"node", full}}).ok);
    EXPECT_EQ(test::read_file(connections_path()),
              "{\n"
              "  \"nodes\": [\n"
              "    {\n"
              "      \"id\": \"f1\",\n"
              "      \"kind\": \"folder\",\n"
              "      \"name\": \"F f1\",\n"
              "      \"parentId\": null\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"c1\",\n"
              "      \"kind\": \"connection\",\n"
              "      \"name\": \"Prod \xe2\x80\x94 \\\"db\\\"\",\n"
              "      \"host\": \"\",\n"
              "      \"port\": 0,\n"
              "      \"username\": \"root\",\n"
              "      \"credentialId\": \"cred\",\n"
              "      \"preConnectCommands\": \"a\\nb\",\n"
              "      \"postConnectCommands\": \"\\t\",\n"
              "      \"parentId\": \"f1\",\n"
              "      \"protocol\": \"telnet\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // A fresh process sees the same nodes, in compact form on the bridge.
    test::HeadlessHost restarted;
    auto load = restarted.call("connections_load");
    ASSERT_TRUE(load.ok);
    // Dropped from the expectation because the stored node never kept it.
    full.erase("unknown");
    EXPECT_EQ(to_compact(load.value), to_compact(Json::array({
                                          Json{{"id", "f1"}, {"kind", "folder"}, {"name", "F f1"}, {"parentId", nullptr}},
                                          full,
                                      })));
}

// An unknown top-level member and an unknown node member, both holding extreme numbers, are
// skipped. Explicit nulls on optional members read as absent, and 65535 is the top of the port's
// range.
TEST(ConnectionTree, ReadingOptionalMembersAndNulls) {
    test::TempDataDir dir;
    test::write_file(connections_path(),
                     "{\"extra\": {\"x\": [1, 0e400, 1e999, 0E82]}, \"nodes\": [\n"
                     "{\"name\": \"a\", \"id\": \"1\", \"kind\": \"folder\", \"parentId\": null, \"host\": null, \"port\": null, "
                     "\"size\": 0e400},\n"
                     "{\"id\": \"2\", \"kind\": \"connection\", \"name\": \"b\", \"port\": 65535}]}");
    ConnectionTree tree = tree_load(connections_path());
    ASSERT_EQ(tree.nodes.size(), 2u);
    EXPECT_FALSE(tree.nodes[0].parent_id || tree.nodes[0].host || tree.nodes[0].port);
    EXPECT_EQ(tree.nodes[1].port, 65535);
    // Writing the node back adds parentId as null even though the file left it out.
    EXPECT_EQ(tree_node_json(tree.nodes[1]).dump(), R"({"id":"2","kind":"connection","name":"b","port":65535,"parentId":null})");
}

// b keeps its second place when replaced. b3 has no credentialId, so the stored b has none either,
// which shows the replacement is whole. A new id goes at the end.
TEST(ConnectionTree, UpsertKeepsPlaceReplacesWholeAndAppendsNew) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(host.call("connections_upsert", {{"node", folder(id)}}).ok);
    Json b2{{"id", "b"}, {"kind", "connection"}, {"name", "B"}, {"credentialId", "x"}};
    ASSERT_TRUE(host.call("connections_upsert", {{"node", b2}}).ok);
    Json b3{{"id", "b"}, {"kind", "connection"}, {"name", "B3"}};
    ASSERT_TRUE(host.call("connections_upsert", {{"node", b3}}).ok);
    ASSERT_TRUE(host.call("connections_upsert", {{"node", folder("d")}}).ok);
    auto load = host.call("connections_load");
    EXPECT_EQ(ids(load.value), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(load.value[1], (Json{{"id", "b"}, {"kind", "connection"}, {"name", "B3"}, {"parentId", nullptr}}));
}

TEST(ConnectionTree, RemoveSubtrees) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, const char*>> nodes;  // id, parent
        std::string remove;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"deep subtree, child listed before parent",
         {{"x", "c"}, {"a", nullptr}, {"c", "b"}, {"b", "a"}, {"keep", nullptr}, {"k2", "keep"}},
         "a",
         {"keep", "k2"}},
        {"unknown id removes its orphans", {{"o1", "ghost"}, {"o2", "o1"}, {"k", nullptr}}, "ghost", {"k"}},
        {"cycle A-B", {{"A", "B"}, {"B", "A"}, {"k", nullptr}}, "A", {"k"}},
        {"self parent", {{"s", "s"}, {"t", "s"}, {"k", nullptr}}, "s", {"k"}},
        {"repeated id removes both with their subtrees",
         {{"r", nullptr}, {"r1", "r"}, {"k", nullptr}, {"r", "k"}, {"r2", "r"}},
         "r",
         {"k"}},
        {"leaf only", {{"p", nullptr}, {"l", "p"}, {"m", "p"}}, "l", {"p", "m"}},
    };
    for (const auto& c : cases) {
        // With no path, tree_remove returns no error and never touches the disk.
        ConnectionTree tree;  // no path: never written
        for (const auto& [id, parent] : c.nodes) {
            TreeNode n;
            n.id = id;
            if (parent) n.parent_id = parent;
            tree.nodes.push_back(n);
        }
        ASSERT_FALSE(tree_remove(tree, c.remove)) << c.what;
        std::vector<std::string> left;
        for (const auto& n : tree.nodes) left.push_back(n.id);
        EXPECT_EQ(left, c.left) << c.what;
    }
}

TEST(ConnectionTree, RepeatedIdUpsertReplacesOnlyTheFirst) {
    ConnectionTree tree;
    auto node = [](const char* id, const char* name) {
        TreeNode n;
        n.id = id;
        n.name = name;
        return n;
    };
    tree.nodes = {node("r", "one"), node("r", "two")};
    ASSERT_FALSE(tree_upsert(tree, node("r", "new")));
    ASSERT_EQ(tree.nodes.size(), 2u);
    EXPECT_EQ(tree.nodes[0].name, "new");
    EXPECT_EQ(tree.nodes[1].name, "two");
}

// For each bad file, all three commands fail with the same path-prefixed message carrying line and
// column, and the file is left untouched. Then the file is replaced with a valid tree and loads,
// which shows the failed loads cached nothing.
TEST(ConnectionTree, MalformedFileFailsEveryCommandAndIsNeverOverwritten) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \t\r\n", "EOF while parsing a value at line 2 column 0"},
        {"\xef\xbb\xbf{\"nodes\": []}", "expected value at line 1 column 1"},
        {"{}", "missing field `nodes` at line 1 column 2"},
        {"{\"nodes\": [{\"id\": \"a\", \"kind\": \"folder\"}]}", "missing field `name` at line 1 column 40"},
        {"{\"nodes\": [], \"nodes\": []}", "duplicate field `nodes` at line 1 column 21"},
        {"{\"nodes\": [{\"id\": \"a\", \"id\": \"b\"}]}", "duplicate field `id` at line 1 column 27"},
        {"{\"nodes\": {}}", "invalid type: map, expected a sequence at line 1 column 11"},
        {"[]", "invalid type: sequence, expected struct ConnectionTree at line 1 column 1"},
        {"{\"nodes\": [5]}", "invalid type: integer `5`, expected struct TreeNode at line 1 column 12"},
        {"{\"nodes\": [{\"id\": \"a\", \"kind\": \"Folder\", \"name\": \"n\"}]}",
         "unknown variant `Folder`, expected `folder` or `connection` at line 1 column 39"},
        {"{\"nodes\": [{\"id\": \"a\", \"kind\": \"folder\", \"name\": \"n\", \"port\": 65536}]}",
         "invalid value: integer `65536`, expected u16 at line 1 column 67"},
        {"{\"nodes\": [{\"id\": \"a\", \"kind\": \"folder\", \"name\": \"n\", \"port\": -1}]}",
         "invalid value: integer `-1`, expected u16 at line 1 column 64"},
        {"{\"nodes\": [{\"id\": \"a\", \"kind\": \"folder\", \"name\": \"n\", \"port\": 22.5}]}",
         "invalid type: floating point `22.5`, expected u16 at line 1 column 66"},
        {"{\"nodes\": [{\"id\": \"a\", \"kind\": \"folder\", \"name\": \"n\", \"port\": \"22\"}]}",
         "invalid type: string \"22\", expected u16 at line 1 column 66"},
        {"{\"nodes\": []}\n}", "trailing characters at line 2 column 1"},
        {"{\"nodes\": [", "EOF while parsing a list at line 1 column 11"},
        {"{\"nodes\": [{\"id\": \"a\", \"kind\": \"folder\", \"name\": \"\\udc00\"}]}",
         "lone leading surrogate in hex escape at line 1 column 51"},
        {"{\"nodes\": [{\"id\": \"a\", \"kind\": \"folder\", \"name\": \"\\ud800\"}]}",
         "lone leading surrogate in hex escape at line 1 column 51"},
    };
    for (const auto& [text, message] : cases) {
        // A fresh directory and host per case, so nothing carries over between texts.
        test::TempDataDir dir;
        test::write_file(connections_path(), text);
        test::HeadlessHost host;
        // The answer names the file, then what is wrong with it.
        const std::string error = connections_path().string() + ": " + message;
        EXPECT_EQ(host.call("connections_load").error(), error) << text;
        // The upsert fails with the load's error, so a change loads the file before applying
        // anything.
        EXPECT_EQ(host.call("connections_upsert", {{"node", folder("n")}}).error(), error) << text;
        EXPECT_EQ(host.call("connections_remove", {{"id", "a"}}).error(), error) << text;
        EXPECT_EQ(test::read_file(connections_path()), text);
        // Mended on disk, the next command loads it: the failed loads left the state empty.
        test::write_file(connections_path(), kEmptyTree);
        EXPECT_EQ(host.call("connections_load").value, Json::array()) << text;
    }
}

// The file holds "not json", yet every answer is an argument error, so arguments are decoded
// before the file is read.
TEST(ConnectionTree, ArgumentErrorsComeBeforeTheFileIsRead) {
    test::TempDataDir dir;
    test::write_file(connections_path(), "not json");
    test::HeadlessHost host;
    const std::string pre = "invalid args `node` for command `connections_upsert`: ";
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), pre + "command connections_upsert missing required key node"},
        {{{"node", {{"id", "a"}, {"kind", "folder"}}}}, pre + "missing field `name`"},
        {{{"node", {{"id", "a"}, {"kind", "Folder"}, {"name", "n"}}}}, pre + "unknown variant `Folder`, expected `folder` or `connection`"},
        {{{"node", {{"id", "a"}, {"kind", "folder"}, {"name", "n"}, {"port", 70000}}}}, pre + "invalid value: integer `70000`, expected u16"},
        {{{"node", {{"id", 1}, {"kind", "folder"}, {"name", "n"}}}}, pre + "invalid type: integer `1`, expected a string"},
        {{{"node", {{"id", "a"}, {"kind", 3}, {"name", "n"}}}}, pre + "invalid type: integer `3`, expected enum NodeKind"},
        {{{"node", "text"}}, pre + "invalid type: string \"text\", expected struct TreeNode"},
        {{{"node", {{"id", "a"}, {"kind", "folder"}, {"name", "n"}, {"host", false}}}}, pre + "invalid type: boolean `false`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(host.call("connections_upsert", c.args).error(), c.error) << c.args.dump();
    EXPECT_EQ(host.call("connections_remove", {{"id", 5}}).error(),
              "invalid args `id` for command `connections_remove`: invalid type: integer `5`, expected a string");

    // An unknown member nested deeper than any stack could follow is refused, not followed.
    Json deep = Json::array();
    // A million nested arrays under the unknown member "x" must be refused with a recursion-limit
    // error rather than walked, and the file stays as it was.
    for (int i = 0; i < 1'000'000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    Json node = folder("a");
    node["x"] = std::move(deep);
    Json args = Json::object();
    args["node"] = std::move(node);
    EXPECT_EQ(host.call("connections_upsert", std::move(args)).error(), pre + "recursion limit exceeded");
    EXPECT_EQ(test::read_file(connections_path()), "not json");
}

// After its first load the host answers from memory: an edit made on disk is not seen, and the
// next save overwrites it.
TEST(ConnectionTree, LoadedTreeIsTheTruth) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    ASSERT_TRUE(host.call("connections_upsert", {{"node", folder("a")}}).ok);
    // An edit on disk is invisible and lost at the next change.
    test::write_file(connections_path(), "{\"nodes\": []}");
    EXPECT_EQ(ids(host.call("connections_load").value), std::vector<std::string>{"a"});
    ASSERT_TRUE(host.call("connections_upsert", {{"node", folder("b")}}).ok);
    EXPECT_EQ(ids(Json::parse(test::read_file(connections_path()))["nodes"]), (std::vector<std::string>{"a", "b"}));
}

// A change whose save fails is undone: the tree answered afterwards is the file's, and the next
// save, once the disk takes writes again, writes nothing of the failed change.
TEST(ConnectionTree, AFailedSaveLeavesTheTreeAsTheFile) {
    using test::WriteFault;
    struct Change {
        const char* what;
        std::function<std::vector<test::Answer>(test::HeadlessHost&)> make;
    };
    const std::vector<Change> changes = {
        {"upsert of a new node", [](auto& h) { return std::vector{h.call("connections_upsert", {{"node", folder("n")}})}; }},
        {"upsert over a node", [](auto& h) { return std::vector{h.call("connections_upsert", {{"node", folder("b", "a")}})}; }},
        {"remove of a folder", [](auto& h) { return std::vector{h.call("connections_remove", {{"id", "a"}})}; }},
        {"import, sent without waiting",
         [](auto& h) {
             // 301 upserts queued before any answer is awaited, the second through the last under
             // the first.
             std::vector<std::function<std::optional<test::Answer>(std::chrono::milliseconds)>> pending;
             pending.push_back(h.call_async("connections_upsert", {{"node", folder("imp")}}));
             for (int i = 0; i < 300; ++i)
                 pending.push_back(h.call_async("connections_upsert", {{"node", folder("i" + std::to_string(i), "imp")}}));
             std::vector<test::Answer> out;
             for (auto& wait : pending) out.push_back(wait(std::chrono::seconds(60)).value_or(test::Answer{}));
             return out;
         }},
    };
    // The three folders written before the fault starts.
    const std::vector<std::string> seeded{"a", "a1", "b"};
    std::vector<std::string> not_run;  // rows this machine cannot give (root without a mount of its own)
    for (WriteFault fault : {WriteFault::ReadOnlyFolder, WriteFault::FullDisk}) {
        for (const auto& change : changes) {
            const std::string label = std::string(test::write_fault_name(fault)) + ", " + change.what;
            test::TempDataDir dir;
            test::FaultyFolder disk(dir.path);
            // A fault this machine cannot produce is recorded and skipped, not failed.
            if (!disk.available(fault)) {
                not_run.push_back(label);
                continue;
            }
            test::HeadlessHost host;
            for (const auto& n : {folder("a"), folder("a1", "a"), folder("b")})
                ASSERT_TRUE(host.call("connections_upsert", {{"node", n}}).ok) << label;
            const std::string before = test::read_file(connections_path());

            disk.start(fault);
            // Every call of the change, each of the 301 included, gets the save's error.
            for (const auto& a : change.make(host))
                EXPECT_EQ(a.error(), "cannot save connections.json: " + disk.os_text(fault)) << label;
            // While the disk still refuses, and after: the tree answered is the file's.
            EXPECT_EQ(ids(host.call("connections_load").value), seeded) << label;
            disk.stop();
            EXPECT_EQ(test::read_file(connections_path()), before) << label;
            EXPECT_EQ(ids(host.call("connections_load").value), seeded) << label;

            // The next save after the fault writes only z on top of the seeded nodes. b's parentId
            // is still null, so the failed upsert over b left nothing behind.
            ASSERT_TRUE(host.call("connections_upsert", {{"node", folder("z")}}).ok) << label;
            EXPECT_EQ(ids(Json::parse(test::read_file(connections_path()))["nodes"]),
                      (std::vector<std::string>{"a", "a1", "b", "z"}))
                << label;
            EXPECT_EQ(Json::parse(test::read_file(connections_path()))["nodes"][2]["parentId"], nullptr) << label;
        }
    }
    if (!not_run.empty()) {
        std::string rows;
        for (const auto& r : not_run) rows += (rows.empty() ? "" : "; ") + r;
        // Skipped only after every available row has run.
        GTEST_SKIP() << "rows not run, root without a mount of its own: " << rows;
    }
}

// A tree that a failed save leaves unloaded (the failed change was the first command) is loaded
// from the file again by the next command.
TEST(ConnectionTree, AFailedFirstChangeLeavesTheFileToBeLoadedAgain) {
    test::TempDataDir dir;
    test::write_file(connections_path(), "{\"nodes\": [{\"id\": \"kept\", \"kind\": \"folder\", \"name\": \"K\"}]}");
    test::HeadlessHost host;
    {
        // While the limit is in scope the save fails; the remove is the host's first command.
        test::FileSizeLimit limit(4);
        EXPECT_EQ(host.call("connections_remove", {{"id", "kept"}}).error(),
                  "cannot save connections.json: File too large (os error 27)");
    }
    // Load still answers the file's node, so the failed first change left no state behind.
    EXPECT_EQ(ids(host.call("connections_load").value), std::vector<std::string>{"kept"});
}

// An empty OSTREL_DATA_DIR must fall back to XDG_DATA_HOME/ostrel. The working directory is moved
// into the temp directory so that a file written relative to it would show up as
// dir/connections.json.
TEST(ConnectionTree, EmptyDataDirCountsAsUnset) {
    test::TempDataDir dir;
    fs::path old = fs::current_path();
    fs::current_path(dir.path);
    ::setenv("OSTREL_DATA_DIR", "", 1);
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    test::HeadlessHost host;
    auto a = host.call("connections_upsert", {{"node", folder("a")}});
    // Restored before the first ASSERT, which returns early on failure and would otherwise leave
    // the working directory changed.
    fs::current_path(old);
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_TRUE(fs::exists(dir / "xdg" / "ostrel" / "connections.json"));
    EXPECT_FALSE(fs::exists(dir / "connections.json"));
}

TEST(ConnectionTree, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
    test::TempDataDir dir;
    // Opening a FIFO for reading would block until a writer appears, so the load must answer
    // without blocking and leave the FIFO in place.
    test::make_fifo(connections_path());
    test::HeadlessHost host;
    auto a = test::answer_without_blocking(connections_path(), [&] { return host.call("connections_load"); });
    ASSERT_TRUE(a) << "connections_load waited for a writer";
    EXPECT_EQ(a->error(), connections_path().string() + ": not a regular file");
    EXPECT_TRUE(fs::is_fifo(connections_path()));
}

// A flood of upserts sent without waiting, as an import sends them: each is answered, and the
// file holds every node in call order.
TEST(ConnectionTree, UpsertsSentTogetherAreAllSavedInCallOrder) {
    test::TempDataDir dir;
    test::HeadlessHost host;
    std::vector<std::function<std::optional<test::Answer>(std::chrono::milliseconds)>> pending;
    std::vector<std::string> sent;
    // 2000 upserts queued before any answer is awaited.
    for (int i = 0; i < 2000; ++i) {
        sent.push_back("n" + std::to_string(i));
        pending.push_back(host.call_async("connections_upsert", {{"node", folder(sent.back())}}));
    }
    for (auto& wait : pending) {
        auto a = wait(std::chrono::seconds(60));
        ASSERT_TRUE(a && a->ok);
    }
    // Both the file and a later load list every node in the order sent.
    EXPECT_EQ(ids(Json::parse(test::read_file(connections_path()))["nodes"]), sent);
    EXPECT_EQ(ids(host.call("connections_load").value), sent);
}
