/*
 * Loads, saves and edits the connection tree: a flat list of nodes kept in one file. Two decoders
 * map JSON onto a TreeNode, both for the file and for a node sent as a command argument.
 * tree_node_json writes a node back in the same shape. tree_load and tree_save move the whole list
 * to and from the path it was loaded from. tree_put and tree_cut edit only memory. tree_upsert and
 * tree_remove wrap them in change_and_save, which copies the nodes first and puts that copy back
 * when the save returns an error, so a failed write leaves memory equal to the file.
 */
#include "connections/connection_tree.hpp"

#include "lib/json_reader.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel {

namespace jr = json_read;

namespace {

// Accepts only the two exact lowercase strings, so "Folder" throws "unknown variant `Folder`...".
// A kind that is not a string is reported with the text from expected(), as in "expected enum
// NodeKind".
class NodeKindDecoder final : public jr::Decoder {
public:
    explicit NodeKindDecoder(NodeKind& out) : out_(out) {}
    void string(std::string_view v) override {
        if (v == "folder") out_ = NodeKind::Folder;
        else if (v == "connection") out_ = NodeKind::Connection;
        else throw JsonReadError("unknown variant `" + std::string(v) + "`, expected `folder` or `connection`");
    }
    std::string expected() const override { return "enum NodeKind"; }

private:
    // Writes into the caller's node, so that node must outlive the decoder.
    NodeKind& out_;
};

// Binds each JSON key to one field of the given node. id, kind and name are required, and a
// missing one fails with "missing field". The rest may be absent or null and are then left empty.
// Key order in the input does not matter, and keys not listed here are skipped.
class TreeNodeDecoder final : public jr::StructDecoder {
public:
    explicit TreeNodeDecoder(TreeNode& n)
        : StructDecoder("TreeNode",
                        jr::member("id", n.id),
                        jr::member("kind", std::make_unique<NodeKindDecoder>(n.kind)),
                        jr::member("name", n.name),
                        jr::optional_member("host", n.host),
                        jr::optional_member("port", n.port),
                        jr::optional_member("username", n.username),
                        jr::optional_member("credentialId", n.credential_id),
                        jr::optional_member("preConnectCommands", n.pre_connect_commands),
                        jr::optional_member("postConnectCommands", n.post_connect_commands),
                        jr::optional_member("parentId", n.parent_id),
                        jr::optional_member("protocol", n.protocol)) {}
};

}  // namespace

Json tree_node_json(const TreeNode& n) {
    Json j = Json::object();
    j["id"] = n.id;
    // Uses the same two strings NodeKindDecoder accepts, so a saved file reads back.
    j["kind"] = n.kind == NodeKind::Folder ? "folder" : "connection";
    j["name"] = n.name;
    if (n.host) j["host"] = *n.host;
    if (n.port) j["port"] = *n.port;
    if (n.username) j["username"] = *n.username;
    if (n.credential_id) j["credentialId"] = *n.credential_id;
    if (n.pre_connect_commands) j["preConnectCommands"] = *n.pre_connect_commands;
    if (n.post_connect_commands) j["postConnectCommands"] = *n.post_connect_commands;
    // Both branches are wrapped in Json so the conditional has one type; a top-level node gets an
    // explicit null.
    j["parentId"] = n.parent_id ? Json(*n.parent_id) : Json(nullptr);
    if (n.protocol) j["protocol"] = *n.protocol;
    return j;
}

// The decoder fills the node in place; when the read throws, the partly filled node is dropped
// with the exception.
TreeNode read_tree_node(const Json& value) {
    TreeNode node;
    TreeNodeDecoder decoder(node);
    jr::read_json_value(value, decoder);
    return node;
}

