#include "connections/connection_tree.hpp"

#include "lib/json_reader.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel {

namespace jr = json_read;

namespace {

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
    NodeKind& out_;
};

jr::TextDecoder optional_text(std::optional<std::string>& out) {
    return jr::TextDecoder([&out](std::string_view v) { out = std::string(v); }, [&out] { out.reset(); });
}

class TreeNodeDecoder final : public jr::Decoder {
public:
    explicit TreeNodeDecoder(TreeNode& n)
        : id_([&n](std::string_view v) { n.id = v; }),
          kind_(n.kind),
          name_([&n](std::string_view v) { n.name = v; }),
          host_(optional_text(n.host)),
          port_([&n](std::uint16_t v) { n.port = v; }, [&n] { n.port.reset(); }),
          username_(optional_text(n.username)),
          credential_id_(optional_text(n.credential_id)),
          pre_(optional_text(n.pre_connect_commands)),
          post_(optional_text(n.post_connect_commands)),
          parent_(optional_text(n.parent_id)),
          protocol_(optional_text(n.protocol)) {}

    std::unique_ptr<jr::Frame> object() override {
        return std::make_unique<jr::StructFrame>(std::vector<jr::StructFrame::Field>{
            {"id", &id_, true},
            {"kind", &kind_, true},
            {"name", &name_, true},
            {"host", &host_, false},
            {"port", &port_, false},
            {"username", &username_, false},
            {"credentialId", &credential_id_, false},
            {"preConnectCommands", &pre_, false},
            {"postConnectCommands", &post_, false},
            {"parentId", &parent_, false},
            {"protocol", &protocol_, false},
        });
    }
    std::string expected() const override { return "struct TreeNode"; }

private:
    jr::TextDecoder id_;
    NodeKindDecoder kind_;
    jr::TextDecoder name_, host_;
    jr::U16Decoder port_;
    jr::TextDecoder username_, credential_id_, pre_, post_, parent_, protocol_;
};

class ConnectionTreeDecoder final : public jr::Decoder {
public:
    explicit ConnectionTreeDecoder(ConnectionTree& t) : nodes_(t.nodes) {}
    std::unique_ptr<jr::Frame> object() override {
        return std::make_unique<jr::StructFrame>(std::vector<jr::StructFrame::Field>{{"nodes", &nodes_, true}});
    }
    std::string expected() const override { return "struct ConnectionTree"; }

private:
    jr::SeqDecoder<TreeNode, TreeNodeDecoder> nodes_;
};

}  // namespace

Json tree_node_json(const TreeNode& n) {
    Json j = Json::object();
    j["id"] = n.id;
    j["kind"] = n.kind == NodeKind::Folder ? "folder" : "connection";
    j["name"] = n.name;
    if (n.host) j["host"] = *n.host;
    if (n.port) j["port"] = *n.port;
    if (n.username) j["username"] = *n.username;
    if (n.credential_id) j["credentialId"] = *n.credential_id;
    if (n.pre_connect_commands) j["preConnectCommands"] = *n.pre_connect_commands;
    if (n.post_connect_commands) j["postConnectCommands"] = *n.post_connect_commands;
    j["parentId"] = n.parent_id ? Json(*n.parent_id) : Json(nullptr);
    if (n.protocol) j["protocol"] = *n.protocol;
    return j;
}

TreeNode read_tree_node(const Json& value) {
    TreeNode node;
    TreeNodeDecoder decoder(node);
    jr::read_json_value(value, decoder);
    return node;
}

ConnectionTree tree_load(const std::filesystem::path& path) {
    ConnectionTree tree;
    tree.path = path;
    auto bytes = read_store_file(path);
    if (!bytes) return tree;
    ConnectionTreeDecoder decoder(tree);
    try {
        jr::read_json_file_text(*bytes, decoder);
    } catch (const JsonReadError& e) {
        throw StoreError(e.what());
    }
    return tree;
}

FileResult tree_save(const ConnectionTree& tree) {
    if (!tree.path) return std::nullopt;
    Json nodes = Json::array();
    for (const auto& n : tree.nodes) nodes.push_back(tree_node_json(n));
    return save_store_file(*tree.path, Json{{"nodes", std::move(nodes)}});
}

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

FileResult tree_upsert(ConnectionTree& tree, TreeNode node) {
    tree_put(tree, std::move(node));
    return tree_save(tree);
}

// The removed ids: the given id and, again and again, the id of every node whose parent is removed
// (parent links that form a cycle included). One walk down the children of each removed id, so a
// chain listed child before parent costs no more than any other tree.
void tree_cut(ConnectionTree& tree, std::string_view id) {
    std::unordered_multimap<std::string_view, std::string_view> children;
    children.reserve(tree.nodes.size());
    for (const auto& n : tree.nodes)
        if (n.parent_id) children.emplace(*n.parent_id, n.id);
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
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) gone[i] = doomed.contains(tree.nodes[i].id);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        if (gone[i]) continue;
        if (kept != i) tree.nodes[kept] = std::move(tree.nodes[i]);
        ++kept;
    }
    tree.nodes.erase(tree.nodes.begin() + static_cast<std::ptrdiff_t>(kept), tree.nodes.end());
}

FileResult tree_remove(ConnectionTree& tree, std::string_view id) {
    tree_cut(tree, id);
    return tree_save(tree);
}

}  // namespace ostrel