ConnectionTree tree_load(const std::filesystem::path& path) {
    ConnectionTree tree;
    tree.path = path;
    // The only member read is the required "nodes" array. SeqDecoder decodes each element with a
    // TreeNodeDecoder and appends it to tree.nodes in file order.
    jr::StructDecoder decoder("ConnectionTree",
                              jr::member("nodes", std::make_unique<jr::SeqDecoder<TreeNode, TreeNodeDecoder>>(tree.nodes)));
    // A link to nothing is not an empty tree: the user's connections are elsewhere.
    load_store_file(path, decoder, LinkToNothing::Error);
    return tree;
}

FileResult tree_save(const ConnectionTree& tree) {
    if (!tree.path) return std::nullopt;
    Json nodes = Json::array();
    for (const auto& n : tree.nodes) nodes.push_back(tree_node_json(n));
    return save_store_file(*tree.path, Json{{"nodes", std::move(nodes)}});
}

// Linear scan, and the first node with a matching id is replaced whole, so fields the new node
// lacks are gone. The break leaves any later duplicate as it was. Example: [r "one", r "two"] with
// r "new" gives [r "new", r "two"].
void tree_put(ConnectionTree& tree, TreeNode node) {
    bool replaced = false;
    for (auto& n : tree.nodes) {
        if (n.id == node.id) {
            n = std::move(node);
            replaced = true;
            break;
        }
    }
    if (!replaced) tree.nodes.push_back(std::move(node));
}

namespace {

// The change, then a save; a failed save puts the nodes back as they were.
template <class Change>
FileResult change_and_save(ConnectionTree& tree, Change change) {
    if (!tree.path) {  // never written, so nothing to undo
        change(tree);
        return std::nullopt;
    }
    // A full copy of the list is made before each change so it can be restored.
    std::vector<TreeNode> before = tree.nodes;
    change(tree);
    auto error = tree_save(tree);
    // Only on error; on success the copy is dropped and memory now matches the file.
    if (error) tree.nodes = std::move(before);
    return error;
}

}  // namespace

FileResult tree_upsert(ConnectionTree& tree, TreeNode node) {
    return change_and_save(tree, [&](ConnectionTree& t) { tree_put(t, std::move(node)); });
}

// The removed ids: the given id and, again and again, the id of every node whose parent is removed
// (parent links that form a cycle included). One walk down the children of each removed id, so a
// chain listed child before parent costs no more than any other tree.
void tree_cut(ConnectionTree& tree, std::string_view id) {
    // Maps parent id to child ids. The views point into the nodes' strings and stay valid because
    // nothing is modified until the removal pass.
    std::unordered_multimap<std::string_view, std::string_view> children;
    children.reserve(tree.nodes.size());
    for (const auto& n : tree.nodes)
        if (n.parent_id) children.emplace(*n.parent_id, n.id);
    // The set stops the walk on revisits, so a cycle such as A→B→A ends. Example: nodes x(c), a,
    // c(b), b(a), removing a: a yields b, b yields c, c yields x, giving {a, b, c, x}.
    std::unordered_set<std::string_view> doomed{id};
    std::vector<std::string_view> todo{id};
    while (!todo.empty()) {
        std::string_view parent = todo.back();
        todo.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it)
            if (doomed.insert(it->second).second) todo.push_back(it->second);
    }
    // Decided before anything moves: the views above point into the nodes' ids.
    std::vector<bool> gone(tree.nodes.size());
    // Matched by id, so every node sharing a doomed id goes, each with its own children.
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) gone[i] = doomed.contains(tree.nodes[i].id);
    // Stable compaction: survivors keep their relative order, then the tail is erased.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        if (gone[i]) continue;
        if (kept != i) tree.nodes[kept] = std::move(tree.nodes[i]);
        ++kept;
    }
    tree.nodes.erase(tree.nodes.begin() + static_cast<std::ptrdiff_t>(kept), tree.nodes.end());
}

FileResult tree_remove(ConnectionTree& tree, std::string_view id) {
    return change_and_save(tree, [&](ConnectionTree& t) { tree_cut(t, id); });
}

}  // namespace ostrel
